// The simulator on a pseudo-terminal (or device): the worker thread that moves
// bytes between the line and the shared core, on the core's schedule.

#include "sensor_sim.h"

#include "line_rate.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>

#include "sim_worker.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// B0 doubles as "no constant here". Set on a terminal it would mean "hang up", so MakeRaw tests
// for it before it sets a speed.
speed_t SpeedConstant(int baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;  // 14400 and other rates have no constant; the speed is left as it is
    }
}

// Raw 8N1, receiver on, no modem control; the rate if it has a constant.
bool MakeRaw(int fd, int baud, std::string* error)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        *error = Errno("tcgetattr");
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t s = SpeedConstant(baud);
    if (s != B0) {
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        *error = Errno("tcsetattr");
        return false;
    }
    if (s == B0)
        SetLineRate(fd, baud);  // where the system can: so that a peer at this rate is heard
    return true;
}

// O_NONBLOCK keeps a full buffer from stalling the worker in write. FD_CLOEXEC keeps a child
// process from inheriting the descriptor and holding the pty open. Both are added to the flags
// already there; the device branch of Start gets the same two from open.
bool SetFdFlags(int fd, std::string* error)
{
    const int fl = fcntl(fd, F_GETFL);
    const int fdfl = fcntl(fd, F_GETFD);
    if (fl < 0 || fdfl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, fdfl | FD_CLOEXEC) != 0) {
        *error = Errno("fcntl");
        return false;
    }
    return true;
}

// Leaves -1 behind, so a second call on the same descriptor does nothing.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

struct SensorSim::Impl {
    explicit Impl(SimOptions o) : opt(std::move(o)), bus(opt, Clock::now()) {}

    // Must stay declared before bus: members are built in this order, and bus is constructed from
    // opt.
    SimOptions opt;
    LockedBus bus;

    // Set in Start, read-only afterwards (until Stop).
    std::string path;
    std::string linkMade;  // the link path when we made it
    int master = -1;       // the side the sim reads and writes
    int slaveKeep = -1;    // our own slave fd: keeps the pty from hanging up while the program has it closed
    bool ownPty = false;   // the master end of a pty made here, which sees the rate the peer set
    SimWorker worker;

    void Run();
};

SensorSim::SensorSim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SensorSim::~SensorSim() { Stop(); }

bool SensorSim::Start(std::string* error)
{
    std::string localError;
    std::string& err = error ? *error : localError;
    Impl& d = *impl_;
    if (d.worker.Started()) {
        err = "already started";
        return false;
    }
    if (d.opt.station < 1 || d.opt.station > 247 ||
        std::any_of(d.opt.stations.begin(), d.opt.stations.end(), [](int s) { return s < 1 || s > 247; })) {
        err = "station must be 1..247";
        return false;
    }
    if (d.opt.baud <= 0) {
        err = "baud must be positive";
        return false;
    }

    auto fail = [&](const std::string& message) {
        CloseFd(d.master);
        CloseFd(d.slaveKeep);
        err = message;
        return false;
    };

    if (d.opt.device.empty()) {
        int m = -1, s = -1;
        if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0)
            return fail(Errno("openpty"));
        d.master = m;
        d.slaveKeep = s;
        d.ownPty = true;
        char name[128] = {};
        if (ttyname_r(s, name, sizeof name) != 0)
            return fail(Errno("ttyname_r"));
        d.path = name;
        std::string e;
        if (!MakeRaw(d.slaveKeep, d.opt.baud, &e) || !MakeRaw(d.master, d.opt.baud, &e) || !SetFdFlags(d.master, &e) ||
            !SetFdFlags(d.slaveKeep, &e))
            return fail(e);
    } else {
        d.ownPty = false;
        d.master = ::open(d.opt.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (d.master < 0)
            return fail(Errno("open " + d.opt.device));
        d.path = d.opt.device;
        std::string e;
        if (isatty(d.master) && !MakeRaw(d.master, d.opt.baud, &e))
            return fail(e);
    }

    if (!d.opt.link.empty()) {
        struct stat st {};
        if (lstat(d.opt.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            return fail(d.opt.link + " exists and is not a symlink");
        const std::string tmp = d.opt.link + ".tmp-" + std::to_string(getpid()) + "-" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(this));
        ::unlink(tmp.c_str());
        // The temporary name is our own business: a failure names the link asked for.
        const std::string cannot = "cannot make the link " + d.opt.link;
        if (symlink(d.path.c_str(), tmp.c_str()) != 0)
            return fail(Errno(cannot));
        if (rename(tmp.c_str(), d.opt.link.c_str()) != 0) {
            const std::string e = Errno(cannot);
            ::unlink(tmp.c_str());
            return fail(e);
        }
        d.linkMade = d.opt.link;
    }

    std::string e;
    if (!d.worker.Start([&d] { d.Run(); }, &e)) {
        if (!d.linkMade.empty())
            ::unlink(d.linkMade.c_str());
        d.linkMade.clear();
        return fail(e);
    }
    return true;
}

std::string SensorSim::DevicePath() const { return impl_->path; }

void SensorSim::Stop()
{
    Impl& d = *impl_;
    // The worker ends before the descriptors close: Run still polls master, and a closed number
    // could be reused by another open.
    if (!d.worker.Stop())
        return;
    CloseFd(d.master);
    CloseFd(d.slaveKeep);
    if (!d.linkMade.empty()) {
        // Remove the link only if it is still ours (another sim may have replaced it).
        char target[PATH_MAX] = {};
        // readlink adds no terminator, so the text is built from the returned length.
        const ssize_t n = readlink(d.linkMade.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == d.path)
            ::unlink(d.linkMade.c_str());
        d.linkMade.clear();
    }
}

void SensorSim::SetFault(Fault fault)
{
    impl_->bus.With([&](SensorBus& b) { b.SetFault(fault); });
}

bool SensorSim::SetStationFault(std::uint8_t station, Fault fault)
{
    return impl_->bus.With([&](SensorBus& b) { return b.SetStationFault(station, fault); });
}

void SensorSim::SetRandomFaults(double p)
{
    impl_->bus.With([&](SensorBus& b) { b.SetRandomFaults(p); });
}

void SensorSim::SetValues(std::optional<std::array<std::uint16_t, 3>> values)
{
    impl_->bus.With([&](SensorBus& b) { b.SetValues(values); });
}

std::uint8_t SensorSim::Station() const
{
    return impl_->bus.With([](SensorBus& b) { return b.Station(); });
}

std::array<std::uint16_t, 3> SensorSim::Offsets() const
{
    // The lambda returns by value, so no reference into the bus outlives the With call.
    return impl_->bus.With([](SensorBus& b) { return b.Offsets(); });
}

std::array<std::uint16_t, 3> SensorSim::StationOffsets(std::uint8_t station) const
{
    return impl_->bus.With([station](SensorBus& b) { return b.StationOffsets(station); });
}

SimCounters SensorSim::Counters() const
{
    return impl_->bus.With([](SensorBus& b) { return b.Counters(); });
}

void SensorSim::Impl::Run()
{
    const milliseconds hangupRetry(50);
    std::deque<SensorCore::Outgoing> out;
    bool hungUp = false;
    Clock::time_point retryAt;

    for (;;) {
        Clock::time_point now = Clock::now();

        // Everything that is due goes out now.
        SendDue(&out, now, &bus, [this](const std::vector<std::uint8_t>& bytes) {
            const ssize_t n = ::write(master, bytes.data(), bytes.size());
            (void)n;  // a full buffer or no listener loses the bytes, as on a bus
        });
        if (hungUp && now >= retryAt)
            hungUp = false;

        Clock::time_point wakeAt = Clock::time_point::max();
        if (!out.empty())
            wakeAt = out.front().at;
        if (hungUp)
            wakeAt = std::min(wakeAt, retryAt);
        timespec ts{};
        timespec* tsp = nullptr;
        if (wakeAt != Clock::time_point::max()) {
            const auto wait = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(wakeAt - now));
            ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
            tsp = &ts;
        }

        pollfd fds[2] = {{worker.WakeFd(), POLLIN, 0}, {hungUp ? -1 : master, POLLIN, 0}};
        const int r = ppoll(fds, 2, tsp, nullptr);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;  // Stop
        if (fds[1].revents == 0)
            continue;

        std::uint8_t buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // EIO / hang-up (the far side of a device is gone): look again later, without spinning.
            hungUp = true;
            retryAt = Clock::now() + hangupRetry;
            continue;
        }
        // Sent at another rate, a request is noise to the sensor. A rate that cannot be told is heard.
        const int peerRate = ownPty && !opt.any_rate ? LineRateOf(master) : 0;
        if (peerRate > 0 && peerRate != opt.baud)
            continue;
        std::vector<SensorCore::Outgoing> replies =
            bus.With([&](SensorBus& b) { return b.Receive(buf, static_cast<std::size_t>(n), Clock::now()); });
        for (auto& o : replies)
            out.push_back(std::move(o));
    }
}

}  // namespace zt
