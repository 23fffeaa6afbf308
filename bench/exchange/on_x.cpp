// The cycle with the window shown on an X server (Xvfb), this program's CPU time and the
// X server's, measured in a copy of this program.
#include <sys/types.h>

#include <cstdio>

#include "child_process.h"
#include "scenarios.h"

namespace zt {

std::vector<std::pair<int, XCycleResult>> MeasureOnX(const std::vector<int>& bauds, int steps)
{
    // Xvfb on a display number it finds free; it writes the number once it accepts clients.
    ChildProcess xvfb;
    std::string display;
    std::string why;
    if (!xvfb.Start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, Stream::Pipe(),
                    Stream::Null())) {
        why = xvfb.Why();
    } else if (!xvfb.WaitForLine(10000)) {
        why = "Xvfb did not report its display";
    } else {
        display = ":" + xvfb.Out().substr(0, xvfb.Out().find_first_of("\r\n"));
    }

    std::vector<std::pair<int, XCycleResult>> results;
    for (const int baud : bauds) {
        XCycleResult r;
        if (display.empty()) {
            r.why = why;
            results.emplace_back(baud, r);
            continue;
        }
        const std::vector<std::string> env = EnvironmentWith({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display});
        ChildProcess copy;
        if (!copy.Start(QCoreApplication::applicationFilePath().toStdString(),
                        {"--x-cycle", std::to_string(baud), std::to_string(steps), std::to_string(xvfb.Pid())},
                        Stream::Pipe(), Stream::Shared(), env)) {
            r.why = copy.Why();
            results.emplace_back(baud, r);
            continue;
        }
        copy.WaitForLine((steps + 200) * 50 * 2);
        copy.Finish(10000);
        if (std::sscanf(copy.Out().c_str(), "x-cycle %d %d %lf %lf", &r.steps, &r.lost, &r.cpuUs, &r.xUs) == 4)
            r.ran = true;
        else
            r.why = "the run on the X server gave no figures";
        results.emplace_back(baud, r);
    }
    xvfb.Signal(SIGTERM);
    xvfb.Wait(5000);
    return results;
}

int RunCycleOnX(int baud, int steps, pid_t xServer)
{
    CycleOptions o;
    o.baud = baud;
    o.steps = steps;
    o.xServer = xServer;
    const CyclicResult c = MeasureCycle(o);
    std::printf("x-cycle %d %d %.1f %.1f\n", c.steps, c.lost, c.cpuUsPerTransaction, c.xServerUsPerTransaction);
    return 0;
}

}  // namespace zt
