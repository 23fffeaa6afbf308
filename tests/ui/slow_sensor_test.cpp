// Slow and uneven sensors on the in-process simulated line: the cycle at 50 ms
// with the operator clicking reads, writes and address reads at random moments.
// Whatever the timing, a box shows only what the sensor sent for that box, every
// recorded line is a measurement, and every click goes out once.
#include <QtTest>

#include <functional>
#include <memory>
#include <random>

#include "measurement_history.h"
#include "sim_serial_port.h"
#include "live_window.h"

using namespace zt;

namespace {

const std::array<std::uint16_t, 3> kMeasured{2534, 6000, 10000};
const std::array<std::uint16_t, 3> kOffsets{100, 65386, 50};
const QStringList kValueTexts{"25.34", "60.00", "100.00"};
const QStringList kOffsetTexts{"1.00", "-1.50", "0.50"};

struct SlowLine : LiveWindow {
    SlowLine(int turnaroundMs, int jitterMs, int baud)
    {
        SimOptions options;
        options.values = kMeasured;
        options.offsets = kOffsets;
        options.turnaround_ms = turnaroundMs;
        options.jitter_ms = jitterMs;
        options.seed = 20261214;
        Start(std::make_unique<SimSerialPort>(options, 1), "1," + QByteArray::number(baud) + "\r\n");
        for (int i = 0; i < 3; ++i) {
            startValues << window->txtValue(i)->text();
            startOffsets << window->txtsetValue(i)->text();
        }
    }
    SimSerialPort& Port() { return static_cast<SimSerialPort&>(window->link().Port()); }
    const SimCounters& Sensor() { return Port().Sensor().Counters(); }

    // Each box holds its start-up text or what the sensor holds for it, nothing else.
    QString WrongBox()
    {
        for (int i = 0; i < 3; ++i) {
            const QString v = window->txtValue(i)->text();
            if (v != startValues[i] && v != kValueTexts[i])
                return QStringLiteral("txtValue(%1) = %2").arg(i).arg(v);
            const QString o = window->txtsetValue(i)->text();
            if (o != startOffsets[i] && o != kOffsetTexts[i])
                return QStringLiteral("txtsetValue(%1) = %2").arg(i).arg(o);
        }
        for (QLineEdit* box : {window->txtSetID(0), ui().txtStationID})
            if (box->text() != QStringLiteral("1"))
                return box->objectName() + QStringLiteral(" = ") + box->text();
        return {};
    }

    QStringList startValues, startOffsets;
};

}  // namespace

class SlowSensorTest : public QObject {
    Q_OBJECT
private slots:
    void onlyWhatTheSensorSentShows_data();
    void onlyWhatTheSensorSentShows();
    void silentSensorSlowsTheCycleToItsTimeout();
};

void SlowSensorTest::onlyWhatTheSensorSentShows_data()
{
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("jitter");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("replyTimeout");
    for (const int baud : {9600, 19200}) {
        for (const int turnaround : {5, 40, 80, 150}) {
            const QByteArray name = QByteArray::number(turnaround) + " ms at " + QByteArray::number(baud);
            QTest::newRow(name.constData()) << turnaround << turnaround / 4 << baud << 1000;
        }
    }
    // Every reply comes after the timeout: late bytes must not pass for the next reply.
    QTest::newRow("beyond the timeout") << 120 << 30 << 9600 << 100;
}

void SlowSensorTest::onlyWhatTheSensorSentShows()
{
    QFETCH(int, turnaround);
    QFETCH(int, jitter);
    QFETCH(int, baud);
    QFETCH(int, replyTimeout);
    SlowLine line(turnaround, jitter, baud);
    QVERIFY(line.Port().PortOpen());
    line.window->link().SetReplyTimeoutMs(replyTimeout);
    const QString csv = line.dir.filePath(QStringLiteral("run.csv"));
    QVERIFY(line.window->history().StartRecording(csv));

    QString wrong;
    connect(&line.window->link(), &Link::ReplyTaken, this, [&] {
        if (wrong.isEmpty())
            wrong = line.WrongBox();
    });

    // The operator's clicks, each a request of its own.
    std::mt19937 rng(std::uint32_t(turnaround * 100003 + baud));
    const std::vector<std::function<void()>> clicks = {
        [&] { line.window->comDoOnce_Click(); },
        [&] { line.window->cmdReadRef_Click(); },
        [&] { line.window->cmdReadAdd_Click(); },
        [&] {
            const int row = int(rng() % 3);
            line.window->cmdREADS_Click(row);
        },
        [&] {
            const int row = int(rng() % 3);
            line.window->txtsetValue(row)->setText(kOffsetTexts[row]);
            line.window->cmdSet_Click(row);
        },
    };
    line.ui().txtTimerSet->setText(QStringLiteral("50"));
    line.window->cmdOneM_Click();
    int clicked = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        QTest::qWait(int(20 + rng() % 120));
        clicks[rng() % clicks.size()]();
        ++clicked;
    }
    line.window->cmdStopOnce_Click();
    QVERIFY(QTest::qWaitFor([&] { return !line.window->link().LineBusy(); }, 10000));
    QTest::qWait(turnaround + jitter + 50);  // a late reply of the last request, if any

    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QVERIFY2(line.WrongBox().isEmpty(), qPrintable(line.WrongBox()));
    QVERIFY(line.sink.shown.isEmpty());
    // No click is lost: the sensor heard each click once and each tick that went out.
    const int ticks = line.ui().lblCounter->text().toInt() - 1;
    QCOMPARE(int(line.Sensor().requests), clicked + ticks);

    line.window->history().StopRecording();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    int samples = 0;
    for (const QByteArray& l : lines.mid(1)) {
        if (l.isEmpty())
            continue;
        QVERIFY2(l.endsWith(",25.34,60.00,100.00"), l.constData());
        ++samples;
    }
    QCOMPARE(std::size_t(samples), line.window->history().Live().Size());
    if (replyTimeout > turnaround + jitter + 20)
        QVERIFY2(samples > 0, "no measurement came through");
    qInfo("%d clicks, %d ticks, %d samples, %s", clicked, ticks, samples, CountersSummary(line.Sensor()).c_str());
}

void SlowSensorTest::silentSensorSlowsTheCycleToItsTimeout()
{
    SlowLine line(5, 0, 9600);
    line.Port().Sensor().SetFault(Fault::Silence);
    line.window->link().SetReplyTimeoutMs(100);
    line.ui().txtTimerSet->setText(QStringLiteral("50"));
    line.window->cmdOneM_Click();
    QTest::qWait(1000);
    // One query per timeout and the quiet time after it (100 + 100 ms), not one per tick;
    // the counters show that none was answered.
    const int ticks = line.ui().lblCounter->text().toInt() - 1;
    QVERIFY2(ticks >= 3 && ticks <= 6, qPrintable(QString::number(ticks)));
    QCOMPARE(line.ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(line.ui().txtState->toolTip().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("last exchange failed: no reply within 100 ms"));
    // The window still takes clicks: one goes out after the request under way.
    const auto before = line.Sensor().requests;
    line.window->cmdReadAdd_Click();
    QVERIFY(QTest::qWaitFor([&] { return line.Sensor().requests > before; }, 1000));
    line.window->cmdStopOnce_Click();
    QVERIFY(line.sink.shown.isEmpty());
}

QTEST_MAIN(SlowSensorTest)
#include "slow_sensor_test.moc"
