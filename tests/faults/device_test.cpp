// The sensor's line goes away in the middle of a cyclic query and comes back.
#include <QtTest>

#include "live_window.h"
#include "sensor_sim.h"

using namespace zt;

class DeviceTest : public QObject {
    Q_OBJECT
private slots:
    void vanishesDuringCycleAndResumesAfterPortPick();
    void addressReadOnABusSaysSeveralSensors();
};

namespace {
std::unique_ptr<SensorSim> StartSim(const QString& link)
{
    SimOptions o;
    o.link = link.toStdString();
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.baud = 19200;
    auto sim = std::make_unique<SensorSim>(o);
    std::string error;
    if (!sim->Start(&error)) {
        qWarning("simulator did not start: %s", error.c_str());
        return nullptr;
    }
    return sim;
}
}  // namespace

// The address query on a bus of eight: all answer at once, and the bytes that come are no one
// sensor's. The window says so, not "CRC error"; with one sensor it reads the address.
void DeviceTest::addressReadOnABusSaysSeveralSensors()
{
    for (const int sensors : {8, 1}) {
        QTemporaryDir links;
        const QString link = links.filePath(QStringLiteral("ttyBUS"));
        SimOptions o;
        o.link = link.toStdString();
        o.baud = 19200;  // byte by byte at the line's pace: the answers collide as on the wire
        for (int s = 1; s <= sensors; ++s)
            o.stations.push_back(std::uint8_t(s + 2));
        SensorSim sim(o);
        std::string error;
        QVERIFY2(sim.Start(&error), error.c_str());
        LiveWindow w(link);
        QVERIFY(w.window->link().Port().PortOpen());
        QVERIFY(w.AwaitExchange([&] { w.window->cmdReadAdd_Click(); }));
        if (sensors > 1) {
            QCOMPARE(w.window->link().LastReplyProblem(), QStringLiteral("总线上可能有多个传感器"));
        } else {
            QCOMPARE(w.window->link().LastReplyProblem(), QString());
            QCOMPARE(w.window->txtSetID(0)->text(), QStringLiteral("3"));
        }
    }
}

void DeviceTest::vanishesDuringCycleAndResumesAfterPortPick()
{
    QTemporaryDir links;
    // The operator's port stays the same name while the device behind it comes and goes.
    const QString link = links.filePath(QStringLiteral("ttyZT0"));
    auto sim = StartSim(link);
    QVERIFY(sim);
    LiveWindow w(link);
    QVERIFY(w.window->link().Port().PortOpen());

    w.ui().txtTimerSet->setText(QStringLiteral("50"));
    w.window->cmdOneM_Click();
    QVERIFY(w.AwaitEvents(4));
    QVERIFY(w.sink.shown.isEmpty());

    sim->Stop();
    QVERIFY(Spin([&] { return !w.sink.shown.isEmpty(); }));
    QCOMPARE(w.sink.Heads(), QStringList{texts::kPortClosed});
    QVERIFY(!w.window->link().Port().PortOpen());
    QVERIFY(!w.state().PortReady);
    QCOMPARE(w.window->FrontIndicator(), Indicator::NotConnected);
    QVERIFY(w.window->Timer2Ticking());  // the cycle keeps running, sending nothing

    // Further steps neither count, nor send, nor tell the operator again.
    const QString counted = w.ui().lblCounter->text();
    const QString command = w.ui().txtCommand->text();
    for (int i = 0; i < 5; ++i)
        w.window->Timer2_Timer();
    QCOMPARE(w.ui().lblCounter->text(), counted);
    QCOMPARE(w.ui().txtCommand->text(), command);
    QCOMPARE(w.sink.shown.size(), 1);

    auto back = StartSim(link);
    QVERIFY(back);
    w.window->Combo1_Click();
    QVERIFY(w.window->link().Port().PortOpen());
    QVERIFY(w.state().PortReady);

    // The running cycle takes up sending by itself.
    const std::int32_t before = w.Events();
    w.window->txtValue(0)->clear();
    QVERIFY(w.AwaitEvents(before + 3));
    QCOMPARE(w.Values(), QStringLiteral("25.34 60.00 100.00"));
    QCOMPARE(w.sink.shown.size(), 1);

    // Every step since the return went out once.
    w.window->cmdStopOnce_Click();
    const auto resumed = static_cast<std::uint64_t>(w.ui().lblCounter->text().toInt() - counted.toInt());
    QVERIFY(resumed >= 3);
    QVERIFY(Spin([&] { return back->Counters().requests == resumed; }));
}

QTEST_MAIN(DeviceTest)
#include "device_test.moc"
