// The operator's whole tour through the window on the in-process simulated
// sensor, as --demo runs it: start-up, a single and a cyclic measurement, the
// offsets, the device address, a port without the sensor, and saving the settings.
#include <QtTest>
#include <memory>

#include "sim_serial_port.h"
#include "live_window.h"

using namespace zt;

namespace {

// The window on the in-process simulated sensor, as --demo runs it.
struct DemoWindow : LiveWindow {
    explicit DemoWindow(const QByteArray& commSet)
    {
        SimOptions options;
        options.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        Start(std::make_unique<SimSerialPort>(options, 1), commSet);
    }

    SimSerialPort& Port() { return static_cast<SimSerialPort&>(window->link().Port()); }
    const SimCounters& Sensor() { return Port().Sensor().Counters(); }

    bool ClickAndAwaitExchange(QPushButton* button)
    {
        return AwaitExchange([button] { QTest::mouseClick(button, Qt::LeftButton); });
    }

    void PickPort(int index)
    {
        ui().Combo1->setCurrentIndex(index);
        emit ui().Combo1->activated(index);
    }
};

}  // namespace

class DemoTourTest : public QObject {
    Q_OBJECT
private slots:
    void wholeTour();
};

void DemoTourTest::wholeTour()
{
    DemoWindow d("1,9600\r\n");
    QVERIFY(d.Port().PortOpen());
    QCOMPARE(d.ui().Combo1->currentText(), QStringLiteral("COM1"));
    QCOMPARE(d.ui().txtStationID->text(), QStringLiteral("1"));

    // A single measurement, end to end.
    QVERIFY(d.ClickAndAwaitExchange(d.ui().comDoOnce));
    QCOMPARE(d.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 03 05 CB "));
    QCOMPARE(d.ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69"));
    QCOMPARE(d.window->txtValue(0)->text(), QStringLiteral("25.34"));
    QCOMPARE(d.window->txtValue(1)->text(), QStringLiteral("60.00"));
    QCOMPARE(d.window->txtValue(2)->text(), QStringLiteral("100.00"));
    QCOMPARE(d.window->FrontIndicator(), Indicator::Connected);

    // The cyclic query loses no reply.
    d.ui().txtTimerSet->setText(QStringLiteral("100"));
    QTest::mouseClick(d.ui().cmdOneM, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return d.ui().lblCounter->text().toInt() >= 10; }, 10000));
    QTest::mouseClick(d.ui().cmdStopOnce, Qt::LeftButton);
    const int sent = d.ui().lblCounter->text().toInt();
    // The cyclic start sets both counters to 1, so each tick's reply keeps them
    // level; the last reply may still be on its way.
    QVERIFY(QTest::qWaitFor([&] { return d.ui().lblErrCounter->text().toInt() == sent; }, 5000));
    QCOMPARE(d.Sensor().replies, std::uint64_t(1 + (sent - 1)));  // the single one, then one per tick

    // Offsets: one written and read back, then all three.
    const struct {
        const char* written;
        const char* readBack;
    } offsets[] = {{"1.5", "1.50"}, {"-1", "-1.00"}};
    for (const auto& c : offsets) {
        d.window->txtsetValue(0)->setText(c.written);
        QVERIFY(d.ClickAndAwaitExchange(d.window->cmdSet(0)));
        d.window->txtsetValue(0)->setText(QStringLiteral("?"));
        QVERIFY(d.ClickAndAwaitExchange(d.window->cmdREADS(0)));
        QCOMPARE(d.window->txtsetValue(0)->text(), QString(c.readBack));
    }
    d.window->txtsetValue(2)->setText(QStringLiteral("0.5"));
    QVERIFY(d.ClickAndAwaitExchange(d.window->cmdSet(2)));
    QVERIFY(d.ClickAndAwaitExchange(d.ui().cmdReadRef));
    QCOMPARE(d.window->txtsetValue(0)->text(), QStringLiteral("-1.00"));
    QCOMPARE(d.window->txtsetValue(1)->text(), QStringLiteral("0.00"));
    QCOMPARE(d.window->txtsetValue(2)->text(), QStringLiteral("0.50"));

    // The address: read, changed, and used by the next measurement.
    QVERIFY(d.ClickAndAwaitExchange(d.ui().cmdReadAdd));
    QCOMPARE(d.window->txtSetID(0)->text(), QStringLiteral("1"));
    d.ui().txtSetID_1->setText(QStringLiteral("5"));
    QVERIFY(d.ClickAndAwaitExchange(d.ui().cmdChangeID));
    QCOMPARE(d.Port().Sensor().Station(), 5);
    // The stations then say whether the address moved.
    QVERIFY(QTest::qWaitFor([&] { return !d.sink.shown.isEmpty() && !d.window->link().LineBusy(); }, 10000));
    QCOMPARE(d.sink.Texts(), QStringList{QStringLiteral("地址已由 1 改为 5：站号 5 有应答，站号 1 已无应答")});
    d.sink.shown.clear();
    QVERIFY(d.ClickAndAwaitExchange(d.ui().cmdReadAdd));
    QCOMPARE(d.ui().txtStationID->text(), QStringLiteral("5"));
    QVERIFY(d.ClickAndAwaitExchange(d.ui().comDoOnce));
    QCOMPARE(d.ui().txtCommand->text(), QStringLiteral("05 03 00 00 00 03 04 4F "));
    // The sensor applies the offsets written above: -1.00 on the temperature, +0.50 on the pressure.
    QCOMPARE(d.window->txtValue(0)->text(), QStringLiteral("24.34"));
    QCOMPARE(d.window->txtValue(2)->text(), QStringLiteral("100.50"));
    QVERIFY(d.sink.shown.isEmpty());

    // A port without the sensor stays closed, and the next read says so.
    d.PickPort(1);
    QVERIFY(!d.Port().PortOpen());
    QTest::mouseClick(d.ui().comDoOnce, Qt::LeftButton);
    QCOMPARE(d.sink.Heads(), QStringList{texts::kPortClosed});
    QCOMPARE(d.window->FrontIndicator(), Indicator::NotConnected);
    d.sink.shown.clear();

    // Back on the sensor's port at a new rate, saved for the next start.
    d.ui().Combo1->setCurrentIndex(0);
    d.ui().Combo2->setCurrentIndex(d.ui().Combo2->findText(QStringLiteral("19200")));
    QTest::mouseClick(d.ui().cmdCom, Qt::LeftButton);
    QCOMPARE(d.sink.Texts(), QStringList{texts::kSaved});
    QCOMPARE(d.CommSet(), QByteArray("1,19200\r\n"));
    QVERIFY(d.Port().PortOpen());
    QCOMPARE(d.Port().Sensor().Baud(), 19200);
    QVERIFY(d.ClickAndAwaitExchange(d.ui().comDoOnce));
    // 24.34, 60.00, 100.50: the offsets still applied.
    QCOMPARE(d.ui().txtState->toPlainText(), QStringLiteral(" 05 03 06 09 82 17 70 27 42 F4 9C"));
}

QTEST_MAIN(DemoTourTest)
#include "demo_tour_test.moc"
