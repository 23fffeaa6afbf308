// The fake must behave like the real port where the link relies on it.

#include "fake_serial_port.h"

#include <QSignalSpy>
#include <QtTest>

using namespace zt;

namespace {

// fromHex skips the spaces, so they only group the bytes: 8 in the request, 11 in the reply.
const QByteArray kRequest = QByteArray::fromHex("010300000003 05CB");
const QByteArray kReply = QByteArray::fromHex("010306 09E6 1770 2710 3669");

}  // namespace

// Qt Test runs each private slot as a test of its own, and each builds a fresh port, so no port
// state passes between them.
class FakeSerialPortTest : public QObject {
    Q_OBJECT

private slots:
    // The log gets one entry per call, repeated settings included. Output is logged as spaced hex,
    // while WrittenData keeps the raw bytes.
    void recordsEveryCallInOrder()
    {
        FakeSerialPort port;
        port.SetCommPort(3);
        port.SetSettings("9600,N,8,1");
        port.SetPortOpen(true);
        port.ClearInput();
        port.SetInputLen(0);
        port.SetInputMode(1);
        port.SetRThreshold(0);
        port.SetRThreshold(11);
        port.Output(kRequest);
        port.Input();
        port.ClearOutput();
        port.SetSThreshold(0);
        port.SetPortOpen(false);
        QCOMPARE(port.Calls(),
                 (QStringList{"CommPort=3", "Settings=9600,N,8,1", "Open", "ClearInput", "InputLen=0", "InputMode=1",
                              "RThreshold=0", "RThreshold=11", "Output=01 03 00 00 00 03 05 CB",
                              "Input=", "ClearOutput", "SThreshold=0", "Close"}));
        QCOMPARE(port.WrittenData(), QList<QByteArray>{kRequest});
    }

    // Queries stay out of the log until RecordReads(true), so the first PortOpen() leaves no
    // trace. Input is logged without it, as the test above shows.
    void recordsReadsOnlyWhenAsked()
    {
        FakeSerialPort port;
        port.PortOpen();
        QVERIFY(port.Calls().isEmpty());
        port.RecordReads(true);
        port.PortOpen();
        port.CommPort();
        port.CommEvent();
        QCOMPARE(port.Calls(), (QStringList{"PortOpen?", "CommPort?", "CommEvent?"}));
    }

    void thresholdRaisesReceiveEventAndReadDrains()
    {
        FakeSerialPort port;
        port.SetPortOpen(true);
        QList<int> codes;
        QList<QByteArray> reads;
        connect(&port, &SerialPort::OnComm, this, [&] {
            codes << port.CommEvent();
            reads << port.Input();
        });
        port.SetRThreshold(7);
        port.SimulateReceivedData(kReply.left(6));
        QVERIFY(codes.isEmpty());
        QCOMPARE(port.InBufferCount(), 6);
        // Five more bytes bring the buffer from 6 to 11, past the threshold of 7. That raises a
        // single event, during this call, and the handler's Input takes all eleven.
        port.SimulateReceivedData(kReply.mid(6));
        QCOMPARE(codes, QList<int>{kEvReceive});
        QCOMPARE(reads, QList<QByteArray>{kReply});
        QCOMPARE(port.InBufferCount(), 0);

        // Threshold 0 turns the event off but not the buffer: codes stays at one entry and the
        // bytes wait for Input.
        port.SetRThreshold(0);
        port.SimulateReceivedData(kReply);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(port.Input(), kReply);
        QCOMPARE(port.Input(), QByteArray());
    }

    void inputLenLimitsARead()
    {
        FakeSerialPort port;
        port.SetPortOpen(true);
        port.SimulateReceivedData(kReply);
        port.SetInputLen(4);
        QCOMPARE(port.Input(), kReply.left(4));
        // 0 lifts the limit, and the seven bytes that the first read left are still in the buffer.
        port.SetInputLen(0);
        QCOMPARE(port.Input(), kReply.mid(4));
    }

    void closedPortRefusesWritesAndReceivesNothing()
    {
        FakeSerialPort port;
        QSignalSpy spy(&port, &SerialPort::OnComm);
        // With a threshold of 1 a single accepted byte would raise an event, so the zero count
        // below shows that a closed port takes in nothing.
        port.SetRThreshold(1);
        port.Output(kRequest);
        port.SimulateReceivedData(kReply);
        QVERIFY(port.WrittenData().isEmpty());
        QCOMPARE(port.InBufferCount(), 0);
        QCOMPARE(spy.count(), 0);
        // The refused write is still logged, though it never reached WrittenData.
        QCOMPARE(port.Calls().last(), QStringLiteral("Output=01 03 00 00 00 03 05 CB"));

        port.SetPortOpen(true);
        port.SimulateReceivedData(kReply.left(3));
        port.SetPortOpen(false);  // closing drops what was waiting
        port.SetPortOpen(true);
        QCOMPARE(port.Input(), QByteArray());
    }

    void failingOpenKeepsThePortClosed()
    {
        FakeSerialPort port;
        port.SetOpenFails(true, "permission denied");
        port.SetPortOpen(true);
        QVERIFY(!port.PortOpen());
        QCOMPARE(port.LastOpenError(), QStringLiteral("permission denied"));
        // Only successful opens are counted: the two attempts in this test end at 1. A good open
        // also clears the last error.
        QCOMPARE(port.OpenCount(), 0);
        port.SetOpenFails(false);
        port.SetPortOpen(true);
        QVERIFY(port.PortOpen());
        QCOMPARE(port.LastOpenError(), QString());
        QCOMPARE(port.OpenCount(), 1);
    }

    void deviceLostClosesThePort()
    {
        FakeSerialPort port;
        port.SetPortOpen(true);
        QList<std::pair<int, bool>> seen;
        // The open state is sampled inside the handler because the order matters: on kEvDeviceLost
        // the port is already closed when listeners are called.
        connect(&port, &SerialPort::OnComm, this, [&] { seen << std::make_pair(port.CommEvent(), port.PortOpen()); });
        port.SimulateEvent(kEvFrame);
        port.SimulateEvent(kEvDeviceLost);
        QCOMPARE(seen, (QList<std::pair<int, bool>>{{kEvFrame, true}, {kEvDeviceLost, false}}));
    }

    void manualDeliveryHoldsEventsUntilAsked()
    {
        FakeSerialPort port;
        port.SetDelivery(FakeSerialPort::Delivery::kManual);
        port.SetPortOpen(true);
        port.SetRThreshold(1);
        QList<int> codes;
        // CommEvent is read as each event is delivered and gives that event's own code, not the
        // latest one raised.
        connect(&port, &SerialPort::OnComm, this, [&] { codes << port.CommEvent(); });
        port.SimulateReceivedData("a");
        port.SimulateEvent(kEvOverrun);
        QVERIFY(codes.isEmpty());
        QCOMPARE(port.PendingEvents(), 2);
        QCOMPARE(port.DeliverEvents(), 2);
        QCOMPARE(codes, (QList<int>{kEvReceive, kEvOverrun}));
        QCOMPARE(port.DeliverEvents(), 0);
    }

    void queuedDeliveryComesFromTheEventLoop()
    {
        FakeSerialPort port;
        port.SetDelivery(FakeSerialPort::Delivery::kQueued);
        port.SetPortOpen(true);
        port.SetRThreshold(2);
        QSignalSpy spy(&port, &SerialPort::OnComm);
        port.SimulateReceivedData("ab");
        // Nothing comes during the call itself. spy.wait then runs the event loop and returns once
        // the signal arrives, or false after 5000 ms.
        QCOMPARE(spy.count(), 0);
        QVERIFY(spy.wait(5000));
        QCOMPARE(port.CommEvent(), int(kEvReceive));
    }
};

// Gives the tests a core application, whose event loop queued delivery needs, without requiring a
// display.
QTEST_GUILESS_MAIN(FakeSerialPortTest)
#include "fake_serial_port_test.moc"
