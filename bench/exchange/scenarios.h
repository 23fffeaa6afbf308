#pragma once

// What the exchange benchmark's scenarios share: the simulated sensor with its CPU time
// known, the program's window on it, the watch on the values shown, the options, and one
// runner per scenario (each in its own file beside this one).

#include <QApplication>
#include <QLineEdit>
#include <QWindow>

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_stats.h"
#include "live_window.h"
#include "net_sim.h"
#include "sensor_sim.h"

namespace zt {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline const char* Mark(bool met) { return met ? "met" : "**missed**"; }

struct Config {
    bool quick = false;
    QString app = QStringLiteral(ZT_APP_EXE);
    int singles = 300;       // single queries per baud rate
    int cyclicSteps = 1000;  // steps of the 50 ms cycle
    int cpuSteps = 200;      // steps of the 50 ms cycle per round of the CPU comparison
    int comparePolls = 100;  // mbpoll's polls per round at 100 ms
    int compareRounds = 3;
    int xSteps = 300;  // steps of the 50 ms cycle on the X server, per baud rate
    int startups = 7;
};

// The simulated sensor with its worker thread identified, so that its CPU time can be
// taken off the process's.
// Over the network with `transport` "tcp" (RTU over TCP) or "modbus-tcp": the simulator's
// --listen on 127.0.0.1, with the same turnaround.
struct Sim {
    explicit Sim(int baud, bool varying = false, const std::string& transport = std::string())
    {
        SimOptions o;
        if (!transport.empty()) {
            o.listen_host = "127.0.0.1";
            o.mbap = transport == "modbus-tcp";
        }
        if (!varying)
            o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        o.baud = baud;
        // A slower sensor: ZT_BENCH_TURNAROUND_MS (the figures below assume the default).
        o.turnaround_ms = qEnvironmentVariableIsSet("ZT_BENCH_TURNAROUND_MS")
                              ? qEnvironmentVariableIntValue("ZT_BENCH_TURNAROUND_MS")
                              : kTurnaroundMs;
        // For finding where CPU time goes: the reply in one write instead of byte by byte.
        o.line_emulation = !qEnvironmentVariableIsSet("ZT_BENCH_NO_LINE_EMULATION");
        const auto before = Threads();
        std::string error;
        bool started = false;
        if (transport.empty()) {
            sim = std::make_unique<SensorSim>(o);
            started = sim->Start(&error);
        } else {
            net = std::make_unique<NetSim>(o);
            started = net->Start(&error);
        }
        if (!started) {
            std::fprintf(stderr, "zt55w31-bench: the simulator did not start: %s\n", error.c_str());
            std::exit(1);
        }
        for (const auto& t : Threads())
            if (!before.count(t))
                workers.push_back(t);
    }
    std::int64_t CpuNs() const
    {
        std::int64_t ns = 0;
        for (const auto& t : workers)
            ns += ThreadCpuNs(t);
        return ns;
    }
    QString Device() const { return QString::fromStdString(net ? net->Endpoint() : sim->DevicePath()); }
    SimCounters Counters() const { return net ? net->Counters() : sim->Counters(); }

    static constexpr int kTurnaroundMs = 5;
    std::unique_ptr<SensorSim> sim;
    std::unique_ptr<NetSim> net;
    std::vector<std::string> workers;
};

// Runs the event loop for `ms` milliseconds.
inline void Settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The program's window, started on port 1 with the simulator's pty saved at `baud`;
// shown unless `shown` is false, and settled so that its first paint is not measured.
struct Program : LiveWindow {
    Program(const Sim& s, int baud, bool shown = true)
    {
        sink.echoAs = "zt55w31-bench";
        Start(s.Device(), baud);
        if (!window->link().Port().PortOpen()) {
            std::fprintf(stderr, "zt55w31-bench: the program did not open %s\n", qPrintable(s.Device()));
            std::exit(1);
        }
        if (shown) {
            window->show();
            if (!Spin([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000, 10)) {
                std::fprintf(stderr, "zt55w31-bench: the window was not exposed\n");
                std::exit(1);
            }
            Settle(200);
        }
    }
};

// Watches the pressure box: the moment it is filled, and the program's own share
// measured from the simulator's last byte.
struct ShownWatch {
    ShownWatch(Program& p, const Sim& s) : sim(s)
    {
        box = p.window->txtValue(2);
        box->clear();
        connection = QObject::connect(box, &QLineEdit::textChanged, box, [this](const QString& text) {
            if (text.isEmpty())
                return;
            const Clock::time_point now = Clock::now();
            ++count;
            lastShown = now;
            // The simulator stamps the byte right after its write returns; wait for that.
            SimCounters c = sim.sim->Counters();
            for (int spins = 0; c.replies_written < c.replies && spins < 1'000'000; ++spins)
                c = sim.sim->Counters();
            own.push_back(Ms(now - c.last_reply_written));
            box->clear();  // so that the same value shows as a change next time
        });
    }
    ~ShownWatch() { QObject::disconnect(connection); }

    const Sim& sim;
    QLineEdit* box = nullptr;
    QMetaObject::Connection connection;
    int count = 0;
    Clock::time_point lastShown;
    std::vector<double> own;
};

// ---- the scenarios

struct LatencyResult {
    int baud = 0;
    double wireLimitMs = 0;
    double replyOnlyLimitMs = 0;
    Stats total;
    Stats own;
    int failed = 0;
};

// Single queries at `baud`: click to values shown, and the program's own share.
LatencyResult MeasureSingles(int baud, int count);

struct CyclicResult {
    int intervalMs = 0;
    int steps = 0;
    int events = 0;
    std::uint64_t replies = 0;
    int shown = 0;
    int lost = 0;
    double cpuUsPerTransaction = 0;
    double xServerUsPerTransaction = -1;  // -1: not measured
    Stats own;
    int messages = 0;
};

struct CycleOptions {
    int intervalMs = 50;
    int steps = 100;
    int baud = 19200;
    bool watchShown = false;  // measure the own share (costs a clear of the pressure box per step)
    bool varying = false;     // the simulator's values change with every reply
    pid_t xServer = 0;        // also take this X server's CPU time
    std::string transport;    // "tcp" or "modbus-tcp" to the simulator's --listen; empty: the pty
};

// The cyclic query as the operator starts it, for `steps` steps.
CyclicResult MeasureCycle(const CycleOptions& o);

struct PeerResult {
    bool ran = false;
    int polls = 0;
    double cpuUsPerTransaction = 0;
    std::string why;
};

// mbpoll reading the same three registers from a simulator like ours, every intervalMs,
// as a child process; its CPU time comes from wait4.
PeerResult MeasureMbpoll(int intervalMs, int polls, int baud);

struct XCycleResult {
    bool ran = false;
    int steps = 0;
    int lost = 0;
    double cpuUs = 0;
    double xUs = 0;
    std::string why;
};

// The cycle at 50 ms with the window shown on an Xvfb server the runner starts, per baud
// rate, each in a copy of this program (a process has one platform), which runs
// RunCycleOnX and prints one line of figures.
std::vector<std::pair<int, XCycleResult>> MeasureOnX(const std::vector<int>& bauds, int steps);
// The copy's side: `--x-cycle BAUD STEPS XPID`.
int RunCycleOnX(int baud, int steps, pid_t xServer);

struct InstructionCount {
    bool ran = false;
    int steps = 0;
    double perTransaction = 0;
    std::string why;
};

// User-space instructions per transaction in the window's thread, counted by callgrind over
// the cycle at 50 ms in a copy of this program: unlike CPU time on a shared machine, the same
// for the same build whatever else runs.
InstructionCount CountInstructions(int steps);

struct StartupResult {
    Stats toPortOpen;
    double peakRssMb = 0;
    Stats showToFirstShown;
    std::string why;
};

// The real executable with a saved port: from the exec to the saved port being open
// (start-up opens it before the window is shown). Then, in this process, from the
// window being shown to the first single query's values on screen.
StartupResult MeasureStartup(const Config& cfg);

}  // namespace zt
