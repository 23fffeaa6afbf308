// The cyclic query at a given interval and line, the figures every CPU row comes from.
#include <QMap>

#include <sys/resource.h>

#include <algorithm>

#include "callgrind_marks.h"

#include "scenarios.h"

namespace zt {
namespace {

// CPU time of every thread of process `pid`, in nanoseconds; -1 when it cannot be read.
std::int64_t OtherProcessCpuNs(pid_t pid)
{
    // Each thread has a folder under task, and the first number in its schedstat is its time on
    // the CPU. A thread that has ended is no longer listed, so its time is missing from the sum.
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    std::int64_t total = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // If the thread ended after it was listed, the file does not open, ns stays 0 and the sum
        // goes on without it.
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        std::int64_t ns = 0;
        in >> ns;
        total += ns;
    }
    closedir(d);
    return total;
}

// Counts paint events per widget while it lives (ZT_BENCH_PAINTS=1): which widgets a step
// repaints, the first thing to look at when the CPU per transaction grows.
class PaintCounter : public QObject {
public:
    // A filter on the application object sees the events of the widgets in its thread, so no
    // widget has to be registered. The application must exist before the counter and outlive it.
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // An unnamed widget is counted by class and parent, for example "QLabel in frame".
            // Widgets that come out with the same name share one count.
            const QString name = watched->objectName().isEmpty()
                                     ? QString::fromLatin1(watched->metaObject()->className()) +
                                           QStringLiteral(" in ") +
                                           (watched->parent() ? watched->parent()->objectName() : QString())
                                     : watched->objectName();
            ++counts[name];
        }
        // False passes the event on; true would swallow the paint and change what is being
        // measured.
        return false;
    }
    // `steps` must not be 0, as it divides the counts; the caller passes at least 1.
    void Print(int steps) const
    {
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            std::fprintf(stderr, "  paints of %s: %.2f per step\n", qPrintable(it.key()), double(it.value()) / steps);
    }
    QMap<QString, int> counts;
};

}  // namespace

// Drives the real window through a cyclic query and takes CPU readings on both sides of it. The
// setup comes before the first reading and the reports after the last, so neither is charged to
// the transactions.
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
    // The simulator runs inside this process, so its share is taken off here and again at the end.
    // If the process gains 300 ms and the simulator 60 ms over 100 steps, 240 ms remain, or 2400
    // us per step.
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
    // Taken from the counter and not from `steps`, because the wait may have run out early or the
    // cycle gone past the goal. A counter of 101 means 100 steps.
    r.steps = ui.lblCounter->text().toInt() - 1;
    // The last reply may still be on the line.
    Spin([&] { return p.Events() - 1 >= r.steps; }, 1000);
    // Counting stops only after the wait for the last reply, so the work of handling it is
    // included.
    CALLGRIND_STOP_INSTRUMENTATION;
    const std::int64_t cpu1 = ProcessCpuNs() - s.CpuNs();
    const std::int64_t x1 = o.xServer ? OtherProcessCpuNs(o.xServer) : 0;
    // Printed after the closing CPU readings, so this output costs the result nothing. The first
    // line gives differences since t0 per step; the times in the second are totals since the
    // process or thread began.
    if (qEnvironmentVariableIsSet("ZT_BENCH_DEBUG")) {
        rusage t{};
        getrusage(RUSAGE_THREAD, &t);
        rusage a{};
        getrusage(RUSAGE_SELF, &a);
        const auto ms = [](const timeval& from, const timeval& to) {
            return (to.tv_sec - from.tv_sec) * 1e3 + (to.tv_usec - from.tv_usec) / 1e3;
        };
        const double n = std::max(1, ui.lblCounter->text().toInt() - 1);
        std::fprintf(stderr,
                     "per step in the window's thread: user %.0f us, system %.0f us, minor faults %.1f, "
                     "voluntary switches %.1f, involuntary %.1f\n",
                     ms(t0.ru_utime, t.ru_utime) * 1e3 / n, ms(t0.ru_stime, t.ru_stime) * 1e3 / n,
                     (t.ru_minflt - t0.ru_minflt) / n, (t.ru_nvcsw - t0.ru_nvcsw) / n,
                     (t.ru_nivcsw - t0.ru_nivcsw) / n);
        std::fprintf(stderr,
                     "sim workers %zu, sim cpu %.1f ms; process user %.1f sys %.1f ms; ui thread user %.1f sys %.1f "
                     "ms; threads %zu\n",
                     s.workers.size(), s.CpuNs() / 1e6, a.ru_utime.tv_sec * 1e3 + a.ru_utime.tv_usec / 1e3,
                     a.ru_stime.tv_sec * 1e3 + a.ru_stime.tv_usec / 1e3,
                     t.ru_utime.tv_sec * 1e3 + t.ru_utime.tv_usec / 1e3,
                     t.ru_stime.tv_sec * 1e3 + t.ru_stime.tv_usec / 1e3, Threads().size());
    }

    if (paints)
        paints->Print(std::max(r.steps, 1));
    r.events = p.Events() - 1;  // the cyclic start set it to 1
    r.replies = s.Counters().replies;
    r.shown = watch ? watch->count : r.events;
    // Steps that led to no shown result: 100 steps with 98 shown leave 2 lost. Without a watch the
    // window's events stand in for the shown results.
    r.lost = r.steps - r.shown;
    r.cpuUsPerTransaction = r.steps > 0 ? (cpu1 - cpu0) / 1000.0 / r.steps : 0;
    // A reading of -1 means that the server's threads could not be listed; a difference with it
    // would be meaningless, so the field keeps its initial value.
    if (o.xServer && x0 >= 0 && x1 >= 0 && r.steps > 0)
        r.xServerUsPerTransaction = (x1 - x0) / 1000.0 / r.steps;
    if (watch)
        r.own = Summarise(watch->own);
    r.messages = static_cast<int>(p.sink.shown.size());
    return r;
}

}  // namespace zt
