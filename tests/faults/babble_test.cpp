// The window against a peer that babbles: valid frames or bytes that are no frame, without end,
// on RTU over TCP, Modbus TCP and a pseudo-terminal. While nothing is awaited the window takes
// in a bounded share of them and leaves the rest to the line's own buffers (the peer gets to
// write little), yet shows that bytes come. A cyclic query that gets no usable reply says so
// with its red light and a tooltip that tells why, and leaves that state at the first usable
// reply.
#include <QLabel>
#include <QtTest>

#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "cycle_watch.h"
#include "live_window.h"
#include "pty_pair.h"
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
    QByteArray unit;
    if (kind == Frames)
        unit = mbap ? QByteArray::fromHex(
                          "BEEF00000009010306"
                          "09E6177027"
                          "10")
                    : QByteArray::fromHex("01030609E6177027103669");
    else if (kind == Noise)
        for (int i = 0; i < 256; ++i)
            unit += char(i * 7 + 3);
    QByteArray chunk;
    while (!unit.isEmpty() && chunk.size() < 16384)
        chunk += unit;
    return chunk;
}

// The far end on a thread of its own, as a real peer runs on regardless of the window: floods
// (writing as fast as the line takes it, and counting what it got to write) until Answer(),
// then answers every request with the measurement. Stops by itself after 30 s at most.
class Peer {
public:
    Peer(Kind kind, bool mbap, int listenFd, int fd) : chunk_(Chunk(kind, mbap)), mbap_(mbap)
    {
        thread_ = std::thread([this, listenFd, fd] {
            fd_ = fd;
            if (listenFd >= 0) {
                pollfd p{listenFd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return;
                fd_ = ::accept(listenFd, nullptr, nullptr);
                socket_ = true;
            }
            Loop();
            if (socket_)
                ::close(fd_);
        });
    }
    ~Peer()
    {
        stop_ = true;
        thread_.join();
    }
    void Answer() { answer_ = true; }
    qint64 Written() const { return written_; }

private:
    void Loop()
    {
        QByteArray request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const bool flooding = !answer_ && !chunk_.isEmpty();
            pollfd p{fd_, short(POLLIN | (flooding ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 20) < 0)
                return;
            if (p.revents & POLLIN) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return;
                if (n > 0 && answer_) {
                    request.append(buf, qsizetype(n));
                    const int size = mbap_ ? 12 : 8;
                    for (; request.size() >= size; request.remove(0, size))
                        Send(mbap_ ? request.left(2) + QByteArray::fromHex("00000009010306"
                                                                           "09E6177027"
                                                                           "10")
                                   : QByteArray::fromHex("01030609E6177027103669"));
                }
            }
            if (flooding && (p.revents & POLLOUT)) {
                const ssize_t n = Write(chunk_.constData(), chunk_.size());
                written_ += std::max<ssize_t>(n, 0);
            }
        }
    }
    // A socket's peer may be gone: no SIGPIPE for it. The pty's master is non-blocking.
    ssize_t Write(const char* bytes, qsizetype n)
    {
        return socket_ ? ::send(fd_, bytes, std::size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT)
                       : ::write(fd_, bytes, std::size_t(n));
    }
    void Send(const QByteArray& bytes)
    {
        for (qsizetype at = 0; at < bytes.size() && !stop_;) {
            const ssize_t n = Write(bytes.constData() + at, bytes.size() - at);
            if (n < 0 && errno != EAGAIN)
                return;
            at += std::max<ssize_t>(n, 0);
        }
    }

    QByteArray chunk_;
    bool mbap_;
    int fd_ = -1;
    bool socket_ = false;
    std::atomic<bool> answer_{false};
    std::atomic<bool> stop_{false};
    std::atomic<qint64> written_{0};
    std::thread thread_;
};

int Listen(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// A line to the window: a pty whose master the peer holds, or a socket on 127.0.0.1.
struct Line {
    bool Open(const QString& scheme, Kind kind)
    {
        const bool mbap = scheme == QLatin1String("modbus-tcp");
        if (scheme == QLatin1String("pty")) {
            QString error;
            if (!pty.Open(&error))
                return false;
            device = pty.SlavePath();
            peer = std::make_unique<Peer>(kind, false, -1, pty.MasterFd());
        } else {
            quint16 port = 0;
            listenFd = Listen(&port);
            if (listenFd < 0)
                return false;
            device = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
            peer = std::make_unique<Peer>(kind, mbap, listenFd, -1);
        }
        return true;
    }
    ~Line()
    {
        peer.reset();
        if (listenFd >= 0)
            ::close(listenFd);
    }
    PtyPair pty;
    int listenFd = -1;
    QString device;
    std::unique_ptr<Peer> peer;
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
