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

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench_process.h"
#include "bench_stats.h"
#include "fonts.h"
#include "main_window.h"
#include "window_system.h"
#include "message_sink.h"
#include "port_map.h"
#include "net_sim.h"
#include "port_switch.h"
#include "sensor_sim.h"
#include "ui_main_window.h"

extern char** environ;

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Config {
    bool quick = false;
    QString app = QStringLiteral(ZT_APP_EXE);
    int singles = 300;        // single queries per baud rate
    int cyclicSteps = 1000;   // steps of the 50 ms cycle
    int cpuSteps = 200;       // steps of the 50 ms cycle per round of the CPU comparison
    int comparePolls = 100;   // mbpoll's polls per round at 100 ms
    int compareRounds = 3;
    int xSteps = 300;         // steps of the 50 ms cycle on the X server, per baud rate
    int startups = 7;
};

class CountingSink : public MessageSink {
public:
    void Show(QWidget*, const QString& text, const QString&, MessageIcon) override
    {
        ++shown;
        std::fprintf(stderr, "zt55w31-bench: the window said: %s\n", qPrintable(text));
    }
    bool Confirm(QWidget*, const QString&, const QString&) override { return false; }
    int shown = 0;
};

// CPU time of every thread of process `pid`, in nanoseconds; -1 when it cannot be read.
std::int64_t OtherProcessCpuNs(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    std::int64_t total = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        std::int64_t ns = 0;
        in >> ns;
        total += ns;
    }
    closedir(d);
    return total;
}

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
void Settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// Counts paint events per widget while it lives (ZT_BENCH_PAINTS=1): which widgets a step
// repaints, the first thing to look at when the CPU per transaction grows.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const QString name = watched->objectName().isEmpty()
                                     ? QString::fromLatin1(watched->metaObject()->className()) +
                                           QStringLiteral(" in ") +
                                           (watched->parent() ? watched->parent()->objectName() : QString())
                                     : watched->objectName();
            ++counts[name];
        }
        return false;
    }
    void Print(int steps) const
    {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            std::fprintf(stderr, "  paints of %s: %.2f per step\n", qPrintable(it.key()), double(it.value()) / steps);
    }
    QMap<QString, int> counts;
};

// The program's window, started on port 1 with the simulator's pty saved at `baud`;
// shown unless `shown` is false, and settled so that its first paint is not measured.
struct Program {
    Program(const Sim& s, int baud, bool shown = true)
    {
        ports.Pin(1, s.Device());
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write("1," + QByteArray::number(baud) + "\r\n");
        f.close();
        window = std::make_unique<MainWindow>(std::make_unique<PortSwitch>(ports), dir.path(), sink, &ports);
        window->FormLoad();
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
    std::int32_t Events() const { return window->link().State().EventCount; }

    QTemporaryDir dir;
    CountingSink sink;
    PortMap ports;
    std::unique_ptr<MainWindow> window;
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

struct LatencyResult {
    int baud = 0;
    double wireLimitMs = 0;
    double replyOnlyLimitMs = 0;
    Stats total;
    Stats own;
    int failed = 0;
};

LatencyResult MeasureSingles(int baud, int count)
{
    Sim s(baud);
    Program p(s, baud);
    ShownWatch watch(p, s);
    std::vector<double> total;
    LatencyResult r;
    r.baud = baud;
    r.wireLimitMs = (8 + 11) * 10 * 1000.0 / baud + Sim::kTurnaroundMs;
    r.replyOnlyLimitMs = 11 * 10 * 1000.0 / baud + Sim::kTurnaroundMs;
    for (int i = 0; i < count; ++i) {
        const int before = watch.count;
        const Clock::time_point t0 = Clock::now();
        p.window->comDoOnce_Click();
        if (!Spin([&] { return watch.count > before; }, 2000)) {
            ++r.failed;
            continue;
        }
        total.push_back(Ms(watch.lastShown - t0));
    }
    r.total = Summarise(total);
    r.own = Summarise(watch.own);
    return r;
}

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
CyclicResult MeasureCycle(const CycleOptions& o)
{
    const int intervalMs = o.intervalMs;
    const int steps = o.steps;
    const bool watchShown = o.watchShown;
    Sim s(o.baud, o.varying, o.transport);
    Program p(s, o.baud, !qEnvironmentVariableIsSet("ZT_BENCH_HIDDEN"));
    std::unique_ptr<ShownWatch> watch;
    if (watchShown)
        watch = std::make_unique<ShownWatch>(p, s);
    Ui::frmMain& ui = p.window->ui();
    ui.txtTimerSet->setText(QString::number(intervalMs));

    std::unique_ptr<PaintCounter> paints;
    if (qEnvironmentVariableIsSet("ZT_BENCH_PAINTS"))
        paints = std::make_unique<PaintCounter>();
    const std::int64_t x0 = o.xServer ? OtherProcessCpuNs(o.xServer) : 0;
    const std::int64_t cpu0 = ProcessCpuNs() - s.CpuNs();
    rusage t0{};
    getrusage(RUSAGE_THREAD, &t0);
    // Under valgrind --tool=callgrind --instr-atstart=no only the cycle itself is counted.
    CALLGRIND_START_INSTRUMENTATION;
    p.window->cmdOneM_Click();
    // The counter starts at 1 and counts every step that sends.
    Spin([&] { return ui.lblCounter->text().toInt() >= steps + 1; }, (steps + 20) * intervalMs * 2, 500);
    p.window->cmdStopOnce_Click();
    CyclicResult r;
    r.intervalMs = intervalMs;
    r.steps = ui.lblCounter->text().toInt() - 1;
    // The last reply may still be on the line.
    Spin([&] { return p.Events() - 1 >= r.steps; }, 1000);
    CALLGRIND_STOP_INSTRUMENTATION;
    const std::int64_t cpu1 = ProcessCpuNs() - s.CpuNs();
    const std::int64_t x1 = o.xServer ? OtherProcessCpuNs(o.xServer) : 0;
    if (qEnvironmentVariableIsSet("ZT_BENCH_DEBUG")) {
        rusage t{};
        getrusage(RUSAGE_THREAD, &t);
        rusage a{};
        getrusage(RUSAGE_SELF, &a);
        const auto ms = [](const timeval& from, const timeval& to) {
            return (to.tv_sec - from.tv_sec) * 1e3 + (to.tv_usec - from.tv_usec) / 1e3;
        };
        const double n = std::max(1, ui.lblCounter->text().toInt() - 1);
        std::fprintf(stderr, "per step in the window's thread: user %.0f us, system %.0f us, minor faults %.1f, "
                     "voluntary switches %.1f, involuntary %.1f\n",
                     ms(t0.ru_utime, t.ru_utime) * 1e3 / n, ms(t0.ru_stime, t.ru_stime) * 1e3 / n,
                     (t.ru_minflt - t0.ru_minflt) / n, (t.ru_nvcsw - t0.ru_nvcsw) / n, (t.ru_nivcsw - t0.ru_nivcsw) / n);
        std::fprintf(stderr, "sim workers %zu, sim cpu %.1f ms; process user %.1f sys %.1f ms; ui thread user %.1f sys %.1f ms; threads %zu\n",
                     s.workers.size(), s.CpuNs() / 1e6, a.ru_utime.tv_sec * 1e3 + a.ru_utime.tv_usec / 1e3,
                     a.ru_stime.tv_sec * 1e3 + a.ru_stime.tv_usec / 1e3, t.ru_utime.tv_sec * 1e3 + t.ru_utime.tv_usec / 1e3,
                     t.ru_stime.tv_sec * 1e3 + t.ru_stime.tv_usec / 1e3, Threads().size());
    }

    if (paints)
        paints->Print(std::max(r.steps, 1));
    r.events = p.Events() - 1;  // the cyclic start set it to 1
    r.replies = s.Counters().replies;
    r.shown = watch ? watch->count : r.events;
    r.lost = r.steps - r.shown;
    r.cpuUsPerTransaction = r.steps > 0 ? (cpu1 - cpu0) / 1000.0 / r.steps : 0;
    if (o.xServer && x0 >= 0 && x1 >= 0 && r.steps > 0)
        r.xServerUsPerTransaction = (x1 - x0) / 1000.0 / r.steps;
    if (watch)
        r.own = Summarise(watch->own);
    r.messages = p.sink.shown;
    return r;
}

// Spawns `args` with `env`, stdout on stdoutFd (/dev/null when -1) and stderr on /dev/null
// unless keepStderr; 0 with *why set when it cannot be started.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd,
            bool keepStderr, std::string* why)
{
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& x : a)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    std::vector<char*> envp;
    for (auto& x : e)
        envp.push_back(x.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&files, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    if (!keepStderr)
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (err != 0) {
        *why = args[0] + ": " + std::strerror(err);
        return 0;
    }
    return pid;
}

// This process's environment with `settings` ("NAME=value") in place of any of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& settings = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::size_t equals = entry.find('=');
        const std::string name = entry.substr(0, equals == std::string::npos ? entry.size() : equals + 1);
        bool replaced = false;
        for (const std::string& s : settings)
            replaced = replaced || (equals != std::string::npos && s.rfind(name, 0) == 0);
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

struct PeerResult {
    bool ran = false;
    int polls = 0;
    double cpuUsPerTransaction = 0;
    std::string why;
};

// mbpoll reading the same three registers from a simulator like ours, every intervalMs,
// as a child process; its CPU time comes from wait4.
PeerResult MeasureMbpoll(int intervalMs, int polls, int baud)
{
    PeerResult r;
    Sim s(baud);
    const std::string device = s.sim->DevicePath();
    const std::string interval = std::to_string(intervalMs);
    const std::string rate = std::to_string(baud);
    const std::vector<std::string> args = {"mbpoll", "-m", "rtu", "-a", "1", "-b", rate,     "-P", "none",
                                           "-r",     "1",  "-c",  "3",  "-t", "4",  "-l", interval, "-o", "1",
                                           device};
    const pid_t pid = Spawn(args, Environment(), -1, false, &r.why);
    if (pid <= 0)
        return r;
    const auto deadline = Clock::now() + std::chrono::milliseconds((polls + 20) * intervalMs * 2);
    while (s.sim->Counters().replies_written < static_cast<std::uint64_t>(polls) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    r.polls = static_cast<int>(s.sim->Counters().requests);
    if (r.polls == 0) {
        r.why = "mbpoll sent nothing";
        return r;
    }
    const double us = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.cpuUsPerTransaction = us / r.polls;
    r.ran = true;
    return r;
}

struct StartupResult {
    Stats toPortOpen;
    double peakRssMb = 0;
    Stats showToFirstShown;
    std::string why;
};

// Does process `pid` hold `device` open?
bool HoldsOpen(pid_t pid, const std::string& device)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        char target[256] = {};
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && device == std::string(target, static_cast<std::size_t>(n)))
            found = true;
    }
    closedir(d);
    return found;
}

// The real executable with a saved port: from the exec to the saved port being open
// (start-up opens it before the window is shown). Then, in this process, from the
// window being shown to the first single query's values on screen.
StartupResult MeasureStartup(const Config& cfg)
{
    StartupResult r;
    std::vector<double> toOpen;
    long peakKb = 0;
    for (int i = 0; i < cfg.startups; ++i) {
        Sim s(9600);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write("1,9600\r\n");
        f.close();
        const std::string device = s.sim->DevicePath();
        const std::vector<std::string> args = {cfg.app.toStdString(), "--port", "1=" + device, "--settings-dir",
                                               dir.path().toStdString()};
        const std::vector<std::string> env = Environment();
        const Clock::time_point t0 = Clock::now();
        const pid_t pid = Spawn(args, env, -1, false, &r.why);
        if (pid <= 0)
            return r;
        bool open = false;
        while (!open && Clock::now() - t0 < std::chrono::seconds(10)) {
            open = HoldsOpen(pid, device);
            if (!open)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Clock::time_point t1 = Clock::now();
        // Let it show its window and settle before taking its peak memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGTERM);
        int status = 0;
        rusage u{};
        wait4(pid, &status, 0, &u);
        if (!open) {
            r.why = "the program did not open its saved port";
            return r;
        }
        toOpen.push_back(Ms(t1 - t0));
        peakKb = std::max(peakKb, u.ru_maxrss);
    }
    r.toPortOpen = Summarise(toOpen);
    r.peakRssMb = peakKb / 1024.0;

    std::vector<double> firstShown;
    for (int i = 0; i < cfg.startups; ++i) {
        Sim s(9600);
        Program p(s, 9600, /*shown=*/false);
        ShownWatch watch(p, s);
        const Clock::time_point t0 = Clock::now();
        p.window->show();
        QTimer::singleShot(0, p.window.get(), [&] { p.window->comDoOnce_Click(); });
        if (Spin([&] { return watch.count > 0; }, 5000))
            firstShown.push_back(Ms(watch.lastShown - t0));
    }
    r.showToFirstShown = Summarise(firstShown);
    return r;
}

// An Xvfb server started for the X figures; stopped when this goes.
struct XServer {
    pid_t pid = 0;
    std::string display;  // ":N"
    std::string why;      // why none runs
    ~XServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Reads from fd until a newline or EOF, at most timeoutMs in all.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Starts Xvfb on a display number it finds free; it writes the number on a pipe once it
// accepts clients.
void StartXvfb(XServer& x)
{
    int fds[2];
    if (pipe(fds) != 0) {
        x.why = "no pipe";
        return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                           "1024x768x24", "-nolisten", "tcp"};
    x.pid = Spawn(args, Environment(), -1, false, &x.why);
    close(fds[1]);
    if (x.pid > 0) {
        std::string line = ReadLine(fds[0], 10000);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty()) {
            x.why = "Xvfb did not report its display";
        } else {
            x.display = ":" + line;
        }
    }
    close(fds[0]);
}

struct XCycleResult {
    bool ran = false;
    int steps = 0;
    int lost = 0;
    double cpuUs = 0;
    double xUs = 0;
    std::string why;
};

// The cycle at 50 ms with the window shown on the X server, in a copy of this program
// (a process has one platform); it prints one line of figures.
XCycleResult MeasureOnX(const XServer& x, int baud, int steps)
{
    XCycleResult r;
    if (x.display.empty()) {
        r.why = x.why;
        return r;
    }
    const std::vector<std::string> env = Environment({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display});
    int fds[2];
    if (pipe(fds) != 0) {
        r.why = "no pipe";
        return r;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::vector<std::string> args = {QCoreApplication::applicationFilePath().toStdString(), "--x-cycle",
                                           std::to_string(baud), std::to_string(steps), std::to_string(x.pid)};
    const pid_t pid = Spawn(args, env, fds[1], true, &r.why);
    close(fds[1]);
    std::string line;
    if (pid > 0)
        line = ReadLine(fds[0], (steps + 200) * 50 * 2);
    close(fds[0]);
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    if (std::sscanf(line.c_str(), "x-cycle %d %d %lf %lf", &r.steps, &r.lost, &r.cpuUs, &r.xUs) == 4)
        r.ran = true;
    else if (r.why.empty())
        r.why = "the run on the X server gave no figures";
    return r;
}

struct InstructionCount {
    bool ran = false;
    int steps = 0;
    double perTransaction = 0;
    std::string why;
};

// User-space instructions per transaction in the window's thread, counted by callgrind over
// the cycle at 50 ms in a copy of this program: unlike CPU time on a shared machine, the same
// for the same build whatever else runs.
InstructionCount CountInstructions(int steps)
{
    InstructionCount r;
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("callgrind.out")).toStdString();
    const std::vector<std::string> env = Environment({"QT_QPA_PLATFORM=offscreen"});
    const std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--separate-threads=yes",
                                           "--instr-atstart=no", "--callgrind-out-file=" + out,
                                           QCoreApplication::applicationFilePath().toStdString(),
                                           "--profile-cycle", std::to_string(steps)};
    const pid_t pid = Spawn(args, env, -1, false, &r.why);
    if (pid <= 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.why = "valgrind did not finish the cycle";
        return r;
    }
    // Thread 1 is the window's; the simulator runs on another.
    std::ifstream in(out + "-01");
    std::string line;
    while (std::getline(in, line)) {
        long long total = 0;
        if (std::sscanf(line.c_str(), "totals: %lld", &total) == 1) {
            r.ran = true;
            r.steps = steps;
            r.perTransaction = double(total) / steps;
        }
    }
    if (!r.ran)
        r.why = "callgrind wrote no totals";
    return r;
}

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

const char* Mark(bool met) { return met ? "met" : "**missed**"; }

}  // namespace
}  // namespace zt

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
            CycleOptions o;
            o.baud = args[i + 1].toInt();
            o.steps = args[i + 2].toInt();
            o.xServer = static_cast<pid_t>(args[i + 3].toLongLong());
            const CyclicResult c = MeasureCycle(o);
            std::printf("x-cycle %d %d %.1f %.1f\n", c.steps, c.lost, c.cpuUsPerTransaction, c.xServerUsPerTransaction);
            return 0;
        } else if (args[i] == QLatin1String("--app") && i + 1 < args.size()) {
            cfg.app = args[++i];
        } else {
            std::fprintf(stderr, "usage: zt55w31-bench [--quick] [--app PATH] | [--interval MS] --profile-cycle STEPS\n");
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
        std::fprintf(stderr, "CPU at %d baud: %d rounds of %d steps at 50 ms and %d mbpoll polls at 100 ms...\n",
                     baud, cfg.compareRounds, cfg.cpuSteps, cfg.comparePolls);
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
        std::fprintf(stderr, "CPU over %s: %d rounds of %d steps at 50 ms...\n", transport.c_str(),
                     cfg.compareRounds, cfg.cpuSteps);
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
    std::vector<std::pair<int, XCycleResult>> onX;
    {
        XServer x;
        StartXvfb(x);
        for (const int baud : {19200, 9600})
            onX.emplace_back(baud, MeasureOnX(x, baud, cfg.xSteps));
    }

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
        std::printf("| %d baud: line limit of one measurement, (8 + 11) bytes x 10 bits + %d ms turnaround | "
                    "%.2f ms (reply alone %.2f ms) | | |\n",
                    l->baud, Sim::kTurnaroundMs, l->wireLimitMs, l->replyOnlyLimitMs);
        std::printf("| %d baud: click to values shown, median / p99 (n=%zu%s) | %.2f / %.2f ms | | |\n", l->baud,
                    l->total.n, l->failed ? ", some lost" : "", l->total.median, l->total.p99);
        std::printf("| %d baud: program's own share, last reply byte to values shown, median / p99 / max | "
                    "%.3f / %.3f / %.3f ms | p99 < 1 ms | %s |\n",
                    l->baud, l->own.median, l->own.p99, l->own.max, Mark(l->own.p99 < 1.0));
    }
    std::printf("| 19200 baud, cycle at 50 ms: steps / replies / replies lost | %d / %d / %d | 0 lost | %s |\n",
                c50.steps, c50.shown, c50.lost, Mark(c50.lost == 0 && c50.steps >= cfg.cyclicSteps));
    std::printf("| 19200 baud, cycle at 50 ms: own share median / p99 / max | %.3f / %.3f / %.3f ms | p99 < 1 ms | "
                "%s |\n",
                c50.own.median, c50.own.p99, c50.own.max, Mark(c50.own.p99 < 1.0));
    for (const CpuComparison& c : cpu) {
        const double ours = Median(c.ours);
        std::printf("| %d baud, cycle at 50 ms, window shown (offscreen): CPU per transaction (median of %zu rounds "
                    "of %d) | %.0f us | <= 500 us | %s |\n",
                    c.baud, c.ours.size(), cfg.cpuSteps, ours, Mark(ours <= 500.0));
        if (!c.peer.empty()) {
            std::printf("| %d baud: mbpoll at 100 ms on the same simulator, CPU per transaction (median of %zu rounds "
                        "of %d) | %.0f us | | |\n",
                        c.baud, c.peer.size(), cfg.comparePolls, Median(c.peer));
            std::printf("| %d baud: CPU ratio this program : mbpoll (median of the per-round ratios) | %.2f | <= 2 | "
                        "%s |\n",
                        c.baud, Median(c.ratio), Mark(Median(c.ratio) <= 2.0));
        } else {
            std::printf("| %d baud: mbpoll | not measured: %s | <= 2x | |\n", c.baud, c.lastPeer.why.c_str());
        }
    }
    for (const auto& [transport, us] : net)
        std::printf("| %s to the simulator on 127.0.0.1, cycle at 50 ms, window shown (offscreen): CPU per "
                    "transaction (median of %zu rounds of %d) | %.0f us | | |\n",
                    transport == "tcp" ? "RTU over TCP" : "Modbus TCP", us.size(), cfg.cpuSteps, Median(us));
    if (instructions.ran)
        std::printf("| 19200 baud, cycle at 50 ms, window shown (offscreen): user-space instructions per transaction "
                    "in the window's thread (callgrind, %d steps) | %.0f k | | |\n",
                    instructions.steps, instructions.perTransaction / 1000);
    else if (!cfg.quick)
        std::printf("| Instructions per transaction | not measured: %s | | |\n", instructions.why.c_str());
    std::printf("| 19200 baud, cycle at 50 ms, window shown (offscreen), values changing every reply: CPU per "
                "transaction | %.0f us | | |\n",
                cVarying.cpuUsPerTransaction);
    for (const auto& [baud, x] : onX) {
        if (x.ran) {
            std::printf("| %d baud, cycle at 50 ms, window shown on Xvfb (n=%d, %d lost): this program's CPU per "
                        "transaction | %.0f us | <= 1200 us | %s |\n",
                        baud, x.steps, x.lost, x.cpuUs, Mark(x.cpuUs <= 1200.0));
            std::printf("| %d baud, cycle at 50 ms, window shown on Xvfb: the X server's CPU per transaction | "
                        "%.0f us | <= 300 us | %s |\n",
                        baud, x.xUs, Mark(x.xUs <= 300.0));
        } else {
            std::printf("| %d baud, window shown on Xvfb | not measured: %s | | |\n", baud, x.why.c_str());
        }
    }
    if (st.why.empty()) {
        std::printf("| Start-up: exec of zt55w31 to its saved port open, median / max (n=%zu) | %.1f / %.1f ms | | "
                    "|\n",
                    st.toPortOpen.n, st.toPortOpen.median, st.toPortOpen.max);
        std::printf("| Start-up: window shown to the first single query's values on screen, median | %.1f ms | | |\n",
                    st.showToFirstShown.median);
        const double first = st.toPortOpen.median + st.showToFirstShown.median;
        std::printf("| Start-up: exec to first request on the wire (bound: sum of the two above) | < %.1f ms | "
                    "< 500 ms | %s |\n",
                    first, Mark(first < 500.0));
        std::printf("| Peak resident memory of zt55w31 (started, window shown, idle) | %.1f MB | < 40 MB | %s |\n",
                    st.peakRssMb, Mark(st.peakRssMb < 40.0));
    } else {
        std::printf("| Start-up | not measured: %s | | |\n", st.why.c_str());
    }
    std::printf("| Peak resident memory of this benchmark (window + simulator, after all runs) | %.1f MB | < 60 MB | "
                "%s |\n",
                benchRss, Mark(benchRss < 60.0));
    const int messages = c50.messages;
    if (messages > 0)
        std::printf("\nThe window showed %d message(s) during the cycle; see stderr.\n", messages);
    return 0;
}
