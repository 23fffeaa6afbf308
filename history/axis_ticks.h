#pragma once

#include <QString>
#include <QtGlobal>

namespace zt {

// Ticks of a value axis at round values (1, 2 or 5 times a power of ten), the axis running from
// the tick at or below the lowest value to the tick at or above the highest, so that its top is
// labelled; with as many decimals as the step needs for distinct labels, and no more.
struct ValueTicks {
    double first = 0;
    double last = 1;
    double step = 1;
    int decimals = 0;
    int Count() const;
};
ValueTicks ChooseValueTicks(double lo, double hi, int maxTicks);

// Ticks of a time axis at round local times (1, 2, 5, 10, 15, 30 s; 1, 2, 5, 10, 15, 30 min;
// 1, 2, 3, 6, 12 h; days) inside [from, to], milliseconds since the epoch; `utcOffsetMs` is the
// local time's offset, so that minutes and hours are round on the clock.
struct TimeTicks {
    qint64 first = 0;
    qint64 step = 1000;
    int count = 0;
};
TimeTicks ChooseTimeTicks(qint64 from, qint64 to, int maxTicks, qint64 utcOffsetMs);
// The label format that tells the ticks apart and says no more than the step does.
QString TimeLabelFormat(qint64 step, qint64 span);

}  // namespace zt
