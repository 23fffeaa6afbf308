// Why the port is closed shows in the window: in the tooltips of the port
// list (the field and the entry) and of the red indicator.
#include <QtTest>

#include "qt_serial_port.h"
#include "reply_check.h"
#include "requests.h"
#include "window_fixture.h"

using namespace zt;

namespace {

const QString kIndicatorTip = QStringLiteral("数据采集通讯状态指示");

QString EntryTip(WindowFixture& f, int port) { return f.ui().Combo1->itemData(port - 1, Qt::ToolTipRole).toString(); }

}  // namespace

class PortTroubleTest : public QObject {
    Q_OBJECT
private slots:
    void failedOpenIsShownUntilAnOpenSucceeds_data();
    void failedOpenIsShownUntilAnOpenSucceeds();
    void lostDeviceIsShownOnTheRedIndicator();
    void realAdapterNamesTheMissingDevice();
    void noPortPickedIsSaidBeneathTheMessage();
    void anotherPortsValuesAreGreyAndItsFailureForgotten();
};

void PortTroubleTest::failedOpenIsShownUntilAnOpenSucceeds_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("hint");  // what the tooltips must add to the reason
    QTest::newRow("missing device") << "no such device"
                                    << "";
    QTest::newRow("busy") << "busy (Permission error while locking the device)"
                          << "";
    QTest::newRow("no permission") << "permission denied (Permission denied)"
                                   << "dialout";
}

void PortTroubleTest::failedOpenIsShownUntilAnOpenSucceeds()
{
    QFETCH(QString, reason);
    QFETCH(QString, hint);
    const QByteArray file = "3,9600\r\n";
    WindowFixture f(&file);
    f.port->SetOpenFails(true, reason);
    f.window->FormLoad();

    const QString why = QStringLiteral("COM3: ") + reason;
    QVERIFY2(f.ui().Combo1->toolTip().startsWith(why), qPrintable(f.ui().Combo1->toolTip()));
    QVERIFY(f.ui().Combo1->toolTip().contains(hint));
    QVERIFY2(EntryTip(f, 3).contains(reason), qPrintable(EntryTip(f, 3)));
    QCOMPARE(EntryTip(f, 4), QString());
    // The light tells it at once, before anything is sent: not connected, with the reason.
    QCOMPARE(f.window->FrontIndicator(), Indicator::NotConnected);
    QVERIFY2(f.ui().imgNotConnected->toolTip().startsWith(kIndicatorTip + QLatin1Char('\n') + why),
             qPrintable(f.ui().imgNotConnected->toolTip()));

    // The send finds the port closed: the Part's message, and the reason on the red disc.
    f.window->comDoOnce_Click();
    QCOMPARE(f.sink.Heads(), QStringList{texts::kPortClosed});
    // Beneath it the real cause, in Chinese and in the tooltip's words.
    const QString box = f.sink.Texts().value(0);
    QVERIFY2(box.contains(texts::kReasonLead + ReasonInChinese(reason)), qPrintable(box));
    QVERIFY2(box.contains(why), qPrintable(box));
    QCOMPARE(f.window->FrontIndicator(), Indicator::NotConnected);
    const QString red = f.ui().imgNotConnected->toolTip();
    QVERIFY2(red.startsWith(kIndicatorTip + QLatin1Char('\n') + why), qPrintable(red));
    QVERIFY(red.contains(hint));
    QCOMPARE(f.ui().imgConnected->toolTip(), kIndicatorTip);

    // Another port fails too: each entry keeps its own reason.
    f.port->SetOpenFails(true, QStringLiteral("no such device"));
    f.ui().Combo1->setCurrentIndex(4);
    f.window->Combo1_Click();
    QVERIFY(f.ui().Combo1->toolTip().startsWith(QStringLiteral("COM5: no such device")));
    QVERIFY(EntryTip(f, 3).contains(reason));
    QVERIFY(EntryTip(f, 5).contains(QStringLiteral("no such device")));

    // Once the port opens, its reason is gone and the indicator says only what it always says.
    f.port->SetOpenFails(false);
    f.ui().Combo1->setCurrentIndex(2);
    f.window->Combo1_Click();
    QVERIFY(f.port->PortOpen());
    QCOMPARE(f.window->FrontIndicator(), Indicator::Connected);
    QCOMPARE(f.ui().Combo1->toolTip(), QString());
    QCOMPARE(EntryTip(f, 3), QString());
    QVERIFY(EntryTip(f, 5).contains(QStringLiteral("no such device")));
    QCOMPARE(f.ui().imgNotConnected->toolTip(), kIndicatorTip);
}

void PortTroubleTest::lostDeviceIsShownOnTheRedIndicator()
{
    auto f = WindowFixture::Started("2,9600\r\n");
    f->port->SimulateEvent(kEvDeviceLost);
    f->window->comDoOnce_Click();
    QCOMPARE(f->window->FrontIndicator(), Indicator::NotConnected);
    QCOMPARE(f->ui().imgNotConnected->toolTip(), kIndicatorTip + QStringLiteral("\nCOM2: the device went away"));

    f->window->Combo1_Click();  // picked again after the adapter is back
    QVERIFY(f->port->PortOpen());
    QCOMPARE(f->ui().imgNotConnected->toolTip(), kIndicatorTip);
}

void PortTroubleTest::realAdapterNamesTheMissingDevice()
{
    const QByteArray file = "1,9600\r\n";
    QTemporaryDir dir;
    QFile settings(dir.filePath(QStringLiteral("comm.set")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(file);
    settings.close();
    const QString missing = dir.filePath(QStringLiteral("ttyGONE"));
    RecordingSink sink;
    MainWindow window(std::make_unique<QtSerialPort>([&](int) { return missing; }), dir.path(), sink);
    window.FormLoad();

    QVERIFY(!window.link().Port().PortOpen());
    QVERIFY2(window.ui().Combo1->toolTip().startsWith(QStringLiteral("COM1: no such device")),
             qPrintable(window.ui().Combo1->toolTip()));
    QCOMPARE(window.FrontIndicator(), Indicator::NotConnected);
}

// Nothing saved and nothing picked: the box says so instead of blaming another program.
void PortTroubleTest::noPortPickedIsSaidBeneathTheMessage()
{
    WindowFixture f;
    f.window->FormLoad();
    f.window->comDoOnce_Click();
    QCOMPARE(f.sink.Texts(),
             QStringList{texts::kPortClosed + QStringLiteral("\n\n") + texts::kReasonLead + texts::kNoPortPicked});
}

// After a switch the boxes still hold the other sensor's values: grey until the open port's
// sensor replaces them; and the light no longer tells the other port's last failure.
void PortTroubleTest::anotherPortsValuesAreGreyAndItsFailureForgotten()
{
    auto f = WindowFixture::Started("2,9600\r\n");
    const Request read = BuildMeasurementRead("1", "3", "0", "3");
    const QByteArray bytes = QByteArray::fromHex("01030609E6177027103669");
    const SensorReply reply = ReadReply(read.frame.data(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()));
    QVERIFY(reply.ok());
    f->window->ShowReply(read, reply);
    QLineEdit* value = f->window->txtValue(0);
    QCOMPARE(value->text(), QStringLiteral("25.34"));
    const QColor fresh = value->palette().color(QPalette::Text);
    f->window->ShowReplyProblem(QStringLiteral("exception 04: slave device failure"));
    QVERIFY(f->ui().imgConnected->toolTip().contains(QStringLiteral("exception 04")));

    f->ui().Combo1->setCurrentIndex(2);
    f->window->Combo1_Click();
    QCOMPARE(value->text(), QStringLiteral("25.34"));
    QVERIFY(value->palette().color(QPalette::Text) != fresh);
    QCOMPARE(f->ui().imgConnected->toolTip(), kIndicatorTip);
    QCOMPARE(f->ui().txtState->toolTip(), QString());

    f->window->ShowReply(read, reply);
    QCOMPARE(value->palette().color(QPalette::Text), fresh);
}

QTEST_MAIN(PortTroubleTest)
#include "port_trouble_test.moc"
