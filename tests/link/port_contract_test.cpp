// The one contract of the port interface, run against every implementation: the recording fake
// (in its queued delivery, the one that stands in for a real port), the Qt serial port on a
// real pseudo-terminal, TCP to a peer on 127.0.0.1, and the demo's in-process sensor. Each
// far end sends the same 11-byte reply; the link relies on what follows holding for all.

#include "fake_serial_port.h"
#include "pty_pair.h"
#include "qt_serial_port.h"
#include "serial_port.h"
#include "sim_serial_port.h"
#include "tcp_port.h"

#include <QCoreApplication>
#include <QPointer>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace zt;

namespace {

const QByteArray kReply = QByteArray::fromHex("01030609E61770271036 69");
const QByteArray kRequest = QByteArray::fromHex("010300000003 05CB");

// Long enough for any of the far ends to pass bytes many times over; used only to show that
// nothing more happens, never to wait for something that should.
constexpr int kQuietMs = 200;

// The far end of one implementation: it sends the reply, vanishes and comes back.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    virtual SerialPort& Port() = 0;
    // False (with why) when the machine cannot give this far end.
    virtual bool Ready(QString* why) = 0;
    // Sends the reply in pieces, as a line splits it; the port has written the request.
    virtual void SendReply() = 0;
    virtual void Vanish() = 0;
    virtual void Return() = 0;
};

class FakeEnd : public FarEnd {
public:
    FakeEnd() { port_.SetDelivery(FakeSerialPort::Delivery::kQueued); }
    SerialPort& Port() override { return port_; }
    bool Ready(QString*) override { return true; }
    void SendReply() override
    {
        port_.SimulateReceivedData(kReply.left(5));
        QCoreApplication::processEvents();
        port_.SimulateReceivedData(kReply.mid(5));
    }
    void Vanish() override { port_.SimulateEvent(kEvDeviceLost); }
    void Return() override {}

private:
    FakeSerialPort port_;
};

class PtyEnd : public FarEnd {
public:
    PtyEnd() : port_([this](int) { return pty_ ? pty_->SlavePath() : QString(); }) {}
    SerialPort& Port() override { return port_; }
    bool Ready(QString* why) override
    {
        pty_ = std::make_unique<PtyPair>();
        return pty_->Open(why);
    }
    void SendReply() override
    {
        pty_->Write(kReply.left(5));
        QCoreApplication::processEvents();
        pty_->Write(kReply.mid(5));
    }
    void Vanish() override { pty_->CloseMaster(); }
    void Return() override
    {
        QString why;
        Ready(&why);
    }

private:
    std::unique_ptr<PtyPair> pty_;
    QtSerialPort port_;
};

class TcpEnd : public FarEnd {
public:
    TcpEnd() : port_([this](int) { return QStringLiteral("tcp://127.0.0.1:%1").arg(server_.serverPort()); })
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                peer_ = s;
        });
    }
    SerialPort& Port() override { return port_; }
    bool Ready(QString* why) override
    {
        if (server_.listen(QHostAddress::LocalHost, 0))
            return true;
        *why = server_.errorString();
        return false;
    }
    void AwaitPeer()
    {
        QDeadlineTimer deadline(5000);
        while (!peer_ && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        QVERIFY(peer_);
    }
    void SendReply() override
    {
        AwaitPeer();
        peer_->write(kReply.left(5));
        peer_->flush();
        QCoreApplication::processEvents();
        peer_->write(kReply.mid(5));
        peer_->flush();
    }
    void Vanish() override
    {
        AwaitPeer();
        if (peer_)
            peer_->disconnectFromHost();
        peer_ = nullptr;
    }
    void Return() override {}

private:
    QTcpServer server_;
    QPointer<QTcpSocket> peer_;
    TcpPort port_;
};

class DemoEnd : public FarEnd {
public:
    DemoEnd() : port_(Options(), 1) {}
    SerialPort& Port() override { return port_; }
    bool Ready(QString*) override { return true; }
    // The sensor answers the request, byte by byte at the line's rate.
    void SendReply() override {}
    void Vanish() override { port_.SetPlugged(false); }
    void Return() override { port_.SetPlugged(true); }

private:
    // The values the other far ends send.
    static SimOptions Options()
    {
        SimOptions o;
        o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        return o;
    }
    SimSerialPort port_;
};

std::unique_ptr<FarEnd> Make(const QString& kind)
{
    if (kind == "fake")
        return std::make_unique<FakeEnd>();
    if (kind == "qt serial port")
        return std::make_unique<PtyEnd>();
    if (kind == "tcp")
        return std::make_unique<TcpEnd>();
    return std::make_unique<DemoEnd>();
}

// Every event the port raises, and whether one came inside a call of ours.
struct Events {
    explicit Events(SerialPort& port) : port_(port)
    {
        QObject::connect(&port, &SerialPort::OnComm, &port, [this] {
            codes << port_.CommEvent();
            if (inCall)
                insideACall = true;
        });
    }
    // Runs the event loop until `code` has come `count` times (at most 5 s, a hang guard).
    bool WaitFor(int code, int count = 1)
    {
        QDeadlineTimer deadline(5000);
        while (codes.count(code) < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return codes.count(code) >= count;
    }
    void Quiet()
    {
        QDeadlineTimer deadline(kQuietMs);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Runs `call` on the port as the link does, noting any event raised inside it.
    template <typename F>
    void Call(F call)
    {
        inCall = true;
        call();
        inCall = false;
    }

    SerialPort& port_;
    QList<int> codes;
    bool inCall = false;
    bool insideACall = false;
};

bool OpenAt9600(SerialPort& port)
{
    port.SetCommPort(1);
    port.SetSettings(QStringLiteral("9600,N,8,1"));
    port.SetPortOpen(true);
    return port.PortOpen();
}

}  // namespace

class PortContractTest : public QObject {
    Q_OBJECT
private slots:
    void thresholdRaisesOneEventForTheWholeReply_data() { Kinds(); }
    void thresholdRaisesOneEventForTheWholeReply();
    void eventsComeFromTheEventLoopOnly_data() { Kinds(); }
    void eventsComeFromTheEventLoopOnly();
    void aDeviceThatVanishesIsLostOnceAndReopens_data() { Kinds(); }
    void aDeviceThatVanishesIsLostOnceAndReopens();

private:
    static void Kinds()
    {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"fake", "qt serial port", "tcp", "demo"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
};

#define FAR_END(end)                                                  \
    QFETCH(QString, kind);                                            \
    const std::unique_ptr<FarEnd> end = Make(kind);                   \
    do {                                                              \
        QString why_;                                                 \
        if (!end->Ready(&why_))                                       \
            QSKIP(qPrintable("no far end of " + kind + ": " + why_)); \
    } while (false)

void PortContractTest::thresholdRaisesOneEventForTheWholeReply()
{
    FAR_END(end);
    SerialPort& port = end->Port();
    Events events(port);
    QVERIFY(OpenAt9600(port));
    port.SetRThreshold(11);
    port.Output(kRequest);
    end->SendReply();
    QVERIFY(events.WaitFor(kEvReceive));
    QCOMPARE(port.Input(), kReply);
    events.Quiet();
    QCOMPARE(events.codes, QList<int>{kEvReceive});
}

void PortContractTest::eventsComeFromTheEventLoopOnly()
{
    FAR_END(end);
    SerialPort& port = end->Port();
    Events events(port);
    QVERIFY(OpenAt9600(port));
    // Above the reply: nothing is raised while it comes in, and a threshold set while the bytes
    // wait raises nothing by itself either (the Qt serial port on Linux may, for bytes its
    // driver still held); every call meanwhile returns without an event inside it.
    events.Call([&] { port.SetRThreshold(20); });
    events.Call([&] { port.Output(kRequest); });
    end->SendReply();
    events.Quiet();
    QCOMPARE(events.codes, QList<int>{});
    QByteArray got;
    events.Call([&] { got = port.Input(); });
    QCOMPARE(got, kReply);
    // The next reply raises its event from the loop, whatever the calls around it.
    events.Call([&] { port.SetRThreshold(11); });
    events.Call([&] { port.Output(kRequest); });
    end->SendReply();
    QVERIFY(events.WaitFor(kEvReceive));
    events.Call([&] { got = port.Input(); });
    QCOMPARE(got, kReply);
    QVERIFY(!events.insideACall);
}

void PortContractTest::aDeviceThatVanishesIsLostOnceAndReopens()
{
    FAR_END(end);
    SerialPort& port = end->Port();
    Events events(port);
    QVERIFY(OpenAt9600(port));
    port.SetRThreshold(1);
    end->Vanish();
    QVERIFY(events.WaitFor(kEvDeviceLost));
    QVERIFY(!port.PortOpen());
    events.Quiet();
    QCOMPARE(events.codes.count(kEvDeviceLost), 1);

    // Back again: opened anew, it carries a reply as before.
    end->Return();
    events.codes.clear();
    QVERIFY(OpenAt9600(port));
    port.SetRThreshold(11);
    port.Output(kRequest);
    end->SendReply();
    QVERIFY(events.WaitFor(kEvReceive));
    QCOMPARE(port.Input(), kReply);
}

QTEST_GUILESS_MAIN(PortContractTest)
#include "port_contract_test.moc"
