#pragma once

// Runs the event loop until a condition holds: for tests and benchmarks whose conditions
// another thread (the simulated sensor) changes.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace zt {

// Runs the event loop until `done` holds; false after timeoutMs. Wakes at least every wakeMs,
// so conditions changed by another thread are seen quickly (QTest::qWaitFor sleeps 10 ms
// between looks, too slow for thousands of exchanges). While CPU time is measured the
// wake-ups must be rare: at 1 ms they would cost more than the program itself.
inline bool Spin(const std::function<bool()>& done, int timeoutMs = 5000, int wakeMs = 1)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(wakeMs);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace zt
