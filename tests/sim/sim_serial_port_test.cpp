// The in-process simulated port behind the SerialPort interface: each kind of
// request and its reply, the receive threshold, the time a reply takes at the
// baud rate, and the port's open/closed behaviour. Everything runs on the event
// loop, as in the window.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "sim_serial_port.h"

using namespace zt;

namespace {

SimOptions Fixed()
{
    SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.offsets = {0, 0xFF6A, 0x0032};
    o.seed = 7;
    return o;
}

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QString Text(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

// An open port on the sensor's number at `baud`, armed like after OpenOnComm.
std::unique_ptr<SimSerialPort> Opened(int baud = 9600, const SimOptions& options = Fixed())
{
    auto port = std::make_unique<SimSerialPort>(options, 1);
    port->SetCommPort(1);
    port->SetSettings(QStringLiteral("%1,N,8,1").arg(baud));
    port->SetPortOpen(true);
    port->SetRThreshold(1);
    return port;
}

// Sends a request armed at `threshold` and waits for the first receive event.
bool SendAndAwait(SimSerialPort& port, const QByteArray& request, int threshold, QSignalSpy& spy)
{
    port.ClearInput();
    port.SetRThreshold(threshold);
    port.Output(request);
    return spy.wait(2000);
}

double ByteTimeMs(int baud) { return 10000.0 / baud; }

}  // namespace

class SimSerialPortTest : public QObject {
    Q_OBJECT
private slots:
    void eachRequestKind_data();
    void eachRequestKind();
    void thresholdAboveTheReplyRaisesNothing();
    void thresholdOneRaisesAnEventPerArrival();
    void readReturnsAllWaitingBeyondTheThreshold();
    void replyTakesTheLineTimeAtTheBaudRate_data();
    void replyTakesTheLineTimeAtTheBaudRate();
    void eventsComeFromTheEventLoopOnly();
    void onlyTheSensorsPortOpens();
    void closedPortSendsAndReceivesNothing();
    void closingLosesWhatWasOnTheLine();
    void inputLenLimitsARead();
};

void SimSerialPortTest::eachRequestKind_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QByteArray>("reply");
    // The six kinds the window sends, with the thresholds it arms for them.
    QTest::newRow("010300000003 measurement")
        << Hex("01 03 00 00 00 03 05 CB") << 11 << Hex("01 03 06 09 E6 17 70 27 10 36 69");
    QTest::newRow("010300070003 all offsets")
        << Hex("01 03 00 07 00 03 B4 0A") << 11 << Hex("01 03 06 00 00 FF 6A 00 32 B0 A8");
    QTest::newRow("010300080001 one offset") << Hex("01 03 00 08 00 01 05 C8") << 7 << Hex("01 03 02 FF 6A 79 9B");
    QTest::newRow("01060A070096 offset write") << Hex("01 06 0A 07 00 96 BB BD") << 6 << Hex("01 06 0A 07 00 96 BB BD");
    QTest::newRow("FA2502000001 address read") << Hex("FA 25 02 00 00 01 99 FE") << 6 << Hex("FA 25 01 01 E1 67");
    QTest::newRow("01060B000005 address change")
        << Hex("01 06 0B 00 00 05 4B ED") << 8 << Hex("01 06 0B 00 00 05 4B ED");
}

void SimSerialPortTest::eachRequestKind()
{
    QFETCH(QByteArray, request);
    QFETCH(int, threshold);
    QFETCH(QByteArray, reply);
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QVERIFY(SendAndAwait(*port, request, threshold, spy));
    QCOMPARE(port->CommEvent(), int(kEvReceive));
    // The rest of the reply is still on the line (a write's echo armed at 6): it is awaited, on a
    // loaded machine longer than its line time, and then nothing more may come.
    QByteArray got = port->Input();
    QElapsedTimer clock;
    clock.start();
    while (got.size() < reply.size() && clock.elapsed() < 2000) {
        QTest::qWait(5);
        got += port->Input();
    }
    QTest::qWait(20);
    got += port->Input();
    QCOMPARE(Text(got), Text(reply));
}

void SimSerialPortTest::thresholdAboveTheReplyRaisesNothing()
{
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QVERIFY(!SendAndAwait(*port, Hex("01 03 00 00 00 03 05 CB"), 12, spy));
    QCOMPARE(port->InBufferCount(), 11);
    // The bytes wait: a lower threshold raises nothing until more arrive.
    port->SetRThreshold(1);
    QVERIFY(!spy.wait(50));
}

void SimSerialPortTest::thresholdOneRaisesAnEventPerArrival()
{
    auto port = Opened(300);  // 33 ms a byte: the bytes arrive on turns of the loop of their own
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QByteArray got;
    int emptyReads = 0;
    connect(port.get(), &SerialPort::OnComm, [&] {
        const QByteArray in = port->Input();
        emptyReads += in.isEmpty();
        got += in;
    });
    port->Output(Hex("FA 25 02 00 00 01 99 FE"));
    QVERIFY(QTest::qWaitFor([&] { return got.size() == 6; }, 5000));
    QCOMPARE(Text(got), Text(Hex("FA 25 01 01 E1 67")));
    // Each event brings at least one new byte; a stalled loop may bunch them, never repeat one.
    QCOMPARE(emptyReads, 0);
    QVERIFY(spy.count() >= 1 && spy.count() <= 6);
    qInfo("6 bytes at 300 baud in %d receive events", int(spy.count()));
}

void SimSerialPortTest::readReturnsAllWaitingBeyondTheThreshold()
{
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QList<int> waitingAtEvent;
    connect(port.get(), &SerialPort::OnComm, [&] { waitingAtEvent << port->InBufferCount(); });
    QVERIFY(SendAndAwait(*port, Hex("01 03 00 00 00 03 05 CB"), 7, spy));
    QVERIFY(waitingAtEvent.first() >= 7);
    QVERIFY(QTest::qWaitFor([&] { return port->InBufferCount() == 11; }, 1000));
    QCOMPARE(Text(port->Input()), QStringLiteral("01 03 06 09 E6 17 70 27 10 36 69"));
}

void SimSerialPortTest::replyTakesTheLineTimeAtTheBaudRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::newRow("4800") << 4800;
    QTest::newRow("9600") << 9600;
    QTest::newRow("19200") << 19200;
}

void SimSerialPortTest::replyTakesTheLineTimeAtTheBaudRate()
{
    QFETCH(int, baud);
    auto port = Opened(baud);
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SendAndAwait(*port, Hex("01 03 00 00 00 03 05 CB"), 11, spy));
    const double elapsedMs = clock.nsecsElapsed() / 1e6;
    // 8 request bytes out, the 5 ms turnaround, 11 reply bytes back: never sooner.
    const double lineMs = 19 * ByteTimeMs(baud) + 5;
    QVERIFY2(elapsedMs >= lineMs, qPrintable(QStringLiteral("%1 ms, the line needs %2 ms").arg(elapsedMs).arg(lineMs)));
    qInfo("%d baud: reply complete after %.1f ms (line time %.1f ms)", baud, elapsedMs, lineMs);
}

void SimSerialPortTest::eventsComeFromTheEventLoopOnly()
{
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    port->Output(Hex("01 03 00 00 00 03 05 CB"));
    // Even when the reply is long overdue, no call of the interface raises it.
    QTest::qSleep(50);
    port->SetRThreshold(1);
    QVERIFY(port->PortOpen());
    QCOMPARE(port->Input(), QByteArray());
    port->SetInputLen(0);
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(1000));
}

void SimSerialPortTest::onlyTheSensorsPortOpens()
{
    SimSerialPort port(Fixed(), 3);
    port.SetCommPort(2);
    port.SetPortOpen(true);
    QVERIFY(!port.PortOpen());
    QVERIFY(port.LastOpenError().contains(QStringLiteral("COM3")));
    port.SetCommPort(17);  // outside the list: the number in effect stays
    QCOMPARE(port.CommPort(), std::int16_t(2));
    port.SetCommPort(3);
    port.SetPortOpen(true);
    QVERIFY(port.PortOpen());
    QCOMPARE(port.LastOpenError(), QString());
}

void SimSerialPortTest::closedPortSendsAndReceivesNothing()
{
    SimSerialPort port(Fixed(), 1);
    QSignalSpy spy(&port, &SerialPort::OnComm);
    port.SetRThreshold(1);
    port.Output(Hex("01 03 00 00 00 03 05 CB"));
    QVERIFY(!spy.wait(100));
    QCOMPARE(port.Sensor().Counters().requests, 0u);
    QCOMPARE(port.Input(), QByteArray());
}

void SimSerialPortTest::closingLosesWhatWasOnTheLine()
{
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    port->Output(Hex("01 03 00 00 00 03 05 CB"));
    QVERIFY(spy.wait(1000));  // the first reply byte
    port->SetPortOpen(false);
    port->SetPortOpen(true);
    QVERIFY(!spy.wait(100));
    QCOMPARE(port->InBufferCount(), 0);
    // The line is usable again at once.
    QVERIFY(SendAndAwait(*port, Hex("01 03 00 00 00 03 05 CB"), 11, spy));
}

void SimSerialPortTest::inputLenLimitsARead()
{
    auto port = Opened();
    QSignalSpy spy(port.get(), &SerialPort::OnComm);
    QVERIFY(SendAndAwait(*port, Hex("01 03 00 00 00 03 05 CB"), 11, spy));
    port->SetInputLen(3);
    QCOMPARE(Text(port->Input()), QStringLiteral("01 03 06"));
    port->SetInputLen(0);
    QCOMPARE(Text(port->Input()), QStringLiteral("09 E6 17 70 27 10 36 69"));
}

QTEST_MAIN(SimSerialPortTest)
#include "sim_serial_port_test.moc"
