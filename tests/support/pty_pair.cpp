#include "pty_pair.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace zt {

PtyPair::~PtyPair()
{
    CloseMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

bool PtyPair::Open(QString* error)
{
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        master_ = slave_ = -1;
        return false;
    }
    // Master and slave share one line discipline; raw keeps every byte as it is (no echo,
    // no CR/LF mapping).
    termios tio{};
    if (::tcgetattr(master_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master_, TCSANOW, &tio);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The slave stays open here too, so that the master sees no hang-up while the code under
    // test has not opened (or has closed) the device.
    slavePath_ = QString::fromLocal8Bit(name);
    return true;
}

bool PtyPair::Write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray PtyPair::Read(int maxBytes, int timeoutMs)
{
    if (master_ < 0)
        return QByteArray();
    pollfd p{master_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & POLLIN))
        return QByteArray();
    QByteArray bytes(maxBytes, '\0');
    const ssize_t n = ::read(master_, bytes.data(), size_t(maxBytes));
    bytes.resize(n > 0 ? n : 0);
    return bytes;
}

QByteArray PtyPair::ReadExactly(int count, int timeoutMs)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        const QByteArray more = Read(count - int(bytes.size()), timeoutMs);
        if (more.isEmpty())
            break;
        bytes += more;
    }
    return bytes;
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

}  // namespace zt
