#include "axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zt {

namespace {

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kTimeSteps[] = {kSecond,      2 * kSecond,  5 * kSecond, 10 * kSecond, 15 * kSecond,
                                 30 * kSecond, kMinute,      2 * kMinute, 5 * kMinute,  10 * kMinute,
                                 15 * kMinute, 30 * kMinute, kHour,       2 * kHour,    3 * kHour,
                                 6 * kHour,    12 * kHour,   kDay,        2 * kDay,     7 * kDay};

qint64 FloorDiv(qint64 a, qint64 b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

int ValueTicks::Count() const { return static_cast<int>(std::llround((last - first) / step)) + 1; }

ValueTicks ChooseValueTicks(double lo, double hi, int maxTicks)
{
    maxTicks = std::max(2, maxTicks);
    if (!(hi > lo)) {  // flat data: a unit around it
        lo -= 0.5;
        hi += 0.5;
    }
    const double raw = (hi - lo) / (maxTicks - 1);
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    ValueTicks t;
    for (int i = 0; i < 64; ++i) {  // 64: past any double
        const double m = (i % 3 == 0) ? 1 : (i % 3 == 1) ? 2 : 5;
        t.step = m * magnitude;
        if (i % 3 == 2)
            magnitude *= 10;
        if (t.step < raw * (1 - 1e-9))
            continue;
        // A hair of slack, so that a value on a tick does not call for the next one.
        t.first = std::floor(lo / t.step + 1e-9) * t.step;
        t.last = std::ceil(hi / t.step - 1e-9) * t.step;
        if (t.Count() <= maxTicks)
            break;
    }
    t.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(t.step) + 1e-9)));
    return t;
}

TimeTicks ChooseTimeTicks(qint64 from, qint64 to, int maxTicks, qint64 utcOffsetMs)
{
    maxTicks = std::max(2, maxTicks);
    TimeTicks t;
    for (const qint64 step : kTimeSteps) {
        // Round on the local clock: the offset in, the step's multiples, the offset out.
        const qint64 first = -FloorDiv(-(from + utcOffsetMs), step) * step - utcOffsetMs;
        const qint64 last = FloorDiv(to + utcOffsetMs, step) * step - utcOffsetMs;
        t = TimeTicks{first, step, last >= first ? static_cast<int>((last - first) / step) + 1 : 0};
        if (t.count <= maxTicks)
            break;
    }
    return t;
}

QString TimeLabelFormat(qint64 step, qint64 span)
{
    if (step >= kDay)
        return QStringLiteral("MM-dd");
    if (step < kMinute)
        return QStringLiteral("HH:mm:ss");
    // Across more than a day a clock time comes back: the day tells the two apart.
    return span >= 20 * kHour ? QStringLiteral("dd日 HH:mm") : QStringLiteral("HH:mm");
}

}  // namespace zt
