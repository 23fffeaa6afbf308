// Single queries: click to values shown, at each baud rate.
#include "scenarios.h"

namespace zt {

// Clicks one query at a time and waits for the watch's count to rise before the next.
LatencyResult MeasureSingles(int baud, int count)
{
    Sim s(baud);
    Program p(s, baud);
    // Declared after the window and simulator so it is destroyed first, disconnecting while both
    // still exist.
    ShownWatch watch(p, s);
    std::vector<double> total;
    LatencyResult r;
    r.baud = baud;
    // At 9600 baud: 190 bits take 19.79 ms, plus 5 ms gives 24.79 ms.
    r.wireLimitMs = (8 + 11) * 10 * 1000.0 / baud + Sim::kTurnaroundMs;
    r.replyOnlyLimitMs = 11 * 10 * 1000.0 / baud + Sim::kTurnaroundMs;
    for (int i = 0; i < count; ++i) {
        const int before = watch.count;
        const Clock::time_point t0 = Clock::now();
        p.window->comDoOnce_Click();
        if (!Spin([&] { return watch.count > before; }, 2000)) {
            // A timeout adds no sample to the total times.
            ++r.failed;
            continue;
        }
        total.push_back(Ms(watch.lastShown - t0));
    }
    r.total = Summarise(total);
    r.own = Summarise(watch.own);
    return r;
}

}  // namespace zt
