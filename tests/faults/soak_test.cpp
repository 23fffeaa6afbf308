// A soak: thousands of single queries against the simulated sensor with random
// faults, one after another. The counters must agree with what went out and what
// came back, no faulty reply may reach the value boxes, and resident memory must
// stay flat.
#include <QtTest>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "link.h"
#include "live_window.h"
#include "measurement_history.h"
#include "reply_check.h"
#include "sensor_sim.h"

using namespace zt;

namespace {

constexpr int kTransactions = 10000;
constexpr int kWarmUp = 1000;

long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Faults whose bytes reach the receive threshold of a three-register read (11):
// all but silence, the half reply and the five-byte exception.
std::uint64_t RaisingReplies(const SimCounters& c)
{
    return c.replies - c.faults[static_cast<int>(Fault::Short)] - c.faults[static_cast<int>(Fault::Exception)];
}

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void tenThousandQueriesWithRandomFaults();
};

void SoakTest::tenThousandQueriesWithRandomFaults()
{
    SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.line_emulation = false;
    o.baud = 19200;  // the window's rate (LiveWindow): at another the sensor would not answer
    o.random_faults = 0.1;
    o.seed = 55031;
    SensorSim sim(o);
    std::string error;
    QVERIFY2(sim.Start(&error), error.c_str());
    LiveWindow w(QString::fromStdString(sim.DevicePath()));
    QVERIFY(w.window->link().Port().PortOpen());
    // The sensor answers at once; a reply that falls short is given up on quickly, yet
    // well after the last piece of a split one (two gaps of 10 ms).
    w.window->link().SetReplyTimeoutMs(35);
    // How the link judged each reply. On a loaded machine the simulator's thread may wait for a
    // core past the timeout; its good reply is then refused as late, by design.
    std::array<int, 8> verdicts{};
    QObject::connect(&w.window->link(), &Link::ReplyTaken, [&](const Request&, const SensorReply& r) {
        ++verdicts[static_cast<std::size_t>(r.verdict.status)];
    });

    QElapsedTimer clock;
    clock.start();
    long warm = 0;
    std::int64_t lateBefore = 0;
    std::int32_t lostEvents = 0;
    for (int i = 1; i <= kTransactions; ++i) {
        w.window->comDoOnce_Click();
        // The sensor has taken the request and its answer, if any, is wholly out...
        const bool answered = Spin([&] {
            const SimCounters c = sim.Counters();
            return c.requests == static_cast<std::uint64_t>(i) && c.replies_written == c.replies;
        });
        if (!answered)
            QFAIL(qPrintable(QStringLiteral("transaction %1: %2")
                                 .arg(i)
                                 .arg(QString::fromStdString(CountersSummary(sim.Counters())))));
        // ...and every reply that reaches the threshold has been taken in, once. A reply that came
        // too late may raise none: when the link gives up on it, the part that had come is
        // dropped, and the rest alone may fall short of the threshold.
        const SimCounters now = sim.Counters();
        const std::int32_t want = static_cast<std::int32_t>(RaisingReplies(now)) - lostEvents;
        // (A silent request's own verdict may still be due: the count can dip below earlier ones.)
        const auto lateNow = [&] {
            return std::int64_t(verdicts[std::size_t(ReplyStatus::NoReply)]) +
                   verdicts[std::size_t(ReplyStatus::Incomplete)] -
                   std::int64_t(now.faults[int(Fault::Silence)] + now.faults[int(Fault::Short)]);
        };
        // On a loaded machine the link may give up on this very reply while the event is awaited,
        // or find it whole only at its timeout: the timeout takes the bytes without an event, so
        // the wait ends at that verdict too.
        const auto judged = [&] {
            int n = 0;
            for (const int v : verdicts)
                n += v;
            return n;
        };
        const bool raised = Spin([&] { return w.Events() >= want || lateNow() > lateBefore || judged() >= i; });
        const std::int64_t late = lateNow();
        if (late > lateBefore || (w.Events() < want && judged() >= i)) {
            Spin([&] { return w.Events() >= want; }, 500);
            lostEvents += std::max(0, want - w.Events());
        } else if (!raised || w.Events() != want) {
            QFAIL(
                qPrintable(QStringLiteral("transaction %1: %2 events, %3 expected").arg(i).arg(w.Events()).arg(want)));
        }
        lateBefore = std::max(lateBefore, late);
        // A value box only ever holds what the sensor sent for it.
        if (w.Values() != QStringLiteral("25.34 60.00 100.00") && w.Values() != QStringLiteral("0 0 0"))
            QFAIL(qPrintable(QStringLiteral("transaction %1: the boxes show %2").arg(i).arg(w.Values())));
        if (i == kWarmUp)
            warm = ResidentBytes();
    }
    const long grown = ResidentBytes() - warm;
    const SimCounters c = sim.Counters();
    std::printf("soak: %d transactions in %.1f s; %s; events=%d; resident memory after warm-up grew by %ld KiB\n",
                kTransactions, clock.elapsed() / 1000.0, CountersSummary(c).c_str(), w.Events(), grown / 1024);

    QCOMPARE(c.requests, static_cast<std::uint64_t>(kTransactions));
    QCOMPARE(c.replies, c.requests - c.faults[static_cast<int>(Fault::Silence)]);
    QCOMPARE(c.replies_written, c.replies);
    // Less the events that late replies, cut short when the link gave up on them, never raised.
    QCOMPARE(static_cast<std::uint64_t>(w.Events()), RaisingReplies(c) - std::uint64_t(lostEvents));
    QCOMPARE(w.ui().lblErrCounter->text(), QString::number(w.Events()));
    // Every good reply, and nothing else, became a sample: split and stray replies are good ones.
    // Each request was judged once. On a busy machine a reply may come past the timeout and be
    // refused as late (by design); a few of those are not a fault of the window.
    const auto faulty = [&](Fault f) { return c.faults[static_cast<int>(f)]; };
    const auto judged = [&](ReplyStatus s) { return std::uint64_t(verdicts[static_cast<std::size_t>(s)]); };
    std::uint64_t all = 0;
    for (int n : verdicts)
        all += std::uint64_t(n);
    QCOMPARE(all, c.requests);
    const std::uint64_t timedOut = judged(ReplyStatus::NoReply) + judged(ReplyStatus::Incomplete);
    QVERIFY(timedOut >= faulty(Fault::Silence) + faulty(Fault::Short));
    const std::uint64_t late = timedOut - faulty(Fault::Silence) - faulty(Fault::Short);
    std::printf("soak: %llu replies came too late\n", static_cast<unsigned long long>(late));
    QVERIFY(late <= kTransactions / 100);
    const std::uint64_t good =
        c.requests - faulty(Fault::Silence) - faulty(Fault::BadCrc) - faulty(Fault::Short) - faulty(Fault::Exception);
    QVERIFY(judged(ReplyStatus::Ok) <= good && judged(ReplyStatus::BadCrc) <= faulty(Fault::BadCrc) &&
            judged(ReplyStatus::Exception) <= faulty(Fault::Exception));
    QCOMPARE((good - judged(ReplyStatus::Ok)) + (faulty(Fault::BadCrc) - judged(ReplyStatus::BadCrc)) +
                 (faulty(Fault::Exception) - judged(ReplyStatus::Exception)),
             late);
    QCOMPARE(std::uint64_t(w.window->history().Live().Size()), judged(ReplyStatus::Ok));
    for (int f = 1; f < kFaultKinds; ++f)
        QVERIFY2(c.faults[f] > 0, FaultName(static_cast<Fault>(f)));  // every fault came up
    QVERIFY(w.sink.shown.isEmpty());
#if defined(ZT_SANITIZED)
    // AddressSanitizer keeps freed memory in quarantine, so resident memory
    // grows by design there; LeakSanitizer checks for leaks in that build.
    (void)grown;
#else
    QVERIFY(grown <= 1024 * 1024);
#endif
}

QTEST_MAIN(SoakTest)
#include "soak_test.moc"
