// The trend's history without a window: the sample store, the decimated view
// against a brute-force reference, the CSV recorder's failure paths and
// reading recorded files back.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <csignal>
#include <cmath>
#include <random>

#include <QRegularExpression>

#include "csv_recorder.h"
#include "measurement_csv.h"
#include "traffic_log.h"
#include "decimation.h"
#include "measurement_file.h"
#include "sample_store.h"
#include "axis_ticks.h"
#include "trend_window.h"

namespace zt {
namespace {

// Follows measurements from the in-memory SampleStore to the points drawn for a time range, and
// from CsvRecorder to disk and back through LoadMeasurementFile. Decimation is compared with
// BruteForce, a slow second computation of the same view, on random and day-long data. The
// recorder is driven through Start, Append and Stop, including a full disk, a removed folder and
// files it must not touch. Axis ticks and window placement are plain calculations, checked by
// tables. Sample times are milliseconds since 1970 and mostly count from this moment, a whole
// second.
constexpr std::int64_t kT0 = 1'797'000'000'000;  // a moment in 2026

SampleStore::Values V(float a, float b, float c) { return {a, b, c}; }

TEST(SampleStore, IndexAndLookupAcrossBlocksPausesAndClockSteps)
{
    SampleStore s;
    std::vector<std::int64_t> times;
    std::int64_t t = kT0;
    // Two and a half blocks of a 50 ms cycle, then a pause of 60 days (beyond
    // a block's 32-bit offsets), then a clock set back by an hour.
    for (std::size_t i = 0; i < SampleStore::kBlockSize * 5 / 2; ++i, t += 50)
        times.push_back(t);
    // 60 days are 5,184,000,000 ms, more than the 4,294,967,296 values of 32 bits. The LL makes
    // the product 64 bits wide; as plain int it would overflow.
    times.push_back(t + 60LL * 24 * 3600 * 1000);
    times.push_back(times.back() + 10);
    times.push_back(times.back() - 3600 * 1000);  // stored as the newest before it
    // Counts from the set-back time, so it lands 5 ms after the newest one before the step and is
    // stored unchanged.
    times.push_back(times.back() + 3600 * 1000 + 5);
    for (std::size_t i = 0; i < times.size(); ++i)
        s.Append(times[i], V(float(i), float(i) / 2, kNotMeasured));
    // The expected time is the largest seen so far. Stored times therefore never fall, which a
    // search by halves such as LowerBound needs.
    std::int64_t last = times.front();
    for (std::size_t i = 0; i < times.size(); ++i) {
        last = std::max(last, times[i]);
        ASSERT_EQ(s.Time(i), last) << i;
        ASSERT_EQ(s.Value(0, i), float(i)) << i;
    }
    ASSERT_EQ(s.Size(), times.size());
    // The second quantity was appended as half the index, so the latest value is half the last
    // index.
    EXPECT_EQ(s.Latest(1), float(times.size() - 1) / 2);
    // NaN equals nothing, itself included, so a missing value has to be tested with isnan.
    EXPECT_TRUE(std::isnan(s.Latest(2)));

    // LowerBound against a linear search, at sample times, between and beyond them.
    std::vector<std::int64_t> probes = {kT0 - 1, kT0, kT0 + 1, kT0 + 25, s.LastTime(), s.LastTime() + 1};
    // Takes one sample in 997 with the moments 1 ms to either side. Probing each sample would make
    // the linear search below quadratic.
    for (std::size_t i = 0; i < s.Size(); i += 997)
        probes.insert(probes.end(), {s.Time(i), s.Time(i) + 1, s.Time(i) - 1});
    // The loop above fills the indexes below kBlockSize * 5 / 2, so this index is the first sample
    // after the pause.
    probes.push_back(s.Time(SampleStore::kBlockSize * 5 / 2) - 1);  // inside the pause
    for (const std::int64_t p : probes) {
        // The reference answer is the first index whose time is not before p, or Size() if there
        // is none. Among equal times, as after the clock step, that is the earliest sample.
        std::size_t expected = 0;
        while (expected < s.Size() && s.Time(expected) < p)
            ++expected;
        EXPECT_EQ(s.LowerBound(p), expected) << p;
    }
    s.Clear();
    EXPECT_TRUE(s.Empty());
    // An emptied store answers 0, which is also its size, and has no latest value.
    EXPECT_EQ(s.LowerBound(kT0), 0u);
    EXPECT_TRUE(std::isnan(s.Latest(0)));
}

// The view as a reader of the contract would compute it, sample by sample.
DecimatedView BruteForce(const SampleStore& s, std::int64_t from, std::int64_t to, int columns)
{
    DecimatedView out;
    // Indexes of the samples in the range, with both ends included.
    std::vector<std::size_t> inView;
    for (std::size_t i = 0; i < s.Size(); ++i)
        if (s.Time(i) >= from && s.Time(i) <= to)
            inView.push_back(i);
    // The + 1 makes the last moment part of the range: 0 to 99 spans 100 ms, and the final column,
    // whose upper edge is excluded, still takes a sample at 99.
    const std::int64_t span = to - from + 1;
    for (std::size_t q = 0; q < kQuantities; ++q) {
        auto point = [&](std::size_t i) { return PlotPoint{double(s.Time(i)), s.Value(q, i)}; };
        auto measured = [&](std::size_t i) { return !std::isnan(s.Value(q, i)); };
        std::vector<PlotPoint>& pts = out.points[q];
        // The neighbour just before the range lets the drawn line enter from the left edge. If
        // that sample lacks this quantity nothing is added; no older one is looked for.
        if (!inView.empty() && inView.front() > 0 && measured(inView.front() - 1))
            pts.push_back(point(inView.front() - 1));
        // With no sample in the range, LowerBound gives the first one after it, so before - 1 is
        // the last one ahead of it. The same index serves as the right neighbour further down.
        const std::size_t before = inView.empty() ? s.LowerBound(from) : inView.front();
        if (inView.empty() && before > 0 && measured(before - 1))
            pts.push_back(point(before - 1));
        // Counts samples inside the range; the two neighbours are drawn but do not enter the
        // statistics.
        ViewStats& st = out.stats[q];
        for (const std::size_t i : inView) {
            if (!measured(i))
                continue;
            const double v = s.Value(q, i);
            // The first value sets the minimum instead of being compared with the initial one.
            // Otherwise readings that stay around 25 could report a minimum of 0.
            st.min = st.count ? std::min(st.min, v) : v;
            st.max = st.count ? std::max(st.max, v) : v;
            st.sum += v;
            ++st.count;
        }
        // Up to two samples per column are passed on as they are: with 40 columns, 80 samples
        // still are and 81 are reduced. Samples without this quantity count here too, so the
        // choice is the same for each quantity.
        if (inView.size() <= 2 * std::size_t(columns)) {
            for (const std::size_t i : inView)
                if (measured(i))
                    pts.push_back(point(i));
        } else {
            for (int c = 0; c < columns; ++c) {
                // One column's upper edge is the next one's lower edge, so no sample is lost or
                // taken twice. A span of 100 in 3 columns is cut at 33 and 66 by the integer
                // division, and the last edge is exactly 100.
                const std::int64_t lo = from + span * c / columns, hi = from + span * (c + 1) / columns;
                // SIZE_MAX stands for "none found yet", as 0 is a valid index.
                std::size_t minI = SIZE_MAX, maxI = SIZE_MAX;
                for (const std::size_t i : inView) {
                    if (s.Time(i) < lo || s.Time(i) >= hi || !measured(i))
                        continue;
                    // Strictly less, and strictly greater below, so of equal values the earliest
                    // sample wins. The code under test must break ties the same way, or its points
                    // would have other times.
                    if (minI == SIZE_MAX || s.Value(q, i) < s.Value(q, minI))
                        minI = i;
                    if (maxI == SIZE_MAX || s.Value(q, i) > s.Value(q, maxI))
                        maxI = i;
                }
                if (minI == SIZE_MAX)
                    continue;
                // The lower index goes first, so points stay in time order whether the column's
                // minimum or maximum came first.
                pts.push_back(point(std::min(minI, maxI)));
                // In a flat column both searches keep the first sample, and it is drawn once.
                if (minI != maxI)
                    pts.push_back(point(std::max(minI, maxI)));
            }
        }
        // The right neighbour lets the line leave at the right edge. It is the sample after the
        // last one in the range or, with none there, the index found above.
        const std::size_t after = inView.empty() ? before : inView.back() + 1;
        if (after < s.Size() && measured(after))
            pts.push_back(point(after));
    }
    return out;
}

TEST(Decimation, MatchesBruteForceOnRandomData)
{
    // The seed is fixed, so a failing round can be run again with the same data.
    std::mt19937_64 rng(20261214);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        SampleStore s;
        // Zero is possible, which covers the empty store.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 20000)(rng);
        std::int64_t t = kT0;
        std::uniform_int_distribution<int> step(0, round % 3 == 0 ? 2000 : 60);  // bursts, equal times, gaps
        std::uniform_int_distribution<int> level(0, 20);                         // few levels: many ties
        std::uniform_int_distribution<int> missing(0, 9);
        // About one value in ten is missing, independently for each quantity. The quantities lie
        // 100 apart, so a mix-up between them cannot pass as a match.
        for (std::size_t i = 0; i < n; ++i) {
            t += step(rng);
            SampleStore::Values v;
            for (std::size_t q = 0; q < kQuantities; ++q)
                v[q] = missing(rng) == 0 ? kNotMeasured : float(level(rng)) / 4 + float(q) * 100;
            s.Append(t, v);
        }
        // An empty store has no last time to use, so a range of one second stands in.
        const std::int64_t end = s.Empty() ? kT0 + 1000 : s.LastTime();
        std::uniform_int_distribution<std::int64_t> at(kT0 - 5000, end + 5000);
        // The range may start or end up to 5 s outside the data, or miss it altogether. The two
        // moments come in any order and are swapped if needed.
        std::int64_t from = at(rng), to = at(rng);
        if (from > to)
            std::swap(from, to);
        const int columns = std::uniform_int_distribution<int>(1, 40)(rng);

        DecimatedView got;
        DecimateView(s, from, to, columns, &got);
        const DecimatedView want = BruteForce(s, from, to, columns);
        for (std::size_t q = 0; q < kQuantities; ++q) {
            // Exact equality works because points are made from measured values; a NaN among them
            // would not even equal itself.
            ASSERT_EQ(got.points[q], want.points[q])
                << "quantity " << q << ", " << n << " samples, " << columns << " columns";
            EXPECT_EQ(got.stats[q].count, want.stats[q].count);
            EXPECT_EQ(got.stats[q].min, want.stats[q].min);
            EXPECT_EQ(got.stats[q].max, want.stats[q].max);
            // Sums may be added up in another order and so round differently. The small fixed part
            // keeps the tolerance above zero when the sum is 0.
            EXPECT_NEAR(got.stats[q].sum, want.stats[q].sum, 1e-6 * std::abs(want.stats[q].sum) + 1e-9);
        }
    }
}

TEST(Decimation, KeepsASingleSpikeOfADay)
{
    // A day at 50 ms with one spike: it must show at any width.
    SampleStore s;
    // 20 samples a second for a day make 1,728,000, or some 2,470 for each of the 700 columns.
    const std::size_t n = 24 * 3600 * 20;
    for (std::size_t i = 0; i < n; ++i)
        s.Append(kT0 + std::int64_t(i) * 50, V(i == 1'000'003 ? 99.f : 25.f, 60.f, 1000.f));
    DecimatedView v;
    DecimateView(s, s.FirstTime(), s.LastTime(), 700, &v);
    // Two points per column at most give 1400. The range covers the whole store, so no neighbours
    // are added.
    EXPECT_LE(v.points[0].size(), 1400u);
    EXPECT_EQ(v.stats[0].max, 99.0);
    EXPECT_EQ(v.stats[0].count, n);
    // Looks for the spike among the drawn points as well, since correct statistics would not prove
    // that it is visible.
    EXPECT_NE(std::find_if(v.points[0].begin(), v.points[0].end(), [](const PlotPoint& p) { return p.y == 99; }),
              v.points[0].end());
}

// ---- recording

MeasuredWords Words(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return {a, b, c}; }

// A file that cannot be opened gives a text of its own, so it is not mistaken for an empty one.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(CsvRecorder, WritesHeaderAndOneFlushedLinePerMeasurement)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("run.csv");
    QFile old(path);
    old.open(QIODevice::WriteOnly);
    old.write("an older run that is replaced\n");
    old.close();

    CsvRecorder r;
    QString why;
    ASSERT_TRUE(r.Start(path, CsvRecorder::Mode::Replace, &why)) << why.toStdString();
    ASSERT_TRUE(r.Append(kT0, Words(2534, 6000, 10000), &why));
    // Visible at once, with the recorder still open; the time carries its UTC offset.
    const QList<QByteArray> lines = Read(path).split('\n');
    // Header, measurement and the empty piece after the last line break. Without that break there
    // would be just two pieces.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "time,temperature_C,humidity_RH,pressure_kPa");
    // The offset may have any value because the line is written in the machine's own time zone.
    // The milliseconds are zero as kT0 is a whole second.
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000(Z|[+-]\d\d:\d\d),25\.34,60\.00,100\.00$)"));
    EXPECT_TRUE(line.match(QString::fromLatin1(lines[1])).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "");
    r.Stop();
    // Once stopped, the recorder refuses further measurements.
    EXPECT_FALSE(r.Append(kT0, Words(100, 200, 300), &why));
}

// Appending never destroys a recording: only a file of this header is written into.
TEST(CsvRecorder, AppendsOnlyToItsOwnRecordings)
{
    const QByteArray header = "time,temperature_C,humidity_RH,pressure_kPa\n";
    const QByteArray line = "2026-12-14T06:02:14.157+08:00,25.34,60.00,100.00\n";
    // In the row cut short by a crash, a line break is expected after the partial line, so that
    // the new measurement does not run on from it. An empty file is treated like none and gets the
    // header.
    const struct {
        const char* name;
        std::optional<QByteArray> before;  // none: no file
        bool appends;
        QByteArray after;  // what precedes the new line
    } cases[] = {
        {"no file", std::nullopt, true, header},
        {"empty file", "", true, header},
        {"a recording", header + line, true, header + line},
        {"a recording from Windows", "time,temperature_C,humidity_RH,pressure_kPa\r\n", true,
         "time,temperature_C,humidity_RH,pressure_kPa\r\n"},
        {"a recording a crash cut short", header + line.left(20), true, header + line.left(20) + '\n'},
        {"the old header", "time,temperature_C,humidity_RH,pressure_hPa\n", false, {}},
        {"another file", "a night of someone else's data\n", false, {}},
        {"a header without its line end", "time,temperature_C,humidity_RH", false, {}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".csv");
        if (c.before) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(*c.before);
        }
        CsvRecorder r;
        QString why;
        EXPECT_EQ(r.Start(path, CsvRecorder::Mode::Append, &why), c.appends) << why.toStdString();
        if (!c.appends) {
            EXPECT_TRUE(why.contains(QStringLiteral("never overwritten"))) << why.toStdString();
            // Refused means unchanged to the byte. The refused rows each have earlier content, so
            // the optional is set here.
            EXPECT_EQ(Read(path), *c.before);
            continue;
        }
        ASSERT_TRUE(r.Append(kT0, Words(2534, 6000, 10000), &why));
        r.Stop();
        const QByteArray now = Read(path);
        EXPECT_TRUE(now.startsWith(c.after)) << now.toStdString();
        EXPECT_TRUE(now.endsWith(",25.34,60.00,100.00\n")) << now.toStdString();
        // Exactly one line is added, so a header written a second time would show. The cut
        // recording goes from two line breaks, its repair included, to three.
        EXPECT_EQ(now.count('\n'), c.after.count('\n') + 1);
    }
}

TEST(CsvRecorder, FullDiskStopsRecordingWithAReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("full.csv");
    CsvRecorder r;
    QString why;
    ASSERT_TRUE(r.Start(path, CsvRecorder::Mode::Append, &why));
    // The + 1 is for the line break, which MeasurementCsvLine does not include.
    const int lineSize =
        int(MeasurementCsvLine(TrafficLog::Timestamp(kT0).toStdString(), Words(2534, 6000, 10000)).size()) + 1;

    // The file may grow by three lines and a half: the fourth write hits the limit.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
    // process.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    // Lowers just the soft limit, which an ordinary process may raise again up to the hard one.
    // The size already on disk is the header, so the limit falls in the middle of the fourth
    // measurement.
    limit.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size() + 3 * lineSize + lineSize / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int written = 0;
    bool failed = false;
    for (int i = 0; i < 10 && !failed; ++i) {
        if (r.Append(kT0 + i * 50, Words(2534, 6000, 10000), &why))
            ++written;
        else
            failed = true;
    }
    // Limit and signal action belong to the whole process, so both are put back before the checks;
    // left in place they would reach later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);

    EXPECT_TRUE(failed);
    EXPECT_EQ(written, 3);
    // The system's reason, not Qt's empty text for a short write.
    EXPECT_FALSE(why.isEmpty());
    EXPECT_NE(why, QStringLiteral("Unknown error"));
    EXPECT_FALSE(r.IsRecording());
    // The lines written before stay whole; only the one cut off is partial.
    EXPECT_TRUE(Read(path).startsWith("time,temperature_C,humidity_RH,pressure_kPa\n"));
    // The header and three whole lines have a line break each; the piece of the fourth has none.
    EXPECT_EQ(Read(path).count('\n'), 4);
}

TEST(CsvRecorder, RemovedDirectoryAndUnwritablePathAreFailures)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("sub");
    const QString path = dir.filePath("sub/run.csv");
    CsvRecorder r;
    QString why;
    ASSERT_TRUE(r.Start(path, CsvRecorder::Mode::Append, &why));
    ASSERT_TRUE(r.Append(kT0, Words(2534, 6000, 10000), &why));
    // Linux lets an open file be removed, and writing to it still succeeds. The recorder thus has
    // to notice the loss by something other than a failed write.
    ASSERT_TRUE(QDir(dir.filePath("sub")).removeRecursively());
    EXPECT_FALSE(r.Append(kT0 + 50, Words(2534, 6000, 10000), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(r.IsRecording());

    // Emptied so that the text checked below must come from the second failure.
    why.clear();
    EXPECT_FALSE(r.Start(dir.filePath("no/such/dir/run.csv"), CsvRecorder::Mode::Append, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(r.IsRecording());
}

// ---- axis ticks

// Round values, the top labelled, as many decimals as tell the labels apart.
TEST(AxisTicks, ValuesAtRoundSteps)
{
    const struct {
        const char* name;
        double lo, hi;
        int maxTicks;
        double first, last, step;
        int decimals;
    } cases[] = {
        {"humidity 54.20-56.58 (was labelled 54.00 / 56.00)", 54.20, 56.58, 5, 54, 57, 1, 0},
        {"pressure within a hundredth (was 101.15 101.15 101.14)", 101.14, 101.15, 5, 101.14, 101.15, 0.005, 3},
        {"flat data", 25.0, 25.0, 5, 24.5, 25.5, 0.5, 1},
        {"steep data", -3.2, 655.35, 6, -200, 800, 200, 0},
        {"few ticks on a low plot", 20.0, 30.0, 2, 20, 30, 10, 0},
        {"tenths", 0.12, 0.58, 6, 0.1, 0.6, 0.1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For 54.20 to 56.58 with at most 5 ticks, a step of 0.5 would need 7 ticks from 54 to 57.
        // A step of 1 needs 4 and is taken, without decimals.
        const ValueTicks t = ChooseValueTicks(c.lo, c.hi, c.maxTicks);
        EXPECT_NEAR(t.first, c.first, 1e-9);
        EXPECT_NEAR(t.last, c.last, 1e-9);
        EXPECT_NEAR(t.step, c.step, 1e-12);
        EXPECT_EQ(t.decimals, c.decimals);
        // Two ticks are allowed even if fewer were asked for, since an axis needs both ends.
        EXPECT_LE(t.Count(), std::max(2, c.maxTicks));
        // The outer ticks enclose the data, so no value is drawn beyond the labelled range.
        EXPECT_LE(t.first, c.lo);
        EXPECT_GE(t.last, c.hi);
    }
}

// Round times on the local clock, never two alike.
TEST(AxisTicks, TimesAtRoundSteps)
{
    const qint64 s = 1000, m = 60 * s, h = 60 * m;
    const qint64 day = QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // from, to and first are moments in UTC; offset is what the local clock adds to them, in
    // milliseconds.
    const struct {
        const char* name;
        qint64 from, to;
        int maxTicks;
        qint64 offset;
        qint64 first, step;
        int count;
        const char* format;
    } cases[] = {
        {"one second after 清除 (was 15:18:26 five times)", day + 15 * h + 18 * m + 26 * s + 300,
         day + 15 * h + 18 * m + 27 * s + 300, 7, 0, day + 15 * h + 18 * m + 27 * s, s, 1, "HH:mm:ss"},
        {"a minute: every 10 s", day + 15 * h + 6 * m + 27 * s, day + 15 * h + 7 * m + 27 * s, 7, 0,
         day + 15 * h + 6 * m + 30 * s, 10 * s, 6, "HH:mm:ss"},
        {"ten minutes: every 2 min", day + 15 * h + 1 * m + 7 * s, day + 15 * h + 11 * m + 7 * s, 7, 0,
         day + 15 * h + 2 * m, 2 * m, 5, "HH:mm"},
        {"a day in +08:00: every 6 h on the clock", day + 2 * h + 19 * m, day + 26 * h + 19 * m, 5, 8 * h, day + 4 * h,
         6 * h, 4, "dd日 HH:mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The day in +08:00 starts at 02:19 UTC, 10:19 on the clock. The next multiple of 6 h
        // there is 12:00, or 04:00 UTC, and 18:00, 00:00 and 06:00 follow, which makes 4 ticks.
        // Rounding in UTC would give 06:00 instead.
        const TimeTicks t = ChooseTimeTicks(c.from, c.to, c.maxTicks, c.offset);
        EXPECT_EQ(t.first, c.first);
        EXPECT_EQ(t.step, c.step);
        EXPECT_EQ(t.count, c.count);
        // The format follows the step and the length of the range: seconds for steps below a
        // minute, the day once the range is a day long.
        EXPECT_EQ(TimeLabelFormat(t.step, c.to - c.from), QString::fromUtf8(c.format));
    }
}

// ---- placing the trend window

TEST(TrendPlacement, BesideTheMainWindowWhenThereIsRoom)
{
    const QRect screen(0, 0, 1920, 1040);
    const QSize trend(900, 700);
    const struct {
        const char* name;
        QRect main;
        std::optional<QRect> at;
    } cases[] = {
        {"room on the right", QRect(100, 100, 730, 540), QRect(838, 100, 900, 700)},
        {"room on the left only", QRect(1000, 100, 730, 540), QRect(92, 100, 900, 700)},
        {"low on the screen: kept on it", QRect(100, 600, 730, 540), QRect(838, 340, 900, 700)},
        // Centred: narrower on the wider side.
        {"centred main window", QRect(595, 250, 730, 540), QRect(1333, 250, 587, 700)},
        {"no room either side", QRect(300, 100, 1300, 540), std::nullopt},
    };
    // The main window at x 100 and 730 wide ends at 830, and a gap of 8 puts the trend at 838. On
    // the left, 1000 - 8 - 900 gives 92. Centred, 1920 - 1333 leaves 587, which is narrower than
    // asked but not below 560, so it is used; 312 or 292 is too little.
    for (const auto& c : cases)
        EXPECT_EQ(PlaceBeside(c.main, trend, screen, 560), c.at) << c.name;
    // A small screen: the height is held to it, and nothing fits beside.
    EXPECT_EQ(PlaceBeside(QRect(0, 0, 730, 540), trend, QRect(0, 0, 1024, 600), 560), std::nullopt);
}

// ---- reading recorded files

struct FileCase {
    const char* name;
    // Written as a C string, so a row cannot contain a zero byte.
    const char* content;
    bool loads;
    std::size_t samples;
    // A part of the message expected on refusal; rows that load leave it empty and it is not
    // looked at.
    const char* errorMentions;
};

TEST(MeasurementFile, RecordedFilesAndDamagedOnes)
{
    const FileCase cases[] = {
        {"ours",
         "time,temperature_C,humidity_RH,pressure_hPa\n"
         "2026-12-14T06:02:14.157,25.34,60.00,100.00\n2026-12-14T06:02:15.157,25.35,,\n",
         true, 2, ""},
        {"windows lines and BOM",
         "\xEF\xBB\xBFtime,temperature_C,humidity_RH,pressure_hPa\r\n"
         "2026-12-14T06:02:14.157,25.34,60.00,100.00\r\n",
         true, 1, ""},
        {"last line cut by a crash",
         "time,temperature_C,humidity_RH,pressure_hPa\n"
         "2026-12-14T06:02:14.157,25.34,60.00,100.00\n2026-12-14T06:02:1",
         true, 1, ""},
        {"time without milliseconds", "time,temperature_C,humidity_RH,pressure_hPa\n2026-12-14T06:02:14,1,2,3\n", true,
         1, ""},
        {"times with their offsets",
         "time,temperature_C,humidity_RH,pressure_kPa\n"
         "2026-12-14T06:02:14.157+08:00,25.34,60.00,100.00\n"
         "2026-12-14T06:02:15.157Z,25.34,60.00,100.00\n",
         true, 2, ""},
        {"empty", "", false, 0, "空文件"},
        {"header only", "time,temperature_C,humidity_RH,pressure_hPa\n", false, 0, "没有测量数据"},
        {"not ours", "a,b,c\n1,2,3\n", false, 0, "第一行"},
        {"damaged middle line",
         "time,temperature_C,humidity_RH,pressure_hPa\n"
         "2026-12-14T06:02:14.157,25.34,60.00,100.00\n2026-12-14T06:02:15.157,25.x4,1,2\n"
         "2026-12-14T06:02:16.157,25.34,60.00,100.00\n",
         false, 0, "第 3 行"},
        {"bad time", "time,temperature_C,humidity_RH,pressure_hPa\n2026-13-14T06:02:14.157,1,2,3\n", false, 0,
         "第 2 行"},
        {"binary", "time,temperature_C,humidity_RH,pressure_hPa\n\x01\x02\xff\xfe,,,\n", false, 0, "第 2 行"},
    };
    QTemporaryDir dir;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".csv");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(c.content);
        f.close();
        SampleStore store;
        store.Append(kT0, V(1, 2, 3));  // what was shown before must survive a refused file
        QString why;
        EXPECT_EQ(LoadMeasurementFile(path, &store, &why), c.loads) << why.toStdString();
        if (c.loads) {
            // The sample put in beforehand is not part of the count: loading replaces the content
            // and does not add to it.
            EXPECT_EQ(store.Size(), c.samples);
        } else {
            EXPECT_EQ(store.Size(), 1u);
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.errorMentions))) << why.toStdString();
        }
    }
    SampleStore store;
    QString why;
    EXPECT_FALSE(LoadMeasurementFile(dir.filePath("missing.csv"), &store, &why));
}

// The moment a line names, with its offset or (as files written before) in local time.
TEST(MeasurementFile, BothTimeFormsReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("times.csv");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The moments rise from line to line, so the store keeps each time as read and does not lift
    // it to an earlier, newer one.
    f.write(
        "time,temperature_C,humidity_RH,pressure_hPa\n"
        "2026-01-01T06:02:14.157,1.00,,\n"
        "2026-10-25T02:30:00.000+02:00,2.00,,\n"  // the hour the clocks go back, twice
        "2026-10-25T02:30:00.000+01:00,3.00,,\n"
        "2026-12-14T06:02:14.157Z,4.00,,\n");
    f.close();
    SampleStore s;
    QString why;
    ASSERT_TRUE(LoadMeasurementFile(path, &s, &why)) << why.toStdString();
    ASSERT_EQ(s.Size(), 4u);
    EXPECT_EQ(s.Time(0), QDateTime(QDate(2026, 1, 1), QTime(6, 2, 14, 157), Qt::LocalTime).toMSecsSinceEpoch());
    // 02:30 at +02:00 is 00:30 UTC and 02:30 at +01:00 is 01:30 UTC. Without the offsets the two
    // lines would name the same local time.
    const qint64 twice = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(s.Time(1), twice);
    EXPECT_EQ(s.Time(2), twice + 3600 * 1000);
    EXPECT_EQ(s.Time(3), QDateTime(QDate(2026, 12, 14), QTime(6, 2, 14, 157), Qt::UTC).toMSecsSinceEpoch());
}

TEST(MeasurementFile, RecordingReadsBackAsRecorded)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("round.csv");
    CsvRecorder r;
    QString why;
    ASSERT_TRUE(r.Start(path, CsvRecorder::Mode::Append, &why));
    r.Append(kT0, Words(2534, 6000, 10000), &why);
    // 65036 would be -500 as a signed 16-bit number; the 650.36 expected below shows it is read as
    // unsigned. The two missing values become empty fields and come back as NaN.
    r.Append(kT0 + 1234, {std::uint16_t(65036), std::nullopt, std::nullopt}, &why);
    r.Stop();
    SampleStore s;
    ASSERT_TRUE(LoadMeasurementFile(path, &s, &why)) << why.toStdString();
    ASSERT_EQ(s.Size(), 2u);
    EXPECT_EQ(s.Time(0), kT0);
    // Exact to the millisecond, so the written time loses nothing, whatever the local zone.
    EXPECT_EQ(s.Time(1), kT0 + 1234);
    EXPECT_FLOAT_EQ(s.Value(2, 0), 100.0f);
    EXPECT_FLOAT_EQ(s.Value(0, 1), 650.36f);
    EXPECT_TRUE(std::isnan(s.Value(1, 1)));
}

}  // namespace
}  // namespace zt
