// The window against a peer that babbles: valid frames or bytes that are no frame, without end,
// on RTU over TCP, Modbus TCP and a pseudo-terminal. While nothing is awaited the window takes
// in a bounded share of them and leaves the rest to the line's own buffers (the peer gets to
// write little), yet shows that bytes come. A cyclic query that gets no usable reply says so
// with its red light and a tooltip that tells why, and leaves that state at the first usable
// reply.
#include <QLabel>
#include <QtTest>

#include "cycle_watch.h"
#include "hostile_peer.h"
#include "live_window.h"
#include "quiet_platform.h"

using namespace zt;

namespace {

enum Kind {
    Frames,  // RTU: the measurement reply; Modbus TCP: the same frame with another transaction id
    Noise,   // bytes that are no frame
    Silent,  // accepts, reads, never answers
};

QByteArray Chunk(Kind kind, bool mbap)
{
    if (kind == Frames)
        return hostile::Chunk(mbap ? hostile::MbapReply(QByteArray::fromHex("BEEF")) : hostile::RtuReply());
    return kind == Noise ? hostile::Chunk(hostile::NoFrame()) : QByteArray();
}

// A line to the window whose peer floods until Answer(), then answers every request with the
// measurement; it stops by itself after 30 s at most.
struct Line : hostile::PeerLine {
    bool Open(const QString& scheme, Kind kind)
    {
        QString error;
        if (!PeerLine::Open(scheme, &error))
            return false;
        const bool mbap = scheme == QLatin1String("modbus-tcp");
        Start({Chunk(kind, mbap), mbap, 20, std::chrono::seconds(30), {}});
        return true;
    }
};

}  // namespace

class BabbleTest : public QObject {
    Q_OBJECT
private slots:
    void unawaitedBytesAreHeldBack_data();
    void unawaitedBytesAreHeldBack();
    void cycleThatCannotProceedSaysSo_data();
    void cycleThatCannotProceedSaysSo();
};

void BabbleTest::unawaitedBytesAreHeldBack_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("shown");  // whether the receive box shows them (Modbus TCP drops them first)
    QTest::newRow("tcp, valid frames") << "tcp" << int(Frames) << true;
    QTest::newRow("tcp, bytes that are no frame") << "tcp" << int(Noise) << true;
    QTest::newRow("modbus-tcp, frames with another transaction id") << "modbus-tcp" << int(Frames) << false;
    QTest::newRow("modbus-tcp, bytes that are no frame") << "modbus-tcp" << int(Noise) << false;
    QTest::newRow("pty, valid frames") << "pty" << int(Frames) << true;
    QTest::newRow("pty, bytes that are no frame") << "pty" << int(Noise) << true;
}

void BabbleTest::unawaitedBytesAreHeldBack()
{
    QFETCH(QString, scheme);
    QFETCH(int, kind);
    QFETCH(bool, shown);
    QuietPlatform quiet;
    Line line;
    QVERIFY(line.Open(scheme, Kind(kind)));
    LiveWindow w(line.device);
    QVERIFY(w.window->link().Port().PortOpen());

    // Nothing is asked: two seconds of the flood.
    QElapsedTimer clock;
    clock.start();
    const std::int32_t eventsBefore = w.Events();
    Spin([] { return false; }, 2000, 20);
    const qint64 ms = clock.elapsed();
    const std::int32_t events = w.Events() - eventsBefore;
    const qint64 written = line.peer->Written();
    qInfo("%s: %d receive events, the peer wrote %.1f MB in %lld ms", QTest::currentDataTag(), events,
          double(written) / 1e6, static_cast<long long>(ms));

    // A few bursts of events a second, however fast the peer sends. The bound is on count per
    // burst, so a loaded machine only makes fewer.
    const qint64 bursts = ms / kUnawaitedQuietMs + 2;
    QVERIFY2(events <= kUnawaitedBurst * bursts, qPrintable(QString::number(events)));
    // The rest waits in the line's buffers: the peer is held back, not read at line speed.
    QVERIFY2(written < 64 * 1024 * 1024, qPrintable(QString::number(written)));
    if (shown) {
        QVERIFY(events > 0);
        QVERIFY(!w.ui().txtState->toPlainText().isEmpty());
    } else {
        QCOMPARE(events, 0);
    }
    // Still a working line once the peer answers.
    line.peer->Answer();
    bool measured = false;
    for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
        const int n = w.Exchanges();
        QTest::mouseClick(w.ui().comDoOnce, Qt::LeftButton);
        QVERIFY(Spin([&] { return w.Exchanges() > n && !w.window->link().LineBusy(); }, 5000));
        measured = w.Values() == QStringLiteral("25.34 60.00 100.00");
    }
    QVERIFY(measured);
}

void BabbleTest::cycleThatCannotProceedSaysSo_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");  // how the tooltip says why
    QTest::newRow("modbus-tcp, frames with another transaction id")
        << "modbus-tcp" << int(Frames) << QStringLiteral("都不是本次请求的回复（事务号不符）");
    QTest::newRow("modbus-tcp, bytes that are no frame")
        << "modbus-tcp" << int(Noise) << QStringLiteral("无法识别的数据（不是 Modbus TCP 帧）");
    QTest::newRow("modbus-tcp, silent") << "modbus-tcp" << int(Silent) << QStringLiteral("设备在规定时间内没有回复");
    QTest::newRow("tcp, bytes that are no frame") << "tcp" << int(Noise) << QStringLiteral("不是该设备的回复");
    QTest::newRow("tcp, silent") << "tcp" << int(Silent) << QStringLiteral("设备在规定时间内没有回复");
}

void BabbleTest::cycleThatCannotProceedSaysSo()
{
    QFETCH(QString, scheme);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QuietPlatform quiet;
    Line line;
    QVERIFY(line.Open(scheme, Kind(kind)));
    LiveWindow w(line.device);
    w.window->show();
    w.window->link().SetReplyTimeoutMs(150);
    QVERIFY(w.window->link().Port().PortOpen());
    QLabel* red = w.ui().imgNotConnected;
    const auto stalledTip = [&] { return red->toolTip().contains(texts::kCycleStalledFormat.section('%', 0, 0)); };

    w.ui().txtTimerSet->setText(QStringLiteral("100"));
    QTest::mouseClick(w.ui().cmdOneM, Qt::LeftButton);
    QVERIFY2(Spin([&] { return w.window->FrontIndicator() == Indicator::NotConnected; }, 20000),
             "the cycle got nowhere, and the light did not say so");
    // What the operator sees: the red light alone, and why in its tooltip.
    QVERIFY(red->isVisible());
    QVERIFY(!w.ui().ImgYellow->isVisible());
    QVERIFY(!w.ui().imgConnected->isVisible());
    QVERIFY2(stalledTip(), qPrintable(red->toolTip()));
    QVERIFY2(red->toolTip().contains(QStringLiteral("原因：")) && red->toolTip().contains(reason),
             qPrintable(red->toolTip()));
    QCOMPARE(w.Values(), QStringLiteral("0 0 0"));
    // The cycle goes on, and the light stays red through its requests.
    const int exchanges = w.Exchanges();
    QVERIFY(Spin([&] { return w.Exchanges() >= exchanges + 2; }, 10000));
    QCOMPARE(w.window->FrontIndicator(), Indicator::NotConnected);

    // The peer comes to its senses: the first usable reply ends the state.
    line.peer->Answer();
    QVERIFY2(Spin([&] { return w.Values() == QStringLiteral("25.34 60.00 100.00"); }, 20000),
             qPrintable(red->toolTip()));
    QVERIFY(Spin([&] { return w.window->FrontIndicator() != Indicator::NotConnected; }, 5000));
    QVERIFY(!stalledTip());
    QVERIFY(w.ui().imgConnected->isVisible() || w.ui().ImgYellow->isVisible());
    QTest::mouseClick(w.ui().cmdStopOnce, Qt::LeftButton);
}

QTEST_MAIN(BabbleTest)
#include "babble_test.moc"
