// The line layer on POSIX: termios for serial devices, BSD sockets for TCP, poll() for every wait.

#include "byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include "line_rate.h"
#include "port_order.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left, never below 0: poll() takes a negative timeout as "wait forever". The
// cast cuts fractions off, so with 0.9 ms left this gives 0 and the next poll() only looks.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// poll() on one descriptor until `events`, an error or the time is up; signals do not end the
// wait early. 0 on timeout.
int WaitFor(int fd, short events, int waitMs, short* revents)
{
    // Fixed once before the loop, so a poll() cut short by a signal is repeated for the remaining
    // time only: of 200 ms, a signal after 150 leaves about 50.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, MsLeft(deadline));
        // A positive result does not promise that `events` came: poll() also reports POLLHUP and
        // POLLERR unasked. Callers learn which it was from *revents or from the read or write that
        // follows. On -1, *revents is not set.
        if (n >= 0) {
            *revents = p.revents;
            return n;
        }
        if (errno != EINTR)
            return -1;
    }
}

// Takes the code by value, so a caller can save errno before close() or another call changes it.
std::string SystemText(int error) { return std::strerror(error); }

constexpr int kStopStepMs = 100;  // how often a wait that a stop may end looks at it

// ---- the lock file ------------------------------------------------------------------------

// Where Qt's serial port looks for a lock directory, in its order: the first that is there and
// writable is used.
const char* const kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                 "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

// LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3: the name Qt gives it.
std::string LockPath(const std::string& device)
{
    // A path outside /dev keeps all its parts, the leading slash included: /opt/tty1 becomes
    // _opt_tty1.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* dir : kLockDirs) {
        struct stat st {};
        // stat() follows links, so a lock directory that is a link to another one counts as well.
        if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, R_OK | W_OK) == 0)
            return std::string(dir) + "/LCK.." + name;
    }
    // No usable directory: OpenSerialDevice then goes on without a lock file and relies on the
    // exclusive open alone.
    return std::string();
}

// Gives the second line of the lock file, which LockIsStale compares with the name of the running
// process.
std::string ProgramName()
{
    // readlink() does not terminate its result, so the string below is built from the length it
    // returns.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // Where /proc has no such link, a fixed name stands in, so the line in the lock file is not
    // empty.
    if (n <= 0)
        return "zt55w31-cli";
    const std::string full(path, std::size_t(n));
    // Without a slash rfind() gives npos, and npos + 1 wraps to 0: the whole name is kept.
    return full.substr(full.rfind('/') + 1);
}

// The program's file name as /proc shows it, "" when unknown.
std::string ProcessName(long pid)
{
    // The link of another user's process may be unreadable; that gives "" too, which LockIsStale
    // takes as "cannot tell", not as "gone".
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return std::string();
    const std::string full(path, std::size_t(n));
    return full.substr(full.rfind('/') + 1);
}

// Whether an existing lock file is left over, as Qt's QLockFile judges it: nobody holds its
// flock(), and the process it names is gone or is another program (its id used again).
bool LockIsStale(const std::string& path)
{
    // A lock file that cannot be opened for reading counts as held, so TakeLock leaves it in
    // place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Zero-filled and read one byte short, so the text is terminated for strtol() and strchr()
    // below.
    char text[256] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    // Only a probe: LOCK_NB keeps it from waiting for a holder, and closing the descriptor gives
    // up the lock if it was obtained.
    const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (!unheld)
        return false;
    if (n <= 0)
        return false;  // being written, or none of Qt's
    // The text must begin with a positive number ended directly by a line break, or the file is
    // left alone. Ids of 0 and below must not reach kill(), which reads them as process groups.
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || *end != '\n')
        return false;
    // Signal 0 sends nothing and only checks the id. EPERM means that the process exists under
    // another user, so ESRCH alone counts as gone.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // The program name lies between the first and second line breaks; if the second is missing,
    // the name stays empty and the lock counts as held.
    const char* nameEnd = std::strchr(end + 1, '\n');
    const std::string program = nameEnd ? std::string(static_cast<const char*>(end + 1), nameEnd) : std::string();
    const std::string running = ProcessName(pid);
    // The process is alive, so only two known and different names prove that its id was used
    // again. If the file says zt55w31-cli and the process is now bash, the lock is stale; an
    // unknown name on either side keeps it.
    return !program.empty() && !running.empty() && running != program.substr(program.rfind('/') + 1);
}

// Takes the lock file Qt's QLockFile would take: created exclusively, holding "PID\nPROGRAM\n
// HOST\n", and flock()ed while held. -1 with *busy when another process holds it.
int TakeLock(const std::string& path, bool* busy)
{
    *busy = false;
    // The first round may meet a leftover file and remove it, the second then creates a new one.
    // If another program creates its own in between, the second round finds that one and judges it
    // afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes the check and the creation one step: of two programs trying at once, only
        // one gets the file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Zero-filled and passed one byte short, so a cut-off host name is still terminated.
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            const std::string text = std::to_string(::getpid()) + "\n" + ProgramName() + "\n" + host + "\n";
            const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            (void)written;
            ::flock(fd, LOCK_EX | LOCK_NB);
            // The descriptor stays open, because closing it would end the flock(). The caller owns
            // it and removes the file when done.
            return fd;
        }
        if (errno != EEXIST || !LockIsStale(path))
            break;
        ::unlink(path.c_str());
    }
    *busy = true;
    return -1;
}

// ---- serial devices -----------------------------------------------------------------------

speed_t StandardSpeed(int baud)
{
    struct Rate {
        int baud;
        speed_t speed;
    };
    // Without B460800 in the system's headers the second group is left out, and those rates take
    // the same way as any other non-standard rate.
    static const Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},
#ifdef B460800
        {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
        {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
#endif
    };
    for (const Rate& r : kRates)
        if (r.baud == baud)
            return r.speed;
    // B0 stands for "not in the table"; a `baud` of 0 ends here as well.
    return B0;
}

// Sorts the errno of open() and of the TIOCEXCL ioctl.
OpenProblem ProblemOf(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenProblem::NotFound;
    case EACCES:
    case EPERM:
        return OpenProblem::Permission;
    // open() gives EBUSY for a terminal on which another program has set TIOCEXCL.
    case EBUSY:
        return OpenProblem::Busy;
    default:
        return OpenProblem::Other;
    }
}

class PosixSerial final : public ByteStream {
public:
    PosixSerial(int fd, int lockFd, std::string lockPath, const termios& tio, bool thresholdWorks)
        : fd_(fd), lockFd_(lockFd), lockPath_(std::move(lockPath)), tio_(tio), thresholdWorks_(thresholdWorks)
    {
    }
    int Fd() const { return fd_; }
    ~PosixSerial() override
    {
        // The lock goes first: once the device is closed, a pseudo-terminal's name can be given
        // to the next one made, whose opener must not find this lock still there.
        if (lockFd_ >= 0) {
            ::unlink(lockPath_.c_str());
            ::close(lockFd_);
        }
        // Exclusive mode outlives the close where the device stays (a pseudo-terminal whose other
        // end is still open): every later open by a user without CAP_SYS_ADMIN would be refused
        // "busy". Qt's port clears it the same way.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    Result Read(std::string* into, std::size_t max, int waitMs, std::string* error) override
    {
        // Stays 0 when `waitMs` is 0; a read() that then returns 0 is reported as a timeout.
        short revents = 0;
        if (waitMs > 0) {
            const int n = WaitFor(fd_, POLLIN, waitMs, &revents);
            if (n < 0) {
                *error = SystemText(errno);
                return Result::Failed;
            }
            // Bytes short of the threshold wait in the driver: a read takes them.
            if (n == 0 && tio_.c_cc[VMIN] == 0)
                return Result::Timeout;
        }
        char chunk[4096];
        // At most 4096 bytes per call, even for a larger `max`; what is left stays in the driver
        // for the next Read.
        const ssize_t n = ::read(fd_, chunk, std::min(max, sizeof chunk));
        if (n > 0) {
            into->append(chunk, std::size_t(n));
            return Result::Data;
        }
        // With VMIN 0 a read that finds nothing returns 0; only a hang-up makes that the end.
        if (n == 0 && !(revents & (POLLHUP | POLLERR)))
            return Result::Timeout;
        // With VMIN above 0, a non-blocking read() of an empty queue fails with EAGAIN instead of
        // returning 0.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Result::Timeout;
        // A serial device that went away (an adapter unplugged, the far side of a pty closed).
        *error = n < 0 ? SystemText(errno) : SystemText(EIO);
        return Result::Failed;
    }

    bool Write(const std::string& bytes, int waitMs, std::string* error) override
    {
        // One deadline for all of `bytes`, not one for each piece. After a failure some bytes may
        // already have gone out.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                // The driver may take only a part: if it takes 5 of 8 bytes, the next round offers
                // the remaining 3.
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                *error = SystemText(errno);
                return false;
            }
            short revents = 0;
            // A hang-up also ends the wait with a positive result; the loop then tries write()
            // again, which gives the real error. Past the deadline MsLeft is 0, so this only
            // looks.
            if (WaitFor(fd_, POLLOUT, MsLeft(deadline), &revents) <= 0) {
                *error = "the line took no bytes within " + std::to_string(waitMs) + " ms";
                return false;
            }
        }
        return true;
    }

    // Drops received bytes only; output still queued is kept.
    void DropInput() override { ::tcflush(fd_, TCIFLUSH); }

    void Await(std::size_t n) override
    {
        // VMIN is one byte wide: a longer wait is served in steps of 255. One byte short
        // needs no help.
        if (!thresholdWorks_)
            return;
        // 8 gives 8, 300 gives 255, and 0 or 1 gives 0, which switches the threshold off. It stays
        // in force until another Await changes it.
        const cc_t vmin = cc_t(n <= 1 ? 0 : std::min<std::size_t>(n, 255));
        // An unchanged threshold costs no system call.
        if (vmin == tio_.c_cc[VMIN])
            return;
        // The change is made on a copy, so tio_ still matches the device if the driver refuses it.
        termios t = tio_;
        t.c_cc[VMIN] = vmin;
#ifdef __linux__
        // The ioctl itself: glibc's tcsetattr() reads the settings back after each change, a
        // second call at every threshold of every exchange.
        if (::ioctl(fd_, TCSETS, &t) == 0)
            tio_ = t;
#else
        if (::tcsetattr(fd_, TCSANOW, &t) == 0)
            tio_ = t;
#endif
    }

private:
    int fd_;
    int lockFd_;
    std::string lockPath_;
    // The settings the driver last accepted; Read takes the present threshold from here.
    termios tio_;
    bool thresholdWorks_;  // raw mode at a standard rate: VMIN may hold bytes back
};

// ---- TCP ------------------------------------------------------------------------------------

NetProblem NetProblemOf(int error)
{
    // ETIMEDOUT may come from the system or from ConnectTcp, which sets it when its own wait runs
    // out.
    switch (error) {
    case ECONNREFUSED:
        return NetProblem::Refused;
    case ETIMEDOUT:
        return NetProblem::Timeout;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
        return NetProblem::Unreachable;
    case EACCES:
    case EPERM:
        return NetProblem::Permission;
    case ECONNRESET:
    // send() gives EPIPE once the connection is broken, as MSG_NOSIGNAL holds the signal back.
    case EPIPE:
        return NetProblem::Closed;
    default:
        return NetProblem::Other;
    }
}

// A connected socket that it owns. ConnectTcp made it non-blocking, and the calls below depend on
// that to keep to their times.
class PosixTcp final : public ByteStream {
public:
    explicit PosixTcp(int fd) : fd_(fd) {}
    ~PosixTcp() override { ::close(fd_); }

    Result Read(std::string* into, std::size_t max, int waitMs, std::string* error) override
    {
        // With 0 the wait is skipped: recv() on an empty socket fails with EAGAIN, which becomes
        // Timeout below.
        if (waitMs > 0) {
            short revents = 0;
            // A closed or broken connection also counts as ready; recv() below then tells which it
            // is.
            const int n = WaitFor(fd_, POLLIN, waitMs, &revents);
            if (n < 0) {
                *error = NetFailureText(NetProblem::Other, SystemText(errno));
                return Result::Failed;
            }
            if (n == 0)
                return Result::Timeout;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, std::min(max, sizeof chunk), 0);
        if (n > 0) {
            into->append(chunk, std::size_t(n));
            return Result::Data;
        }
        // Readiness is no promise: recv() may still find nothing, and that is no failure of the
        // connection.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return Result::Timeout;
        *error = n == 0 ? NetFailureText(NetProblem::Closed, std::string())
                        : NetFailureText(NetProblemOf(errno), SystemText(errno));
        return Result::Failed;
    }

    bool Write(const std::string& bytes, int waitMs, std::string* error) override
    {
        // As for the serial device, the time covers the whole of `bytes`, and a failure may come
        // after a part was sent.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Without MSG_NOSIGNAL, sending on a broken connection raises SIGPIPE, which ends the
            // program by default.
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                *error = NetFailureText(NetProblemOf(errno), SystemText(errno));
                return false;
            }
            short revents = 0;
            if (WaitFor(fd_, POLLOUT, MsLeft(deadline), &revents) <= 0) {
                *error = "the peer took no bytes within " + std::to_string(waitMs) + " ms";
                return false;
            }
        }
        return true;
    }

    // Input is read without waiting and thrown away until Read returns something other than Data.
    // The text of an error met here is not passed on.
    void DropInput() override
    {
        std::string gone;
        std::string error;
        while (gone.size() < (1u << 20) && Read(&gone, 4096, 0, &error) == Result::Data)
            gone.clear();
    }

private:
    int fd_;
};

}  // namespace

namespace {

#ifdef __linux__
// The kernel's RS-485 mode: the driver raises and drops RTS around each write itself, with the
// delays, which no program can time as closely from user space.
bool SetRs485(int fd, const Rs485& r, std::string* why)
{
    serial_rs485 conf{};
    conf.flags = SER_RS485_ENABLED | (r.rts == Rs485::Rts::OnSend ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND);
    conf.delay_rts_before_send = unsigned(r.delayBeforeMs);
    conf.delay_rts_after_send = unsigned(r.delayAfterMs);
    if (::ioctl(fd, TIOCSRS485, &conf) == 0)
        return true;
    *why = "the driver refuses RS-485 mode (TIOCSRS485: " + SystemText(errno) +
           "); an adapter that switches by itself needs no --rs485";
    return false;
}
#else
bool SetRs485(int, const Rs485&, std::string* why)
{
    *why = "RS-485 mode is not supported on this system";
    return false;
}
#endif

}  // namespace

static std::unique_ptr<PosixSerial> OpenPlainSerial(const std::string& path, int baud, OpenProblem* problem,
                                                    std::string* detail)
{
    const std::string device = !path.empty() && path.front() == '/' ? CanonicalDevicePath(path) : path;
    // The lock file first, as Qt takes it: a port held by the window says "busy" here too, and a
    // port held by either says it in the lock's words for every user (root's open passes a port in
    // exclusive mode; anyone else's is refused "Device or resource busy"). Not for a device that is
    // not there: a line waiting for its unplugged adapter would hold the name's lock at every
    // attempt, and refuse it to the program that opens the next device of that name.
    const std::string lockPath = LockPath(device);
    int lockFd = -1;
    struct stat st {};
    if (!lockPath.empty() && ::stat(device.c_str(), &st) == 0) {
        bool busy = false;
        lockFd = TakeLock(lockPath, &busy);
        if (busy) {
            *problem = OpenProblem::Busy;
            *detail = "Permission error while locking the device";
            return nullptr;
        }
    }
    auto dropLock = [&] {
        if (lockFd >= 0) {
            ::unlink(lockPath.c_str());
            ::close(lockFd);
        }
    };
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        dropLock();
        *problem = ProblemOf(e);
        *detail = SystemText(e);
        return nullptr;
    }
    bool exclusive = false;
    auto fail = [&](OpenProblem p, int e) {
        if (exclusive)
            ::ioctl(fd, TIOCNXCL);
        dropLock();
        ::close(fd);
        *problem = p;
        *detail = SystemText(e);
        return nullptr;
    };
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(errno == ENOTTY ? OpenProblem::Other : ProblemOf(errno), errno);
    exclusive = true;
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return fail(OpenProblem::Other, errno);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = StandardSpeed(baud);
    if (speed != B0) {
        if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
            return fail(OpenProblem::Unsupported, errno);
        return std::make_unique<PosixSerial>(fd, lockFd, lockPath, tio, true);
    }
    // A later tcsetattr() would put back a standard rate, so the driver's threshold (VMIN) is
    // left alone at such a rate.
    if (::tcsetattr(fd, TCSANOW, &tio) == 0 && SetLineRate(fd, baud))
        return std::make_unique<PosixSerial>(fd, lockFd, lockPath, tio, false);
    return fail(OpenProblem::Unsupported, EINVAL);
}

std::unique_ptr<ByteStream> OpenSerialDevice(const std::string& path, int baud, OpenProblem* problem,
                                             std::string* detail, const Rs485& rs485)
{
    std::unique_ptr<PosixSerial> s = OpenPlainSerial(path, baud, problem, detail);
    if (!s || !rs485.On())
        return s;
    if (!SetRs485(s->Fd(), rs485, detail)) {
        *problem = OpenProblem::Unsupported;
        return nullptr;
    }
    return s;
}

namespace {

// getaddrinfo on a thread of its own, waited for in steps that look at `stop`: a name server
// that drops our packets holds it for tens of seconds, and it cannot be cut short. A lookup that
// is left finishes alone and frees its result.
int LookUp(const std::string& host, const std::string& port, const addrinfo& hints,
           const std::function<bool()>& stop, addrinfo** found, bool* stopped)
{
    *stopped = false;
    if (!stop)
        return ::getaddrinfo(host.c_str(), port.c_str(), &hints, found);
    struct Lookup {
        std::mutex mu;
        std::condition_variable done;
        bool finished = false, left = false;
        int rc = 0, error = 0;
        addrinfo* found = nullptr;
    };
    const auto l = std::make_shared<Lookup>();
    std::thread([l, host, port, hints] {
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        const int error = errno;
        std::lock_guard<std::mutex> lock(l->mu);
        if (l->left) {
            if (found)
                ::freeaddrinfo(found);
            return;
        }
        l->rc = rc;
        l->error = error;
        l->found = found;
        l->finished = true;
        l->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(l->mu);
    while (!l->done.wait_for(lock, std::chrono::milliseconds(kStopStepMs), [&] { return l->finished; }))
        if (stop()) {
            l->left = true;
            *stopped = true;
            return EAI_AGAIN;
        }
    *found = l->found;
    errno = l->error;
    return l->rc;
}

}  // namespace

std::unique_ptr<ByteStream> ConnectTcp(const NetEndpoint& endpoint, int waitMs, NetProblem* problem,
                                       std::string* detail, const std::function<bool()>& stop)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    bool stopped = false;
    const int gai = LookUp(endpoint.host, port, hints, stop, &found, &stopped);
    if (stopped) {
        *problem = NetProblem::Other;
        *detail = "stopped while the name was looked up";
        return nullptr;
    }
    if (gai != 0 || !found) {
        *problem = gai == EAI_SYSTEM ? NetProblemOf(errno) : NetProblem::NameNotFound;
        *detail = gai == EAI_SYSTEM ? SystemText(errno) : ::gai_strerror(gai);
        return nullptr;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    *problem = NetProblem::Other;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            *problem = NetProblemOf(errno);
            *detail = SystemText(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                short revents = 0;
                int n = 0;
                // In steps when a stop may come: a device whose packets are dropped never answers.
                do
                    n = WaitFor(fd, POLLOUT, stop ? std::min(MsLeft(deadline), kStopStepMs) : MsLeft(deadline),
                                &revents);
                while (n == 0 && stop && !stop() && MsLeft(deadline) > 0);
                socklen_t len = sizeof error;
                if (n == 0)
                    error = ETIMEDOUT;
                else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
            }
        }
        if (error == 0) {
            ::freeaddrinfo(found);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return std::make_unique<PosixTcp>(fd);
        }
        ::close(fd);
        *problem = NetProblemOf(error);
        *detail = SystemText(error);
        if (error == ETIMEDOUT)
            break;  // the whole wait is spent
    }
    ::freeaddrinfo(found);
    return nullptr;
}

}  // namespace zt
