// Peers that send without end: the window on a network endpoint or a pseudo-terminal while a
// peer streams bytes, lies in Modbus TCP headers, floods wrong transaction ids, stays silent
// or hangs up mid-frame. The window's memory stays flat, stderr says a few lines, the event
// loop keeps running, and once the flood stops a normal exchange works again.
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "live_window.h"
#include "pty_pair.h"

using namespace zt;

namespace {

const QByteArray kReply = QByteArray::fromHex("01030609E6177027103669");
const QString kMeasured = QStringLiteral("25.34 60.00 100.00");

enum Kind {
    StreamBytes,  // any bytes, forever
    StationLike,  // "01 03 FF": a reply's start with the largest byte count, forever
    MbapLength0,  // Modbus TCP headers whose length no frame has
    MbapLength1,
    MbapLength65535,
    OtherTransaction,  // whole Modbus TCP frames, never with the awaited transaction id
    Silent,            // accepts and never answers
    CloseMidFrame,     // half a reply, then hangs up
};

QByteArray FloodChunk(Kind kind)
{
    QByteArray unit;
    switch (kind) {
    case StreamBytes:
        for (int i = 0; i < 256; ++i)
            unit += char(i * 7 + 3);
        break;
    case StationLike:
        unit = QByteArray::fromHex("0103FF");
        break;
    case MbapLength0:
        unit = QByteArray::fromHex("00010000000001");
        break;
    case MbapLength1:
        unit = QByteArray::fromHex("00010000000101");
        break;
    case MbapLength65535:
        unit = QByteArray::fromHex("00010000FFFF01");
        break;
    case OtherTransaction:
        unit = QByteArray::fromHex(
            "BEEF00000009010306"
            "09E6177027 10");
        break;
    default:
        return QByteArray();
    }
    QByteArray chunk;
    while (chunk.size() < 16384)
        chunk += unit;
    return chunk;
}

// VmRSS of this process, in kB.
long RssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Standard error goes to a file while it lives; Lines() are what was written there.
class StderrCapture {
public:
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~StderrCapture() { Restore(); }
    QList<QByteArray> Restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        file_.seek(0);
        const QByteArray all = file_.readAll();
        return all.isEmpty() ? QList<QByteArray>() : all.trimmed().split('\n');
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// The far end in a thread of its own, as a real peer runs on regardless of the window: floods
// until Answer(), then answers each request with the measurement. Stops by itself after a
// few seconds at most.
class Peer {
public:
    Peer(Kind kind, bool mbap, int fd) : kind_(kind), mbap_(mbap), fd_(fd) {}
    ~Peer() { Stop(); }
    void Run(int listenFd)
    {
        thread_ = std::thread([this, listenFd] {
            if (listenFd >= 0) {
                pollfd p{listenFd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return;
                fd_ = ::accept(listenFd, nullptr, nullptr);
                ownFd_ = true;
            }
            Loop();
        });
    }
    void Answer() { answer_ = true; }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (ownFd_ && fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    void Loop()
    {
        const QByteArray chunk = FloodChunk(kind_);
        QByteArray request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (kind_ == CloseMidFrame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Send(mbap_ ? QByteArray::fromHex("000100000009010306") : QByteArray::fromHex("01030609E6"));
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const bool flooding = !answer_ && !chunk.isEmpty();
            pollfd p{fd_, short(POLLIN | (flooding ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 50) < 0)
                return;
            if (p.revents & POLLIN) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return;
                if (n > 0 && answer_) {
                    request.append(buf, qsizetype(n));
                    AnswerRequests(request);
                }
            }
            if (flooding && (p.revents & POLLOUT))
                Write(chunk.constData(), chunk.size());
        }
    }
    void AnswerRequests(QByteArray& request)
    {
        const int size = mbap_ ? 12 : 8;
        while (request.size() >= size) {
            if (mbap_)
                Send(request.left(2) + QByteArray::fromHex("00000009010306"
                                                           "09E6177027 10"));
            else
                Send(kReply);
            request.remove(0, size);
        }
    }
    // A socket's peer may be gone: no SIGPIPE for it. The pty's master is non-blocking.
    ssize_t Write(const char* bytes, qsizetype n)
    {
        return ownFd_ ? ::send(fd_, bytes, std::size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT)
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

    Kind kind_;
    bool mbap_;
    int fd_;
    bool ownFd_ = false;
    std::atomic<bool> answer_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A listening socket on 127.0.0.1 with its port.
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

}  // namespace

class FloodTest : public QObject {
    Q_OBJECT
private slots:
    void flood_data();
    void flood();
};

void FloodTest::flood_data()
{
    QTest::addColumn<QString>("line");  // tcp, modbus-tcp or pty
    QTest::addColumn<int>("kind");
    QTest::newRow("tcp, bytes forever") << "tcp" << int(StreamBytes);
    QTest::newRow("tcp, station-like bytes forever") << "tcp" << int(StationLike);
    QTest::newRow("tcp, accepts and never answers") << "tcp" << int(Silent);
    QTest::newRow("tcp, closes mid-frame") << "tcp" << int(CloseMidFrame);
    QTest::newRow("modbus-tcp, bytes forever") << "modbus-tcp" << int(StreamBytes);
    QTest::newRow("modbus-tcp, MBAP length 0") << "modbus-tcp" << int(MbapLength0);
    QTest::newRow("modbus-tcp, MBAP length 1") << "modbus-tcp" << int(MbapLength1);
    QTest::newRow("modbus-tcp, MBAP length 65535") << "modbus-tcp" << int(MbapLength65535);
    QTest::newRow("modbus-tcp, wrong transaction ids") << "modbus-tcp" << int(OtherTransaction);
    QTest::newRow("modbus-tcp, accepts and never answers") << "modbus-tcp" << int(Silent);
    QTest::newRow("modbus-tcp, closes mid-frame") << "modbus-tcp" << int(CloseMidFrame);
    QTest::newRow("pty, bytes forever") << "pty" << int(StreamBytes);
    QTest::newRow("pty, station-like bytes forever") << "pty" << int(StationLike);
}

void FloodTest::flood()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    const bool mbap = line == QLatin1String("modbus-tcp");

    PtyPair pty;
    QString device;
    int listenFd = -1;
    std::unique_ptr<Peer> peer;
    if (line == QLatin1String("pty")) {
        QString error;
        QVERIFY2(pty.Open(&error), qPrintable(error));
        device = pty.SlavePath();
        peer = std::make_unique<Peer>(Kind(kind), false, pty.MasterFd());
    } else {
        quint16 port = 0;
        listenFd = Listen(&port);
        QVERIFY(listenFd >= 0);
        device = QStringLiteral("%1://127.0.0.1:%2").arg(line).arg(port);
        peer = std::make_unique<Peer>(Kind(kind), mbap, -1);
    }
    const long rssBefore = RssKb();
    StderrCapture captured;
    peer->Run(listenFd);
    auto w = std::make_unique<LiveWindow>(device);
    w->window->link().SetReplyTimeoutMs(300);
    const bool opened = w->window->link().Port().PortOpen();

    // The loop's pulse: the longest time between two ticks while the peer floods.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    qsizetype longestDump = 0;  // of the receive box's texts seen
    QTimer pulse;
    connect(&pulse, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        longestDump = std::max(longestDump, w->ui().txtState->toPlainText().size());
    });
    pulse.start(20);

    // Nothing awaited for a while, then one request amid the flood: the exchange ends.
    Spin([] { return false; }, 800);
    const int before = w->Exchanges();
    const bool openAtRequest = w->window->link().Port().PortOpen();
    if (openAtRequest)
        QTest::mouseClick(w->ui().comDoOnce, Qt::LeftButton);
    const bool ended = !openAtRequest || Spin([&] { return w->Exchanges() > before; }, 3000);
    Spin([] { return false; }, 500);
    pulse.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());

    // The flood stops; what it left in flight drains, then a normal exchange works.
    peer->Answer();
    QElapsedTimer quiet;
    quiet.start();
    std::int32_t events = w->Events();
    Spin(
        [&] {
            if (w->Events() != events) {
                events = w->Events();
                quiet.restart();
            }
            return quiet.elapsed() > 300;
        },
        10000);
    bool measured = false;
    const bool lasts = w->window->link().Port().PortOpen();
    for (int attempt = 0; lasts && attempt < 5 && !measured; ++attempt) {
        for (int i = 0; i < 3; ++i)
            w->window->txtValue(i)->setText(QStringLiteral("-"));
        const int n = w->Exchanges();
        QTest::mouseClick(w->ui().comDoOnce, Qt::LeftButton);
        Spin([&] { return w->Exchanges() > n && !w->window->link().LineBusy(); }, 3000);
        measured = w->Values() == kMeasured;
    }
    const long rssAfter = RssKb();
    w.reset();
    peer->Stop();
    if (listenFd >= 0)
        ::close(listenFd);
    const QList<QByteArray> lines = captured.Restore();

    qint64 bytes = 0;
    QList<QByteArray> foreign;
    for (const QByteArray& l : lines) {
        bytes += l.size() + 1;
        if (!l.startsWith("zt55w31: "))
            foreign << l;
    }
    qInfo(
        "%s: RSS %+ld kB (%ld -> %ld), stderr %lld lines %lld bytes, longest loop gap %lld ms, longest dump %lld chars",
        QTest::currentDataTag(), rssAfter - rssBefore, rssBefore, rssAfter, static_cast<long long>(lines.size()),
        static_cast<long long>(bytes), static_cast<long long>(longestGap), static_cast<long long>(longestDump));
    QVERIFY(opened);
    // Qt's warnings went to the file too: each is a fault.
    QVERIFY2(foreign.isEmpty(), foreign.join('\n').constData());
    QVERIFY2(ended, "the request amid the flood never ended");
    QVERIFY2(longestGap < 3000, "the event loop stood still for seconds");
#if !defined(ZT_SANITIZED)
    // AddressSanitizer keeps freed memory in quarantine, so resident memory grows by design there.
    QVERIFY2(rssAfter - rssBefore < 64 * 1024, "memory grew with the flood");
#endif
    // The last bytes and a note of how many more came.
    QVERIFY(longestDump <= 3 * kShownBytes + texts::DroppedBytes(1'000'000'000).size());
    QVERIFY2(lines.size() <= 20, lines.mid(0, 20).join('\n').constData());
    if (kind == CloseMidFrame) {
        QVERIFY(!lasts);
    } else {
        QVERIFY(lasts);
        QVERIFY2(measured, "no normal exchange after the flood");
    }
}

QTEST_MAIN(FloodTest)
#include "flood_test.moc"
