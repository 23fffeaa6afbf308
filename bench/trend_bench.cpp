// zt55w31-trend-bench: the trend window against a day of samples, and the
// cyclic exchange with the trend window open and recording. Prints a markdown
// table.
//
// A day at the shortest cycle (50 ms) is 1,728,000 samples per quantity.
// "Redraw" is the whole path from the samples to pixels, in CPU time of the
// user-interface thread: for Qt Charts' own series, the axis range set, the
// posted layout and update events handled and the window painted
// (QWidget::repaint); for the trend window, its redraw (decimation, series
// replaced, axes and labels) and the same events and painting. The windows
// run offscreen and are shown, so painting is counted.
//
// Options: --quick (fewer repetitions and a shorter cycle run); --cycle (only the
// cycle, for a profiler); --profile-cycle STEPS plain|trend (one cycle run without or
// with the trend window and recording, counted alone under
// valgrind --tool=callgrind --separate-threads=yes --instr-atstart=no).

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QFile>
#include <QLineSeries>
#include <QTemporaryDir>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "callgrind_marks.h"

#include "bench_process.h"
#include "bench_stats.h"
#include "local_zone.h"
#include "main_window.h"
#include "measurement_history.h"
#include "live_window.h"
#include "sensor_sim.h"
#include "recent_folder.h"
#include "trend_window.h"
#include "ui_main_window.h"

namespace zt {
namespace {

constexpr std::int64_t kDaySamples = 24LL * 3600 * 1000 / 50;
constexpr std::int64_t kStepMs = 50;

// Resident memory now, in MB.
double RssMb()
{
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The user-interface thread's CPU time for f: on a machine shared with other
// work the wall time mostly measures the others.
double TimeMs(const std::function<void()>& f)
{
    const double start = ThreadCpuMs();
    f();
    return ThreadCpuMs() - start;
}

// A day of plausible readings: slow drifts with noise.
float Reading(std::size_t q, std::int64_t i)
{
    const double x = static_cast<double>(i) / kDaySamples;
    switch (q) {
    case 0:
        return static_cast<float>(22 + 4 * std::sin(x * 6.283) + 0.05 * std::sin(i * 0.37));
    case 1:
        return static_cast<float>(55 + 10 * std::cos(x * 6.283) + 0.2 * std::sin(i * 0.11));
    default:
        return static_cast<float>(1013 + 3 * std::sin(x * 12.566) + 0.1 * std::cos(i * 0.23));
    }
}

class NoFiles : public FileAsker {
public:
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
};

struct RedrawFigures {
    double fillMs = 0;
    double wholeDayMs = 0;
    double lastTenMinutesMs = 0;
    double memoryMb = 0;
};

// Qt Charts' own line series holding the day, three plots as the trend window has.
RedrawFigures MeasureLibrarySeries(int repeats, std::int64_t t0)
{
    RedrawFigures r;
    const double before = RssMb();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    std::vector<QChart*> charts;
    std::vector<QDateTimeAxis*> axes;
    for (std::size_t q = 0; q < kQuantities; ++q) {
        auto* chart = new QChart;
        chart->legend()->hide();
        auto* series = new QLineSeries;
        chart->addSeries(series);
        auto* x = new QDateTimeAxis;
        auto* y = new QValueAxis;
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(y);
        y->setRange(q == 2 ? 1005 : 0, q == 2 ? 1020 : 80);
        auto* view = new QChartView(chart);
        view->setRenderHint(QPainter::Antialiasing);
        layout->addWidget(view);
        charts.push_back(chart);
        axes.push_back(x);
        r.fillMs += TimeMs([&] {
            QList<QPointF> points;
            points.reserve(kDaySamples);
            for (std::int64_t i = 0; i < kDaySamples; ++i)
                points.append(QPointF(static_cast<double>(t0 + i * kStepMs), Reading(q, i)));
            series->replace(points);
        });
    }
    window.resize(900, 660);
    window.show();
    QCoreApplication::processEvents();
    auto redraw = [&](std::int64_t from, std::int64_t to) {
        std::vector<double> ms;
        for (int k = 0; k < repeats; ++k)
            ms.push_back(TimeMs([&] {
                for (QDateTimeAxis* x : axes)
                    x->setRange(QDateTime::fromMSecsSinceEpoch(from + k), QDateTime::fromMSecsSinceEpoch(to + k));
                QCoreApplication::sendPostedEvents();
                window.repaint();
            }));
        return Median(ms);
    };
    const std::int64_t end = t0 + (kDaySamples - 1) * kStepMs;
    r.wholeDayMs = redraw(t0, end);
    r.lastTenMinutesMs = redraw(end - 600'000, end);
    r.memoryMb = RssMb() - before;
    return r;
}

struct OwnFigures : RedrawFigures {
    double storeMb = 0;
    std::size_t pointsPerSeries = 0;
};

OwnFigures MeasureTrendWindow(int repeats, std::int64_t t0)
{
    OwnFigures r;
    const double before = RssMb();
    SampleStore store;
    r.fillMs = TimeMs([&] {
        for (std::int64_t i = 0; i < kDaySamples; ++i)
            store.Append(t0 + i * kStepMs, {Reading(0, i), Reading(1, i), Reading(2, i)});
    });
    r.storeMb = store.MemoryBytes() / (1024.0 * 1024.0);
    RecordingSink sink;
    sink.echoAs = "zt55w31-trend-bench";
    NoFiles files;
    RecentFolder folders;
    TrendWindow trend(store, sink, files, folders);
    trend.resize(900, 700);
    trend.show();
    QCoreApplication::processEvents();
    auto redraw = [&](TrendWindow::Range range) {
        trend.SetRange(range);
        std::vector<double> ms;
        for (int k = 0; k < repeats; ++k)
            ms.push_back(TimeMs([&] {
                trend.RedrawNow();
                QCoreApplication::sendPostedEvents();
                trend.repaint();
            }));
        return Median(ms);
    };
    r.wholeDayMs = redraw(TrendWindow::Range::Everything);
    r.pointsPerSeries = static_cast<std::size_t>(trend.Plot(0)->Count());
    r.lastTenMinutesMs = redraw(TrendWindow::Range::TenMinutes);
    r.memoryMb = RssMb() - before;
    return r;
}

// ---- the cyclic exchange with and without the trend window and recording

struct CycleRun {
    int steps = 0;
    int samples = 0;
    int lost = 0;
    qint64 recordedLines = 0;
    double cpuUs = 0;
};

// The operator's cyclic start at 50 ms against the simulated sensor (line
// emulation on, 19200 baud) for `steps` steps; with `history` the trend
// window is shown with an hour of history in its 10-minute view and every
// measurement is recorded.
// `slow` stretches the waits, for a run under valgrind.
CycleRun RunCycle(int steps, bool history, int slow = 1)
{
    SimOptions o;
    o.baud = 19200;
    o.turnaround_ms = 5;
    SensorSim sim(o);
    const auto before = Threads();
    std::string error;
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "zt55w31-trend-bench: the simulator did not start: %s\n", error.c_str());
        std::exit(1);
    }
    std::vector<std::string> workers;
    for (const auto& t : Threads())
        if (!before.count(t))
            workers.push_back(t);
    auto simCpu = [&] {
        std::int64_t ns = 0;
        for (const auto& t : workers)
            ns += ThreadCpuNs(t);
        return ns;
    };

    NoFiles files;
    LiveWindow live;
    live.sink.echoAs = "zt55w31-trend-bench";
    live.Start(QString::fromStdString(sim.DevicePath()), 19200, &files);
    MainWindow& window = *live.window;
    const QString csv = live.dir.filePath(QStringLiteral("run.csv"));
    if (history) {
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
        for (std::int64_t i = 3600 * 20; i > 0; --i)
            window.history().AddMeasurement(now - i * kStepMs,
                                            {std::uint16_t(2500), std::uint16_t(6000), std::uint16_t(10130)});
        window.history().ShowTrend();
        window.history().Trend()->resize(900, 700);
        window.history().StartRecording(csv);
        QCoreApplication::processEvents();
        // A new window's first paint loads its fonts: a cost of opening it, not of the cycle.
        window.history().Trend()->RedrawNow();
        window.history().Trend()->repaint();
        QCoreApplication::processEvents();
    }
    const std::size_t samples0 = window.history().Live().Size();
    Ui::frmMain& ui = window.ui();
    ui.txtTimerSet->setText(QStringLiteral("50"));
    const std::int64_t cpu0 = ProcessCpuNs() - simCpu();
    CALLGRIND_START_INSTRUMENTATION;
    window.cmdOneM_Click();
    Spin([&] { return ui.lblCounter->text().toInt() >= steps + 1; }, (steps + 40) * 100 * slow, 500);
    window.cmdStopOnce_Click();
    CycleRun r;
    r.steps = ui.lblCounter->text().toInt() - 1;
    Spin([&] { return window.history().Live().Size() - samples0 >= static_cast<std::size_t>(r.steps); }, 1000 * slow,
         50);
    CALLGRIND_STOP_INSTRUMENTATION;
    const std::int64_t cpu1 = ProcessCpuNs() - simCpu();
    r.samples = static_cast<int>(window.history().Live().Size() - samples0);
    r.lost = r.steps - r.samples;
    r.cpuUs = r.steps ? (cpu1 - cpu0) / 1000.0 / r.steps : 0;
    if (history) {
        window.history().StopRecording();
        QFile f(csv);
        f.open(QIODevice::ReadOnly);
        r.recordedLines = f.readAll().count('\n') - 1;
    }
    return r;
}

}  // namespace
}  // namespace zt

int main(int argc, char** argv)
{
    using namespace zt;
    ReadLocalZoneOnce();  // as the program does
    QApplication app(argc, argv);
    const bool quick = QCoreApplication::arguments().contains(QStringLiteral("--quick"));
    const int repeats = quick ? 3 : 7;
    const bool cycleOnly = QCoreApplication::arguments().contains(QStringLiteral("--cycle"));
    const QStringList args = QCoreApplication::arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--profile-cycle")); at >= 0) {
        if (at + 2 >= args.size() ||
            (args[at + 2] != QLatin1String("plain") && args[at + 2] != QLatin1String("trend"))) {
            std::fprintf(stderr, "usage: zt55w31-trend-bench --profile-cycle STEPS plain|trend\n");
            return 2;
        }
        const CycleRun c = RunCycle(args[at + 1].toInt(), args[at + 2] == QLatin1String("trend"), 100);
        std::printf("%d steps, %d lost, %lld lines recorded, %.0f us CPU per transaction\n", c.steps, c.lost,
                    static_cast<long long>(c.recordedLines), c.cpuUs);
        return 0;
    }
    const std::int64_t t0 = QDateTime::currentMSecsSinceEpoch() - 24LL * 3600 * 1000;

    RedrawFigures lib;
    OwnFigures own;
    if (!cycleOnly) {
        std::fprintf(stderr, "Qt Charts' own series with a day...\n");
        // Each redraw of the library's own series takes seconds: fewer of them.
        lib = MeasureLibrarySeries(quick ? 1 : 3, t0);
        std::fprintf(stderr, "the trend window with a day...\n");
        own = MeasureTrendWindow(repeats, t0);
    }

    std::fprintf(stderr, "the cycle at 50 ms without and with the trend window and recording...\n");
    // CPU time per transaction swings between runs on a virtual machine: many short rounds,
    // alternating, and the median of their ratios.
    // Short rounds, and each pair run in turn one way and the other, so that a slow drift of the
    // machine weighs on both sides of a ratio alike.
    const int rounds = quick ? 1 : 15;
    const int steps = 100;
    std::vector<double> plain, with, ratios;
    int lostPlain = 0, lostWith = 0, stepsWith = 0;
    qint64 lines = 0;
    for (int k = 0; k < rounds; ++k) {
        CycleRun a, b;
        if (k % 2 == 0) {
            a = RunCycle(steps, false);
            b = RunCycle(steps, true);
        } else {
            b = RunCycle(steps, true);
            a = RunCycle(steps, false);
        }
        plain.push_back(a.cpuUs);
        with.push_back(b.cpuUs);
        ratios.push_back(a.cpuUs > 0 ? b.cpuUs / a.cpuUs : 0);
        std::fprintf(stderr, "round %d: %.0f / %.0f us per transaction, ratio %.2f\n", k + 1, a.cpuUs, b.cpuUs,
                     ratios.back());
        lostPlain += a.lost;
        lostWith += b.lost;
        stepsWith += b.steps;
        lines += b.recordedLines;
    }
    const double ratio = Median(ratios);

    auto mark = [](bool met) { return met ? "met" : "**missed**"; };
    std::printf("| Figure | Value | Target | |\n|---|---|---|---|\n");
    // With --cycle the day was not measured: its rows would be zeros.
    if (!cycleOnly) {
        std::printf("| Day at 50 ms: samples per quantity | %lld | | |\n", static_cast<long long>(kDaySamples));
        std::printf("| Qt Charts QLineSeries, day: filling the three series | %.0f ms | | |\n", lib.fillMs);
        std::printf(
            "| Qt Charts QLineSeries, day: redraw with the whole day in view (median of %d) | %.1f ms | < 20 ms | %s "
            "|\n",
            quick ? 1 : 3, lib.wholeDayMs, mark(lib.wholeDayMs < 20));
        std::printf("| Qt Charts QLineSeries, day: redraw with the last 10 minutes in view | %.1f ms | < 5 ms | %s |\n",
                    lib.lastTenMinutesMs, mark(lib.lastTenMinutesMs < 5));
        std::printf("| Qt Charts QLineSeries, day: resident memory added | %.1f MB | < 40 MB | %s |\n", lib.memoryMb,
                    mark(lib.memoryMb < 40));
        std::printf("| Trend window, day: appending the samples to the store | %.0f ms | | |\n", own.fillMs);
        std::printf(
            "| Trend window, day: redraw with the whole day in view (median of %d; %zu points per series) | %.1f ms | "
            "< 20 "
            "ms | %s |\n",
            repeats, own.pointsPerSeries, own.wholeDayMs, mark(own.wholeDayMs < 20));
        std::printf("| Trend window, day: redraw with the last 10 minutes in view | %.1f ms | < 5 ms | %s |\n",
                    own.lastTenMinutesMs, mark(own.lastTenMinutesMs < 5));
        std::printf("| Trend window, day: history (sample store) | %.1f MB | < 40 MB | %s |\n", own.storeMb,
                    mark(own.storeMb < 40));
        std::printf("| Trend window, day: resident memory added (store, window, plots) | %.1f MB | | |\n",
                    own.memoryMb);
    }
    std::printf(
        "| Cycle at 50 ms, %d x %d steps: replies lost without / with trend window and recording | %d / %d | 0 | %s "
        "|\n",
        rounds, steps, lostPlain, lostWith, mark(lostPlain == 0 && lostWith == 0));
    std::printf("| Cycle at 50 ms: lines recorded / steps, with recording | %lld / %d | | |\n",
                static_cast<long long>(lines), stepsWith);
    std::printf(
        "| Cycle at 50 ms: CPU per transaction without / with trend window and recording (medians) | %.0f / %.0f us | "
        "| |\n",
        Median(plain), Median(with));
    std::printf("| Cycle at 50 ms: CPU ratio with : without (median of the per-round ratios) | %.2f | <= 1.2 | %s |\n",
                ratio, mark(ratio <= 1.2));
    return 0;
}
