// zt55w31-bench: times the program's exchange against the simulated sensor on a
// pseudo-terminal and prints a markdown table.
//
// The window is shown (offscreen, so painting into the backing store counts) with the
// real QSerialPort adapter; the simulator runs in this process on its own thread, so
// both sides read the same steady clock. "Shown" is the moment the pressure box (the
// last value box a measurement reply fills) changes its text; "last byte" is the
// simulator's stamp just before it handed the reply's last byte to the pty.
// The X figures come from a copy of this program run on an Xvfb server that the
// benchmark starts (skipped with a note when Xvfb is not installed).
//
// Options: --quick (short runs, for a smoke check), --app PATH (the zt55w31
// executable for the start-up figures), --profile-cycle N (only N steps of the
// 100 ms cycle with the window shown, to run under callgrind), --x-cycle BAUD STEPS
// XPID (internal: the cycle on the X server whose process id is XPID). For finding
// where CPU time goes: ZT_BENCH_NO_LINE_EMULATION=1 lets the simulator send each
// reply in one write, ZT_BENCH_DEBUG=1 prints the user/system split of each cycle run,
// ZT_BENCH_TURNAROUND_MS=N makes the simulated sensor answer N ms after a request.
//
// Each scenario has its runner in bench/exchange/; this file reads the options, runs them and
// prints the table.

#include <QApplication>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "exchange/scenarios.h"
#include "fonts.h"
#include "window_system.h"

namespace {

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace zt;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PrepareWindowSystem();  // as the program does
    QApplication app(argc, argv);
    InstallFontFallbacks();  // the window's fonts, as the program has them

    Config cfg;
    int profileIntervalMs = 50;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--quick")) {
            cfg.quick = true;
            cfg.singles = 40;
            cfg.cyclicSteps = 100;
            cfg.cpuSteps = 60;
            cfg.comparePolls = 30;
            cfg.compareRounds = 1;
            cfg.xSteps = 60;
            cfg.startups = 3;
        } else if (args[i] == QLatin1String("--profile-cycle") && i + 1 < args.size()) {
            // Only the cycle at 50 ms (or --interval MS, given first), for a profiler:
            // valgrind --tool=callgrind --separate-threads=yes --instr-atstart=no zt55w31-bench --profile-cycle 200
            // ZT_BENCH_HIDDEN=1 leaves the window unshown, to tell painting from the rest.
            CycleOptions o;
            o.intervalMs = profileIntervalMs;
            o.steps = args[++i].toInt();
            const CyclicResult c = MeasureCycle(o);
            std::printf("%d steps, %d events, %d lost, %.0f us CPU per transaction\n", c.steps, c.events, c.lost,
                        c.cpuUsPerTransaction);
            return 0;
        } else if (args[i] == QLatin1String("--interval") && i + 1 < args.size()) {
            profileIntervalMs = args[++i].toInt();
        } else if (args[i] == QLatin1String("--x-cycle") && i + 3 < args.size()) {
            return RunCycleOnX(args[i + 1].toInt(), args[i + 2].toInt(), static_cast<pid_t>(args[i + 3].toLongLong()));
        } else if (args[i] == QLatin1String("--app") && i + 1 < args.size()) {
            cfg.app = args[++i];
        } else {
            std::fprintf(stderr,
                         "usage: zt55w31-bench [--quick] [--app PATH] | [--interval MS] --profile-cycle STEPS\n");
            return 2;
        }
    }

    std::fprintf(stderr, "single queries...\n");
    const LatencyResult l9600 = MeasureSingles(9600, cfg.singles);
    const LatencyResult l19200 = MeasureSingles(19200, cfg.singles);

    std::fprintf(stderr, "cyclic query at 50 ms, %d steps...\n", cfg.cyclicSteps);
    CycleOptions watched;
    watched.steps = cfg.cyclicSteps;
    watched.watchShown = true;
    const CyclicResult c50 = MeasureCycle(watched);

    // CPU per transaction at 50 ms against mbpoll at 100 ms (its shortest interval), the two
    // alternating so that both see the same load on the machine.
    struct CpuComparison {
        int baud = 0;
        std::vector<double> ours, peer, ratio;
        PeerResult lastPeer;
    };
    std::vector<CpuComparison> cpu;
    for (const int baud : {19200, 9600}) {
        std::fprintf(stderr, "CPU at %d baud: %d rounds of %d steps at 50 ms and %d mbpoll polls at 100 ms...\n", baud,
                     cfg.compareRounds, cfg.cpuSteps, cfg.comparePolls);
        CpuComparison c;
        c.baud = baud;
        for (int round = 0; round < cfg.compareRounds; ++round) {
            CycleOptions o;
            o.steps = cfg.cpuSteps;
            o.baud = baud;
            const CyclicResult ours = MeasureCycle(o);
            c.lastPeer = MeasureMbpoll(100, cfg.comparePolls, baud);
            c.ours.push_back(ours.cpuUsPerTransaction);
            if (c.lastPeer.ran) {
                c.peer.push_back(c.lastPeer.cpuUsPerTransaction);
                c.ratio.push_back(ours.cpuUsPerTransaction / c.lastPeer.cpuUsPerTransaction);
            }
        }
        cpu.push_back(c);
    }
    // The same cycle over the network, beside the serial figure at 19200 baud.
    std::vector<std::pair<std::string, std::vector<double>>> net;
    for (const std::string transport : {"tcp", "modbus-tcp"}) {
        std::fprintf(stderr, "CPU over %s: %d rounds of %d steps at 50 ms...\n", transport.c_str(), cfg.compareRounds,
                     cfg.cpuSteps);
        net.emplace_back(transport, std::vector<double>());
        for (int round = 0; round < cfg.compareRounds; ++round) {
            CycleOptions o;
            o.steps = cfg.cpuSteps;
            o.transport = transport;
            net.back().second.push_back(MeasureCycle(o).cpuUsPerTransaction);
        }
    }
    std::fprintf(stderr, "CPU at 19200 baud with values that change every reply...\n");
    CycleOptions varying;
    varying.steps = cfg.cpuSteps;
    varying.varying = true;
    const CyclicResult cVarying = MeasureCycle(varying);

    std::fprintf(stderr, "the window on Xvfb, %d steps at 50 ms per baud rate...\n", cfg.xSteps);
    const std::vector<std::pair<int, XCycleResult>> onX = MeasureOnX({19200, 9600}, cfg.xSteps);

    InstructionCount instructions;
    if (!cfg.quick) {
        std::fprintf(stderr, "instructions of the cycle under callgrind...\n");
        instructions = CountInstructions(200);
    }

    std::fprintf(stderr, "start-up, %d runs...\n", cfg.startups);
    const StartupResult st = MeasureStartup(cfg);
    const double benchRss = PeakRssMb();

    std::printf("### Exchange benchmark%s\n\n", cfg.quick ? " (quick run: short samples)" : "");
    std::printf("| Figure | Measured | Target | |\n|---|---|---|---|\n");
    for (const LatencyResult* l : {&l9600, &l19200}) {
        std::printf(
            "| %d baud: line limit of one measurement, (8 + 11) bytes x 10 bits + %d ms turnaround | "
            "%.2f ms (reply alone %.2f ms) | | |\n",
            l->baud, Sim::kTurnaroundMs, l->wireLimitMs, l->replyOnlyLimitMs);
        std::printf("| %d baud: click to values shown, median / p99 (n=%zu%s) | %.2f / %.2f ms | | |\n", l->baud,
                    l->total.n, l->failed ? ", some lost" : "", l->total.median, l->total.p99);
        std::printf(
            "| %d baud: program's own share, last reply byte to values shown, median / p99 / max | "
            "%.3f / %.3f / %.3f ms | p99 < 1 ms | %s |\n",
            l->baud, l->own.median, l->own.p99, l->own.max, Mark(l->own.p99 < 1.0));
    }
    std::printf("| 19200 baud, cycle at 50 ms: steps / replies / replies lost | %d / %d / %d | 0 lost | %s |\n",
                c50.steps, c50.shown, c50.lost, Mark(c50.lost == 0 && c50.steps >= cfg.cyclicSteps));
    std::printf(
        "| 19200 baud, cycle at 50 ms: own share median / p99 / max | %.3f / %.3f / %.3f ms | p99 < 1 ms | "
        "%s |\n",
        c50.own.median, c50.own.p99, c50.own.max, Mark(c50.own.p99 < 1.0));
    for (const CpuComparison& c : cpu) {
        const double ours = Median(c.ours);
        std::printf(
            "| %d baud, cycle at 50 ms, window shown (offscreen): CPU per transaction (median of %zu rounds "
            "of %d) | %.0f us | <= 500 us | %s |\n",
            c.baud, c.ours.size(), cfg.cpuSteps, ours, Mark(ours <= 500.0));
        if (!c.peer.empty()) {
            std::printf(
                "| %d baud: mbpoll at 100 ms on the same simulator, CPU per transaction (median of %zu rounds "
                "of %d) | %.0f us | | |\n",
                c.baud, c.peer.size(), cfg.comparePolls, Median(c.peer));
            std::printf(
                "| %d baud: CPU ratio this program : mbpoll (median of the per-round ratios) | %.2f | <= 2 | "
                "%s |\n",
                c.baud, Median(c.ratio), Mark(Median(c.ratio) <= 2.0));
        } else {
            std::printf("| %d baud: mbpoll | not measured: %s | <= 2x | |\n", c.baud, c.lastPeer.why.c_str());
        }
    }
    for (const auto& [transport, us] : net)
        std::printf(
            "| %s to the simulator on 127.0.0.1, cycle at 50 ms, window shown (offscreen): CPU per "
            "transaction (median of %zu rounds of %d) | %.0f us | | |\n",
            transport == "tcp" ? "RTU over TCP" : "Modbus TCP", us.size(), cfg.cpuSteps, Median(us));
    if (instructions.ran)
        std::printf(
            "| 19200 baud, cycle at 50 ms, window shown (offscreen): user-space instructions per transaction "
            "in the window's thread (callgrind, %d steps) | %.0f k | | |\n",
            instructions.steps, instructions.perTransaction / 1000);
    else if (!cfg.quick)
        std::printf("| Instructions per transaction | not measured: %s | | |\n", instructions.why.c_str());
    std::printf(
        "| 19200 baud, cycle at 50 ms, window shown (offscreen), values changing every reply: CPU per "
        "transaction | %.0f us | | |\n",
        cVarying.cpuUsPerTransaction);
    for (const auto& [baud, x] : onX) {
        if (x.ran) {
            std::printf(
                "| %d baud, cycle at 50 ms, window shown on Xvfb (n=%d, %d lost): this program's CPU per "
                "transaction | %.0f us | <= 1200 us | %s |\n",
                baud, x.steps, x.lost, x.cpuUs, Mark(x.cpuUs <= 1200.0));
            std::printf(
                "| %d baud, cycle at 50 ms, window shown on Xvfb: the X server's CPU per transaction | "
                "%.0f us | <= 300 us | %s |\n",
                baud, x.xUs, Mark(x.xUs <= 300.0));
        } else {
            std::printf("| %d baud, window shown on Xvfb | not measured: %s | | |\n", baud, x.why.c_str());
        }
    }
    if (st.why.empty()) {
        std::printf(
            "| Start-up: exec of zt55w31 to its saved port open, median / max (n=%zu) | %.1f / %.1f ms | | "
            "|\n",
            st.toPortOpen.n, st.toPortOpen.median, st.toPortOpen.max);
        std::printf("| Start-up: window shown to the first single query's values on screen, median | %.1f ms | | |\n",
                    st.showToFirstShown.median);
        const double first = st.toPortOpen.median + st.showToFirstShown.median;
        std::printf(
            "| Start-up: exec to first request on the wire (bound: sum of the two above) | < %.1f ms | "
            "< 500 ms | %s |\n",
            first, Mark(first < 500.0));
        std::printf("| Peak resident memory of zt55w31 (started, window shown, idle) | %.1f MB | < 40 MB | %s |\n",
                    st.peakRssMb, Mark(st.peakRssMb < 40.0));
    } else {
        std::printf("| Start-up | not measured: %s | | |\n", st.why.c_str());
    }
    std::printf(
        "| Peak resident memory of this benchmark (window + simulator, after all runs) | %.1f MB | < 60 MB | "
        "%s |\n",
        benchRss, Mark(benchRss < 60.0));
    const int messages = c50.messages;
    if (messages > 0)
        std::printf("\nThe window showed %d message(s) during the cycle; see stderr.\n", messages);
    return 0;
}
