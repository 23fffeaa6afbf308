// The window on the network: a pymodbus server in both forms (RTU over TCP and Modbus
// TCP), our simulator's --listen for the address query, and peers on 127.0.0.1 that
// misbehave on purpose.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "live_window.h"
#include "net_sim.h"

using namespace zt;

namespace {

// The receive box after a measurement of 25.34, 60.00, 100.00 at station 1: for Modbus TCP
// the frame the gateway's reply carries, with the CRC the adapter computed.
const QString kMeasured = QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69");

// Clicks and runs the event loop until the exchange is over and the line is free.
bool ClickAndAwait(LiveWindow& w, QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    return Spin([&] { return !w.window->link().LineBusy(); }, 5000);
}

// A peer that takes one request and misbehaves: never answers, answers half and hangs up, or
// answers a Modbus TCP request with another transaction id.
class BadPeer : public QObject {
public:
    enum Kind { Silent, HalfThenClose, OtherTransaction };
    BadPeer(Kind kind, bool mbap) : kind_(kind), mbap_(mbap)
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    QString Endpoint() const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(mbap_ ? "modbus-tcp" : "tcp").arg(server_.serverPort());
    }

private:
    void Answer(QTcpSocket* s)
    {
        const QByteArray request = s->readAll();
        switch (kind_) {
        case Silent:
            return;
        case HalfThenClose:
            s->write(mbap_ ? request.left(2) + QByteArray::fromHex("00 00 00 09 01 03 06")
                           : QByteArray::fromHex("01 03 06 09 E6"));
            s->disconnectFromHost();
            return;
        case OtherTransaction: {
            QByteArray reply = request.left(2) + QByteArray::fromHex("00 00 00 09 01 03 06 09 E6 17 70 27 10");
            reply[1] = char(reply[1] + 1);
            s->write(reply);
            return;
        }
        }
    }

    QTcpServer server_;
    Kind kind_;
    bool mbap_;
};

// A free port that nobody listens on: taken, then given back.
quint16 PortNobodyListensOn()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

class NetworkTest : public QObject {
    Q_OBJECT
private slots:
    void tourAgainstPymodbus_data();
    void tourAgainstPymodbus();
    void addressQueryAgainstTheSimulator_data();
    void addressQueryAgainstTheSimulator();
    void twoWindowsOnOneSimulator();
    void faults_data();
    void faults();
    void nobodyListening();
    void silentPeerPace();
};

void NetworkTest::tourAgainstPymodbus_data()
{
    QTest::addColumn<QString>("framer");
    QTest::addColumn<QString>("scheme");
    QTest::newRow("RTU over TCP") << "tcp:rtu"
                                  << "tcp";
    QTest::newRow("Modbus TCP") << "tcp:socket"
                                << "modbus-tcp";
}

void NetworkTest::tourAgainstPymodbus()
{
    QFETCH(QString, framer);
    QFETCH(QString, scheme);
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ZT_PYMODBUS_PEER), QStringLiteral("--serve"), framer});
    QVERIFY2(peer.waitForReadyRead(20000), "the pymodbus peer did not start");
    const QList<QByteArray> ready = peer.readLine().trimmed().split(' ');
    QCOMPARE(ready.value(0), QByteArray("READY"));
    const QString endpoint = QStringLiteral("%1://127.0.0.1:%2").arg(scheme, QString::fromLatin1(ready.value(1)));

    LiveWindow w(endpoint);
    QVERIFY(w.window->link().Port().PortOpen());
    QCOMPARE(w.ui().Combo1->itemData(0, Qt::ToolTipRole).toString(), endpoint);

    QVERIFY(ClickAndAwait(w, w.ui().comDoOnce));
    QCOMPARE(w.ui().txtState->toPlainText(), kMeasured);
    QCOMPARE(w.Values(), QStringLiteral("25.34 60.00 100.00"));

    QVERIFY(ClickAndAwait(w, w.ui().cmdReadRef));
    QCOMPARE(w.window->txtsetValue(1)->text(), QStringLiteral("-1.50"));
    QCOMPARE(w.window->txtsetValue(2)->text(), QStringLiteral("0.50"));
    w.window->txtsetValue(0)->setText(QStringLiteral("1.5"));
    QVERIFY(ClickAndAwait(w, w.window->cmdSet(0)));
    w.window->txtsetValue(0)->clear();
    QVERIFY(ClickAndAwait(w, w.window->cmdREADS(0)));
    QCOMPARE(w.window->txtsetValue(0)->text(), QStringLiteral("1.50"));

    // The peer echoes the address change, but its station stays 1: the echo's trace says the
    // write was taken, the stations asked after it that the address did not move.
    w.ui().txtSetID_1->setText(QStringLiteral("5"));
    QVERIFY(ClickAndAwait(w, w.ui().cmdChangeID));
    QVERIFY2(w.ui().txtSetID_1->toolTip().endsWith(QStringLiteral("读回 5")), qPrintable(w.ui().txtSetID_1->toolTip()));
    QVERIFY(QTest::qWaitFor([&] { return !w.sink.shown.isEmpty() && !w.window->link().LineBusy(); }, 10000));
    QCOMPARE(w.sink.Texts(), QStringList{QStringLiteral("地址修改未确认：改后站号 5 无应答，站号 1 仍有应答")});
    peer.kill();
    peer.waitForFinished();
}

void NetworkTest::addressQueryAgainstTheSimulator_data()
{
    QTest::addColumn<bool>("mbap");
    QTest::newRow("RTU over TCP") << false;
    QTest::newRow("Modbus TCP") << true;
}

void NetworkTest::addressQueryAgainstTheSimulator()
{
    QFETCH(bool, mbap);
    SimOptions options;
    options.listen_host = "127.0.0.1";
    options.mbap = mbap;
    options.line_emulation = false;
    NetSim sim(options);
    std::string error;
    QVERIFY2(sim.Start(&error), error.c_str());

    LiveWindow w(QString::fromStdString(sim.Endpoint()));
    QVERIFY(ClickAndAwait(w, w.ui().cmdReadAdd));
    QCOMPARE(w.ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(w.window->txtSetID(0)->text(), QStringLiteral("1"));
    w.ui().txtSetID_1->setText(QStringLiteral("5"));
    QVERIFY(ClickAndAwait(w, w.ui().cmdChangeID));
    QCOMPARE(sim.Station(), 5);
    QVERIFY(ClickAndAwait(w, w.ui().cmdReadAdd));
    QCOMPARE(w.ui().txtStationID->text(), QStringLiteral("5"));
}

// Two connections at once, as two operators on one gateway: each request answered, each reply
// on its own connection.
void NetworkTest::twoWindowsOnOneSimulator()
{
    SimOptions options;
    options.listen_host = "127.0.0.1";
    options.mbap = true;
    options.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    NetSim sim(options);
    std::string error;
    QVERIFY2(sim.Start(&error), error.c_str());
    LiveWindow a(QString::fromStdString(sim.Endpoint()));
    LiveWindow b(QString::fromStdString(sim.Endpoint()));
    for (int round = 0; round < 3; ++round) {
        QTest::mouseClick(a.ui().comDoOnce, Qt::LeftButton);
        QTest::mouseClick(b.ui().cmdReadRef, Qt::LeftButton);
        QVERIFY(Spin([&] { return !a.window->link().LineBusy() && !b.window->link().LineBusy(); }));
        QCOMPARE(a.Values(), QStringLiteral("25.34 60.00 100.00"));
        QCOMPARE(b.window->txtsetValue(0)->text(), QStringLiteral("0.00"));
        QCOMPARE(b.ui().txtState->toolTip(), QString());
    }
    QCOMPARE(sim.Counters().replies, std::uint64_t(6));
}

void NetworkTest::faults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("mbap");
    QTest::addColumn<QString>("problem");   // the receive box's tooltip after the read
    QTest::addColumn<QString>("received");  // what the receive box shows
    QTest::addColumn<bool>("lost");         // the connection is gone afterwards
    QTest::newRow("tcp, never answers") << int(BadPeer::Silent) << false << "no reply"
                                        << "" << false;
    QTest::newRow("modbus-tcp, never answers") << int(BadPeer::Silent) << true << "no reply"
                                               << "" << false;
    QTest::newRow("tcp, half a reply, then closed")
        << int(BadPeer::HalfThenClose) << false << "incomplete reply: 5 of 11 bytes"
        << " 01 03 06 09 E6" << true;
    // A Modbus TCP frame that is not whole never reaches the link.
    QTest::newRow("modbus-tcp, half a reply, then closed") << int(BadPeer::HalfThenClose) << true << "no reply"
                                                           << "" << true;
    QTest::newRow("modbus-tcp, another transaction id") << int(BadPeer::OtherTransaction) << true << "no reply"
                                                        << "" << false;
}

void NetworkTest::faults()
{
    QFETCH(int, kind);
    QFETCH(bool, mbap);
    QFETCH(QString, problem);
    QFETCH(QString, received);
    QFETCH(bool, lost);
    BadPeer peer(BadPeer::Kind(kind), mbap);
    LiveWindow w(peer.Endpoint());
    w.window->link().SetReplyTimeoutMs(300);
    QVERIFY(w.window->link().Port().PortOpen());

    const QString before = w.Values();
    QVERIFY(ClickAndAwait(w, w.ui().comDoOnce));
    QCOMPARE(w.Values(), before);
    QCOMPARE(w.ui().txtState->toPlainText(), received);
    QVERIFY2(w.ui().txtState->toolTip().contains(problem), qPrintable(w.ui().txtState->toolTip()));
    QCOMPARE(w.window->link().Port().PortOpen(), !lost);
    if (!lost)
        return;

    // As an unplugged adapter: the reason in the tooltips, the closed-port message at the next
    // read, and picking the entry again reconnects.
    QVERIFY(Spin([&] { return w.ui().Combo1->toolTip().contains(QLatin1String("connection closed by the peer")); }));
    QVERIFY2(w.ui().Combo1->toolTip().startsWith(QStringLiteral("COM1 (%1)").arg(peer.Endpoint())),
             qPrintable(w.ui().Combo1->toolTip()));
    QTest::mouseClick(w.ui().comDoOnce, Qt::LeftButton);
    QCOMPARE(w.sink.Heads(), QStringList{texts::kPortClosed});
    QCOMPARE(w.window->FrontIndicator(), Indicator::NotConnected);
    emit w.ui().Combo1->activated(0);
    QVERIFY(w.window->link().Port().PortOpen());
    QCOMPARE(w.ui().Combo1->toolTip(), QString());
}

void NetworkTest::nobodyListening()
{
    for (const char* scheme : {"tcp", "modbus-tcp"}) {
        const QString endpoint = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(PortNobodyListensOn());
        LiveWindow w(endpoint);
        QVERIFY(!w.window->link().Port().PortOpen());
        const QString tip = w.ui().Combo1->itemData(0, Qt::ToolTipRole).toString();
        QCOMPARE(tip, endpoint + QStringLiteral("\ncannot open: connection refused"));
        const QString before = w.Values();
        QTest::mouseClick(w.ui().comDoOnce, Qt::LeftButton);
        QCOMPARE(w.sink.Heads(), QStringList{texts::kPortClosed});
        // Not "taken by another program": refused, in both languages.
        QVERIFY2(w.sink.Texts().value(0).contains(QStringLiteral("连接被拒绝")), qPrintable(w.sink.Texts().value(0)));
        QVERIFY2(w.sink.Texts().value(0).contains(endpoint + QStringLiteral("): connection refused")),
                 qPrintable(w.sink.Texts().value(0)));
        QCOMPARE(w.Values(), before);
    }
}

// A peer that never answers: on Modbus TCP the transaction id tells a late reply apart, so the
// next request may go at the timeout, at the companion's pace; RTU over TCP keeps quiet one
// more timeout, as a serial line does.
void NetworkTest::silentPeerPace()
{
    for (const bool mbap : {true, false}) {
        BadPeer peer(BadPeer::Silent, mbap);
        LiveWindow w(peer.Endpoint());
        w.window->link().SetReplyTimeoutMs(200);
        QVERIFY(w.window->link().Port().PortOpen());
        bool busyAtVerdict = false;
        int verdicts = 0;
        connect(&w.window->link(), &Link::ReplyTaken, this, [&] {
            busyAtVerdict = w.window->link().LineBusy();
            ++verdicts;
        });
        QTest::mouseClick(w.ui().comDoOnce, Qt::LeftButton);
        QVERIFY(Spin([&] { return verdicts == 1; }, 5000));
        QCOMPARE(busyAtVerdict, !mbap);
        QVERIFY(Spin([&] { return !w.window->link().LineBusy(); }, 5000));
    }
}

QTEST_MAIN(NetworkTest)
#include "network_test.moc"
