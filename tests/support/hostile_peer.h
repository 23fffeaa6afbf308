#pragma once
// A peer that floods the window's line (POSIX): on a pseudo-terminal whose master it holds, or on
// a socket on 127.0.0.1 that it accepts. Used by the fault tests and the babble benchmark.

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "pty_pair.h"

namespace zt::hostile {

// The measurement reply (25.34 60.00 100.00) in RTU, and in Modbus TCP for a transaction id.
inline QByteArray RtuReply() { return QByteArray::fromHex("01030609E6177027103669"); }
inline QByteArray MbapReply(const QByteArray& transaction)
{
    return transaction + QByteArray::fromHex("00000009010306"
                                             "09E6177027"
                                             "10");
}
// 256 bytes that are no frame.
inline QByteArray NoFrame()
{
    QByteArray unit;
    for (int i = 0; i < 256; ++i)
        unit += char(i * 7 + 3);
    return unit;
}
// What the peer writes at once: `unit` repeated to 16 KiB (nothing for an empty unit).
inline QByteArray Chunk(const QByteArray& unit)
{
    QByteArray chunk;
    while (!unit.isEmpty() && chunk.size() < 16384)
        chunk += unit;
    return chunk;
}

// A listening socket on 127.0.0.1 with its port; -1 when there is none.
inline int Listen(quint16* port)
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

struct PeerOptions {
    QByteArray chunk;  // written as fast as the line takes it until Answer(); empty: silent
    bool mbap = false;  // how it answers: Modbus TCP frames, or RTU
    int pollMs = 50;
    std::chrono::seconds lifetime{20};  // it stops by itself after this at the most
    // Not empty: after 300 ms the peer sends these bytes (half a reply) and hangs up.
    QByteArray hangUpAfter;
};

// The far end on a thread of its own, as a real peer runs on regardless of the window: floods
// (counting what it got to write) until Answer(), then answers every request with the
// measurement.
class Peer {
public:
    explicit Peer(PeerOptions options) : o_(std::move(options)) {}
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Accepts on listenFd when it is one, else plays on fd (a pty's non-blocking master).
    void Start(int listenFd, int fd)
    {
        fd_ = fd;
        thread_ = std::thread([this, listenFd] {
            if (listenFd >= 0) {
                pollfd p{listenFd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return;
                fd_ = ::accept(listenFd, nullptr, nullptr);
                socket_ = true;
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
        if (socket_ && fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    qint64 Written() const { return written_; }

private:
    void Loop()
    {
        if (!o_.hangUpAfter.isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Send(o_.hangUpAfter);
            ::shutdown(fd_, SHUT_RDWR);
            return;
        }
        QByteArray request;
        const auto deadline = std::chrono::steady_clock::now() + o_.lifetime;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const bool flooding = !answer_ && !o_.chunk.isEmpty();
            pollfd p{fd_, short(POLLIN | (flooding ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, o_.pollMs) < 0)
                return;
            if (p.revents & POLLIN) {
                char buf[512];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    return;
                if (n > 0 && answer_) {
                    request.append(buf, qsizetype(n));
                    const int size = o_.mbap ? 12 : 8;
                    for (; request.size() >= size; request.remove(0, size))
                        Send(o_.mbap ? MbapReply(request.left(2)) : RtuReply());
                }
            }
            if (flooding && (p.revents & POLLOUT)) {
                const ssize_t n = Write(o_.chunk.constData(), o_.chunk.size());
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

    const PeerOptions o_;
    int fd_ = -1;
    bool socket_ = false;
    std::atomic<bool> answer_{false};
    std::atomic<bool> stop_{false};
    std::atomic<qint64> written_{0};
    std::thread thread_;
};

// A line to the window, "pty", "tcp" or "modbus-tcp": a pty whose master the peer holds, or a
// socket on 127.0.0.1 that it accepts; device is what the window opens.
struct PeerLine {
    ~PeerLine() { Stop(); }
    bool Open(const QString& scheme, QString* error)
    {
        if (scheme == QLatin1String("pty")) {
            if (!pty.Open(error))
                return false;
            device = pty.SlavePath();
        } else {
            quint16 port = 0;
            listenFd = Listen(&port);
            if (listenFd < 0) {
                *error = QStringLiteral("no listening socket on 127.0.0.1");
                return false;
            }
            device = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
        }
        return true;
    }
    // The peer plays on this line from now on.
    void Start(PeerOptions options)
    {
        peer = std::make_unique<Peer>(std::move(options));
        peer->Start(listenFd, listenFd >= 0 ? -1 : pty.MasterFd());
    }
    void Stop()
    {
        peer.reset();
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
    }

    PtyPair pty;
    int listenFd = -1;
    QString device;
    std::unique_ptr<Peer> peer;
};

}  // namespace zt::hostile
