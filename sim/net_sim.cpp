// The simulator on TCP: one worker thread polls the listener and the connections,
// frames requests per connection and hands them to the shared core one at a time.

#include "net_sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "crc16.h"
#include "mbap.h"
#include "sim_worker.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPackingGap = std::chrono::milliseconds(kSplitGapMs / 2);

struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    std::vector<std::uint8_t> rx;
};

// A request taken off a connection, waiting for the sensor.
struct Request {
    std::uint64_t connection = 0;
    std::vector<std::uint8_t> frame;  // RTU, CRC included
    std::uint16_t transaction = 0;    // Modbus TCP
};

void SendAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    // Replies are small; a peer that does not read loses them, as a bus would.
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct NetSim::Impl {
    explicit Impl(SimOptions o) : opt(std::move(o)), bus(opt, Clock::now()) {}

    SimOptions opt;
    LockedBus bus;

    std::string endpoint;
    int listener = -1;

    std::vector<Connection> connections;
    std::uint64_t nextId = 1;
    std::deque<Request> queue;
    // The reply in progress: its pieces and whom they go to.
    std::deque<SensorCore::Outgoing> out;
    Request serving;
    SimWorker worker;

    void Run();
    void Frame(Connection& c);
    void Serve();
};

NetSim::NetSim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

NetSim::~NetSim() { Stop(); }

bool NetSim::Start(std::string* error)
{
    std::string localError;
    std::string& err = error ? *error : localError;
    Impl& d = *impl_;
    if (d.worker.Started()) {
        err = "already started";
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    const bool v6 = d.opt.listen_host.find(':') != std::string::npos;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(d.opt.listen_port));
        if (inet_pton(AF_INET6, d.opt.listen_host.c_str(), &a->sin6_addr) != 1) {
            err = "--listen: '" + d.opt.listen_host + "' is not a numeric IPv6 address";
            return false;
        }
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(d.opt.listen_port));
        if (inet_pton(AF_INET, d.opt.listen_host.c_str(), &a->sin_addr) != 1) {
            err = "--listen: '" + d.opt.listen_host + "' is not a numeric IPv4 address";
            return false;
        }
        len = sizeof *a;
    }
    d.listener = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (d.listener < 0 || ::setsockopt(d.listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(d.listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(d.listener, 8) != 0 ||
        ::getsockname(d.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        err = Errno("--listen " + d.opt.listen_host);
        if (d.listener >= 0)
            ::close(d.listener);
        d.listener = -1;
        return false;
    }
    const int port =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    d.endpoint = std::string(d.opt.mbap ? "modbus-tcp://" : "tcp://") +
                 (v6 ? "[" + d.opt.listen_host + "]" : d.opt.listen_host) + ":" + std::to_string(port);
    if (!d.worker.Start([&d] { d.Run(); }, &err)) {
        ::close(d.listener);
        d.listener = -1;
        return false;
    }
    return true;
}

std::string NetSim::Endpoint() const { return impl_->endpoint; }

void NetSim::Stop()
{
    Impl& d = *impl_;
    if (!d.worker.Stop())
        return;
    for (Connection& c : d.connections)
        ::close(c.fd);
    d.connections.clear();
    ::close(d.listener);
    d.listener = -1;
}

std::uint8_t NetSim::Station() const
{
    return impl_->bus.With([](SensorBus& b) { return b.Station(); });
}

bool NetSim::SetStationFault(std::uint8_t station, Fault fault)
{
    return impl_->bus.With([&](SensorBus& b) { return b.SetStationFault(station, fault); });
}

SimCounters NetSim::Counters() const
{
    return impl_->bus.With([](SensorBus& b) { return b.Counters(); });
}

void NetSim::Impl::Frame(Connection& c)
{
    for (;;) {
        if (opt.mbap) {
            const MbapHead head = ReadMbapHead(c.rx.data(), c.rx.size());
            if (head.status == MbapHead::Incomplete)
                return;
            if (head.status == MbapHead::Bad) {
                // No way to find the next frame: a gateway drops the connection's bytes.
                c.rx.clear();
                return;
            }
            queue.push_back({c.id, MbapToRtu(c.rx.data(), head.length), head.transaction});
            c.rx.erase(c.rx.begin(), c.rx.begin() + static_cast<std::ptrdiff_t>(head.length));
        } else {
            // Every request of this sensor is 8 bytes; bytes before a frame with a valid
            // CRC are dropped one by one, as the sensor does on its line.
            if (c.rx.size() < kSimRequestLen)
                return;
            if (!CrcHolds(c.rx.data(), kSimRequestLen)) {
                c.rx.erase(c.rx.begin());
                continue;
            }
            queue.push_back({c.id, std::vector<std::uint8_t>(c.rx.begin(), c.rx.begin() + kSimRequestLen), 0});
            c.rx.erase(c.rx.begin(), c.rx.begin() + kSimRequestLen);
        }
    }
}

void NetSim::Impl::Serve()
{
    // One request at a time: the next one waits until the last reply is out.
    while (out.empty() && !queue.empty()) {
        serving = std::move(queue.front());
        queue.pop_front();
        std::vector<SensorCore::Outgoing> replies =
            bus.With([&](SensorBus& b) { return b.Receive(serving.frame.data(), serving.frame.size(), Clock::now()); });
        if (opt.mbap && !replies.empty()) {
            // The gateway sends the reply whole once it has it off the bus, CRC dropped. A reply
            // damaged on the bus (a fault: bad CRC, cut short, stray bytes before it) is answered
            // as gateways do: exception 0B, the target device failed to respond.
            std::vector<std::uint8_t> rtu;
            for (const auto& o : replies)
                rtu.insert(rtu.end(), o.bytes.begin(), o.bytes.end());
            if (rtu.size() < 4 || !CrcHolds(rtu.data(), rtu.size()))
                rtu = {serving.frame[0], static_cast<std::uint8_t>(serving.frame[1] | 0x80), 0x0B, 0, 0};  // CRC place
            replies = {{replies.back().at, RtuToMbap(rtu.data(), rtu.size(), serving.transaction), true}};
        }
        for (auto& o : replies) {
            // A device server sends what came off the line once the line has been quiet for a
            // moment, not byte by byte: bytes closer than that go in one segment; the pieces of
            // a split reply stay apart.
            if (!out.empty() && o.at - out.back().at < kPackingGap) {
                out.back().bytes.insert(out.back().bytes.end(), o.bytes.begin(), o.bytes.end());
                out.back().at = o.at;
                out.back().endsReply = out.back().endsReply || o.endsReply;
                continue;
            }
            out.push_back(std::move(o));
        }
    }
}

void NetSim::Impl::Run()
{
    // The reply goes to the connection that asked; one that has gone loses it, as on a bus.
    const auto toAsker = [this](const std::vector<std::uint8_t>& bytes) {
        const auto c = std::find_if(connections.begin(), connections.end(),
                                    [&](const Connection& k) { return k.id == serving.connection; });
        if (c != connections.end() && !bytes.empty())
            SendAll(c->fd, bytes);
    };
    for (;;) {
        SendDue(&out, Clock::now(), &bus, toAsker);
        Serve();
        SendDue(&out, Clock::now(), &bus, toAsker);

        int timeoutMs = -1;
        if (!out.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(out.front().at - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, (wait.count() + 999) / 1000));
        }
        std::vector<pollfd> fds = {{worker.WakeFd(), POLLIN, 0}, {listener, POLLIN, 0}};
        for (const Connection& c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0)
            return;  // Stop
        if (fds[1].revents != 0) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                connections.push_back({fd, nextId++, {}});
            }
        }
        std::vector<std::uint64_t> gone;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Connection& c = connections[i - 2];
            std::uint8_t buf[512];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.rx.insert(c.rx.end(), buf, buf + n);
                Frame(c);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                gone.push_back(c.id);
            }
        }
        for (const std::uint64_t id : gone) {
            const auto c =
                std::find_if(connections.begin(), connections.end(), [&](const Connection& k) { return k.id == id; });
            ::close(c->fd);
            connections.erase(c);
            queue.erase(std::remove_if(queue.begin(), queue.end(),
                                       [&](const Request& q) { return q.connection == id; }),
                        queue.end());
        }
    }
}

}  // namespace zt
