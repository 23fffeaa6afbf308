// The simulator's record of when a reply's last byte went out, which the benchmark
// uses to time the program's own share of an exchange.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "sensor_sim.h"

using namespace zt;
using Clock = std::chrono::steady_clock;

namespace {

// Both tests send these 8 bytes; with no fault set, the reply to them is 11 bytes long.
const std::vector<std::uint8_t> kMeasurementRead = {0x01, 0x03, 0x00, 0x00, 0x00, 0x03, 0x05, 0xCB};

// Returns a descriptor that the caller must close, or -1 if the device cannot be opened.
int OpenRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode turns off echo, line buffering and character translation, which would otherwise
    // hold back or alter binary frames.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Reads until `want` bytes came or nothing came for 2 s.
std::vector<std::uint8_t> Read(int fd, std::size_t want)
{
    std::vector<std::uint8_t> got;
    while (got.size() < want) {
        // The 2 s limit starts afresh for each piece, so a reply that comes in parts is still
        // gathered whole.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        std::uint8_t buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        // A read takes up to 64 bytes, so the result can be longer than `want` as well as shorter.
        // Callers compare the exact size, which catches both.
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

// The counters are written right after the byte: the reader may be a little ahead.
bool AwaitCounters(const SensorSim& sim, const std::function<bool(const SimCounters&)>& done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!done(sim.Counters())) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(SimReplyWritten, StampedBetweenRequestAndReplyReadWithLineEmulation)
{
    SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.baud = 19200;
    SensorSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const int fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sim.Counters().replies_written, 0u);

    const Clock::time_point sent = Clock::now();
    ASSERT_EQ(::write(fd, kMeasurementRead.data(), kMeasurementRead.size()), 8);
    EXPECT_EQ(Read(fd, 11).size(), 11u);
    // Taken before the wait for the counters; taken after it, the upper bound would also allow for
    // the time spent waiting.
    const Clock::time_point read = Clock::now();
    ASSERT_TRUE(AwaitCounters(sim, [](const SimCounters& c) { return c.replies_written == 1; }));
    const SimCounters c = sim.Counters();
    EXPECT_GT(c.last_reply_written, sent);
    EXPECT_LT(c.last_reply_written, read);
    ::close(fd);
}

TEST(SimReplyWritten, CountsWhatGoesOutWhateverTheFault)
{
    SimOptions o;
    o.line_emulation = false;
    SensorSim sim(o);
    ASSERT_TRUE(sim.Start());
    const int fd = OpenRaw(sim.DevicePath());
    ASSERT_GE(fd, 0);

    // A split reply counts once, when its last piece is out; a silenced one never.
    const struct {
        Fault fault;
        std::size_t bytes;
    } cases[] = {{Fault::Split, 11}, {Fault::Silence, 0}, {Fault::Short, 5}, {Fault::Exception, 5}, {Fault::None, 11}};
    std::uint64_t written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(FaultName(c.fault));
        sim.SetFault(c.fault);
        // Read before the request goes out, so that the wait below sees exactly one more.
        const std::uint64_t requests = sim.Counters().requests;
        ASSERT_EQ(::write(fd, kMeasurementRead.data(), kMeasurementRead.size()), 8);
        // For a silenced request this count is the only sign that the simulator has taken it, and
        // the next round must not change the fault before then.
        ASSERT_TRUE(AwaitCounters(sim, [&](const SimCounters& s) { return s.requests == requests + 1; }));
        if (c.bytes == 0)
            continue;
        EXPECT_EQ(Read(fd, c.bytes).size(), c.bytes);
        ++written;
        // After the five cases `written` stands at 1, 1, 2, 3 and 4: the silenced request adds
        // nothing.
        ASSERT_TRUE(AwaitCounters(sim, [&](const SimCounters& s) { return s.replies_written == written; }));
    }
    const SimCounters s = sim.Counters();
    EXPECT_EQ(s.replies_written, s.replies);
    ::close(fd);
}
