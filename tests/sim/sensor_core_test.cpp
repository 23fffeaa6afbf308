// SensorCore's framing and its schedule, with the clock in the test's hand: a
// reply starts after the turnaround and each byte is due one byte time (10 bits
// at the baud rate) after the one before.

#include <gtest/gtest.h>

#include <cmath>

#include "hex_bytes.h"
#include "sensor_core.h"

using zt_sim_test::Bytes;
using zt_sim_test::Hex;
using Clock = zt::SensorCore::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Asks station 1, the default of SimOptions, for three registers from register 0.
const char* const kMeasurementRead = "01 03 00 00 00 03 05 CB";
// Carries the values set in Fixed: 09 E6 is 2534, 17 70 is 6000 and 27 10 is 10000.
const char* const kMeasurementReply = "01 03 06 09 E6 17 70 27 10 36 69";

// Options with fixed measurements and a fixed seed, so that the reply is the same at any time and
// only the schedule depends on the baud rate.
zt::SimOptions Fixed(int baud)
{
    zt::SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.baud = baud;
    o.seed = 1;
    return o;
}

// Hands the bytes to the core as if they had arrived at the given time. What comes back says when
// each part is due, so the tests never have to sleep.
std::vector<zt::SensorCore::Outgoing> Send(zt::SensorCore& core, const std::string& hex, Clock::time_point at)
{
    const auto bytes = Bytes(hex);
    return core.Receive(bytes.data(), bytes.size(), at);
}

// Joins the bytes and leaves the due times out, so the same expected text fits a reply sent byte
// by byte or in one piece.
std::string Joined(const std::vector<zt::SensorCore::Outgoing>& out)
{
    std::vector<std::uint8_t> all;
    for (const auto& o : out)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return Hex(all);
}

}  // namespace

TEST(SensorCoreSchedule, ReplyBytesFollowTheTurnaroundOneByteTimeApart)
{
    for (const int baud : {4800, 9600, 14400, 19200}) {
        SCOPED_TRACE(baud);
        zt::SensorCore core(Fixed(baud), Clock::time_point{});
        const Clock::time_point t = Clock::time_point{} + milliseconds(100);
        const auto out = Send(core, kMeasurementRead, t);
        ASSERT_EQ(out.size(), 11u);
        EXPECT_EQ(Joined(out), kMeasurementReply);
        // Ten bits in whole nanoseconds: 9600 baud gives 1041666, with the fraction cut off. The
        // times below are compared exactly, so the core has to cut it off in the same way.
        const nanoseconds byteTime(10'000'000'000LL / baud);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The factor is i + 1 because a byte is due when it has fully passed the line: at 9600
            // baud the first comes 5 + 1.04 ms after the request.
            EXPECT_EQ(out[i].at, t + milliseconds(5) + byteTime * static_cast<long>(i + 1)) << "byte " << i;
            // Marks just the last byte, the point at which the whole reply is out.
            EXPECT_EQ(out[i].endsReply, i + 1 == out.size()) << "byte " << i;
        }
    }
}

TEST(SensorCoreSchedule, ABaudChangeTakesEffectForTheNextReply)
{
    zt::SensorCore core(Fixed(9600), Clock::time_point{});
    const Clock::time_point t = Clock::time_point{} + milliseconds(100);
    // Set before the request, so all 11 bytes use the new byte time; the turnaround is still 5 ms.
    core.SetBaud(19200);
    const auto out = Send(core, kMeasurementRead, t);
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out.back().at, t + milliseconds(5) + nanoseconds(10'000'000'000LL / 19200) * 11);
}

TEST(SensorCoreSchedule, ASecondRequestIsAnsweredAfterTheFirstReplyIsOut)
{
    zt::SensorCore core(Fixed(9600), Clock::time_point{});
    const Clock::time_point t = Clock::time_point{} + milliseconds(100);
    const auto first = Send(core, kMeasurementRead, t);
    // Arrives while the first reply is still going out (it ends after ~16.5 ms).
    const auto second = Send(core, kMeasurementRead, t + milliseconds(1));
    ASSERT_EQ(second.size(), 11u);
    // On its own the second reply would begin about 7 ms after t. It is queued behind the first
    // instead and goes on one byte time after it, at about 17.5 ms, with no further turnaround.
    EXPECT_EQ(second.front().at, first.back().at + nanoseconds(10'000'000'000LL / 9600));
}

TEST(SensorCoreSchedule, WithoutLineEmulationTheReplyIsDueAtOnceInOnePiece)
{
    zt::SimOptions o = Fixed(9600);
    o.line_emulation = false;
    zt::SensorCore core(o, Clock::time_point{});
    const Clock::time_point t = Clock::time_point{} + milliseconds(100);
    const auto out = Send(core, kMeasurementRead, t);
    ASSERT_EQ(out.size(), 1u);
    // The turnaround is left out as well, although turnaround_ms still has its default of 5.
    EXPECT_EQ(out[0].at, t);
    EXPECT_TRUE(out[0].endsReply);
    EXPECT_EQ(Joined(out), kMeasurementReply);
}

TEST(SensorCoreFraming, PiecesStrayBytesAndSilence)
{
    const Clock::time_point t0 = Clock::time_point{} + milliseconds(100);
    const microseconds withinSilence(3000);  // 3.5 characters at 9600 baud are 3.65 ms
    const microseconds beyondSilence(4000);
    // Bytes that arrive together.
    struct Step {
        const char* bytes;
        microseconds after;  // since the previous step
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* reply;  // everything sent back
        // Counts bytes given up for good. Those still waiting at the end are not in it, such as
        // the four bytes of the second half in the split beyond the silence.
        std::uint64_t dropped;
    };
    // Eight bytes that form no valid request lose their first byte and are tried again from the
    // next, so three stray bytes cost three. The bad CRC counts 1 for the same reason: the seven
    // bytes left may still be the start of a request.
    const Case cases[] = {
        {"whole frame", {{kMeasurementRead, microseconds(0)}}, kMeasurementReply, 0},
        {"split in two within the silence",
         {{"01 03 00 00", microseconds(0)}, {"00 03 05 CB", withinSilence}},
         kMeasurementReply,
         0},
        {"split in two beyond the silence", {{"01 03 00 00", microseconds(0)}, {"00 03 05 CB", beyondSilence}}, "", 4},
        {"stray bytes ahead", {{"FF 00 7E 01 03 00 00 00 03 05 CB", microseconds(0)}}, kMeasurementReply, 3},
        {"partial frame dropped, the next one answered",
         {{"01 03 00", microseconds(0)}, {kMeasurementRead, beyondSilence}},
         kMeasurementReply,
         3},
        {"bad CRC", {{"01 03 00 00 00 03 05 CC", microseconds(0)}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new core per case, because leftover bytes and the counter would carry over into the
        // next.
        zt::SensorCore core(Fixed(9600), Clock::time_point{});
        Clock::time_point t = t0;
        std::vector<zt::SensorCore::Outgoing> all;
        for (const Step& s : c.steps) {
            // The pauses add up, so each one is measured from the previous step and not from t0.
            t += s.after;
            for (auto& o : Send(core, s.bytes, t))
                all.push_back(std::move(o));
        }
        EXPECT_EQ(Joined(all), c.reply);
        EXPECT_EQ(core.Counters().dropped_bytes, c.dropped);
    }
}

TEST(SensorCoreFaults, AFaultShapesTheReplyAndIsCounted)
{
    zt::SimOptions o = Fixed(9600);
    // The fault is set once through the options and once, below, on the running core; both ways
    // must work.
    o.fault = zt::Fault::BadCrc;
    zt::SensorCore core(o, Clock::time_point{});
    EXPECT_EQ(Joined(Send(core, kMeasurementRead, Clock::time_point{} + milliseconds(10))),
              "01 03 06 09 E6 17 70 27 10 36 96");
    core.SetFault(zt::Fault::Silence);
    EXPECT_TRUE(Send(core, kMeasurementRead, Clock::time_point{} + milliseconds(100)).empty());
    const zt::SimCounters c = core.Counters();
    // A silenced request still counts as a request but not as a reply, while a reply with a spoilt
    // CRC counts as both.
    EXPECT_EQ(c.requests, 2u);
    EXPECT_EQ(c.replies, 1u);
    EXPECT_EQ(c.faults[static_cast<int>(zt::Fault::BadCrc)], 1u);
    EXPECT_EQ(c.faults[static_cast<int>(zt::Fault::Silence)], 1u);
}

// The sensor applies its calibration: an offset written moves its measurement by the change
// from the offset it started with, within what a word can hold.
TEST(SensorCoreCalibration, WrittenOffsetsMoveTheMeasurements)
{
    zt::SimOptions o = Fixed(9600);
    o.line_emulation = false;
    // These starting offsets count as already contained in the values, so the first read gives the
    // values unchanged.
    o.offsets = {0, 65386, 50};  // -1.50 on the humidity, +0.50 on the pressure at start
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10};
    zt::SensorCore core(o, Clock::time_point{});
    Clock::time_point t{};
    // Moves the clock on by 100 ms per request, so that each one arrives after the previous
    // exchange and well past the silence.
    const auto ask = [&](const std::string& request) {
        t += milliseconds(100);
        return Joined(Send(core, request, t));
    };
    // Nine bytes as text take 9 * 3 - 1 = 26 characters, which leaves out the CRC.
    EXPECT_EQ(ask(kMeasurementRead).substr(0, 26), "01 03 06 09 E6 17 70 00 0A");  // as started
    // 0x03E8 is 1000, so the temperature goes from 2534 to 3534 = 0x0DCE in the last read.
    ask("01 06 0A 07 03 E8 3B 6D");                                                // temperature +10.00
    ask("01 06 0A 08 00 00 0B D0");                                                // humidity 0: +1.50 from the start
    // 0xFF9C is -100 and the start was 50, a change of -150. The pressure of 10 would become -140
    // and is held at 0.
    ask("01 06 0A 09 FF 9C 1B 89");  // pressure -1.00: -1.50 from the start, below 0
    // 35.34, 61.50 and 0 (a word cannot go below 0).
    EXPECT_EQ(ask(kMeasurementRead).substr(0, 26), "01 03 06 0D CE 18 06 00 00");
}

// The chamber: a reading starts away from its value and approaches it, each station reads
// off by its own bias, and a sensor whose memory fails echoes a write it does not keep.
TEST(SensorCoreChamber, SettlesTowardsItsValueWithItsBias)
{
    zt::SimOptions o = Fixed(9600);
    o.line_emulation = false;
    o.settle_s = 10;
    // Station 1 is listed second on purpose for the check: the entry must be found by its station,
    // not by its place, and the 100 of station 2 must not show.
    o.bias = {{2, {100, 0, 0}}, {1, {-50, 200, -10}}};
    zt::SensorCore core(o, Clock::time_point{});
    // Asks at the given second and puts each register together from its high and low byte.
    auto read = [&](double s) {
        const auto out = Send(core, kMeasurementRead, Clock::time_point{} + milliseconds(static_cast<long>(s * 1000)));
        const std::vector<std::uint8_t> b = out.at(0).bytes;
        return std::array<int, 3>{b[3] << 8 | b[4], b[5] << 8 | b[6], b[7] << 8 | b[8]};
    };
    // The three reads run from left to right, so the core sees time going forward.
    const std::array<int, 3> start = read(0), later = read(10), settled = read(200);
    const std::array<int, 3> value{2534 - 50, 6000 + 200, 10000 - 10};
    for (std::size_t q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        EXPECT_EQ(start[q], value[q] + zt::kSettleStart[q]);
        // settle_s is the time constant: after 10 s the distance left is the starting one times
        // exp(-1), about 37 %, rounded to a whole hundredth.
        EXPECT_EQ(later[q], value[q] + static_cast<int>(std::lround(zt::kSettleStart[q] * std::exp(-1.0))));
        // After 200 s, twenty time constants, the rest is far below half a hundredth and rounds
        // away.
        EXPECT_EQ(settled[q], value[q]);
    }
}

TEST(SensorCoreChamber, NoiseHasItsSpreadAndLostWritesAreEchoed)
{
    zt::SimOptions o = Fixed(9600);
    o.line_emulation = false;
    // Given in units of the measurement; 0.05 is a spread of 5 hundredths in the register.
    o.noise = 0.05;
    zt::SensorCore core(o, Clock::time_point{});
    double sum = 0, squares = 0;
    constexpr int kReads = 2000;
    for (int i = 0; i < kReads; ++i) {
        const auto out = Send(core, kMeasurementRead, Clock::time_point{} + milliseconds(i));
        const int t = out.at(0).bytes[3] << 8 | out.at(0).bytes[4];
        sum += t - 2534;
        squares += double(t - 2534) * (t - 2534);
    }
    // The mean of 2000 reads with a spread of 5 scatters by about 5 / sqrt(2000) = 0.11, so 0.5
    // leaves ample room. The fixed seed also makes the run repeatable.
    EXPECT_NEAR(sum / kReads, 0, 0.5);
    // The squares are taken around the true value 2534, not around the mean of the samples.
    EXPECT_NEAR(std::sqrt(squares / kReads), 5, 0.5);

    zt::SensorCore lost(Fixed(9600), Clock::time_point{});
    lost.SetOffsetWritesLost(true);
    // Temperature offset 0x0A07 set to 100: echoed, not kept.
    EXPECT_EQ(Joined(Send(lost, "01 06 0A 07 00 64 3A 38", Clock::time_point{})), "01 06 0A 07 00 64 3A 38");
    // The echo alone looks like success; the stored offset shows that the write was lost.
    EXPECT_EQ(lost.Offsets()[0], 0);
}

// The write faults a calibration must see through: every write echoed as sent, yet the offset
// kept is not what was written, or the echo comes too late and nothing answers after it.
TEST(SensorCoreChamber, WriteFaultsEchoTheWriteAndKeepSomethingElse)
{
    const struct {
        zt::WriteFault fault;
        const char* write;
        std::uint16_t kept;
    } cases[] = {
        {zt::WriteFault::None, "01 06 0A 07 00 C8 3A 45", 200},
        {zt::WriteFault::KeepWithin1, "01 06 0A 07 00 C8 3A 45", 100},     // 2.00 kept as 1.00
        {zt::WriteFault::KeepWithin1, "01 06 0A 07 FF 38 7B F1", 0xFF9C},  // -2.00 kept as -1.00
        {zt::WriteFault::Ignore, "01 06 0A 07 00 C8 3A 45", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(zt::WriteFaultName(c.fault)) + " " + c.write);
        zt::SimOptions o = Fixed(9600);
        o.line_emulation = false;
        o.write_faults = {{1, c.fault}};
        zt::SensorCore core(o, Clock::time_point{});
        EXPECT_EQ(Joined(Send(core, c.write, Clock::time_point{})), c.write);
        EXPECT_EQ(core.Offsets()[0], c.kept);
    }

    {
        // Only the offset written is cut: one it held from before beyond 1.00 stays.
        zt::SimOptions o = Fixed(9600);
        o.line_emulation = false;
        o.offsets = {0, 250, 0xFF06};  // 2.50 and -2.50
        o.write_faults = {{1, zt::WriteFault::KeepWithin1}};
        zt::SensorCore core(o, Clock::time_point{});
        EXPECT_EQ(Joined(Send(core, "01 06 0A 07 00 C8 3A 45", Clock::time_point{})), "01 06 0A 07 00 C8 3A 45");
        EXPECT_EQ(core.Offsets(), (std::array<std::uint16_t, 3>{100, 250, 0xFF06}));
    }

    zt::SimOptions o = Fixed(9600);
    o.line_emulation = false;
    o.write_faults = {{1, zt::WriteFault::LateThenSilent}};
    o.late_echo_ms = 1500;
    zt::SensorCore late(o, Clock::time_point{});
    const auto echo = Send(late, "01 06 0A 07 00 C8 3A 45", Clock::time_point{});
    ASSERT_EQ(echo.size(), 1u);
    EXPECT_EQ(echo[0].at, Clock::time_point{} + milliseconds(1500));
    EXPECT_EQ(late.Offsets()[0], 200) << "the write was kept";
    EXPECT_TRUE(Send(late, "01 03 00 07 00 01 35 CB", Clock::time_point{} + milliseconds(2000)).empty());
}
namespace {

// The varying readings as the sensor answers them at `at`, in hundredths.
std::array<int, 3> ReadingAt(zt::SensorCore& core, Clock::time_point at)
{
    const auto out = Send(core, kMeasurementRead, at);
    std::vector<std::uint8_t> all;
    for (const auto& o : out)
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    if (all.size() < 9)
        return {};
    return {all[3] << 8 | all[4], all[5] << 8 | all[6], all[7] << 8 | all[8]};
}

TEST(SensorCoreHold, HeldReadingsStandStillAndGoOnFromWhereTheyStood)
{
    zt::SimOptions o;
    o.line_emulation = false;
    o.seed = 5;
    zt::SensorCore held(o, Clock::time_point{}), free(o, Clock::time_point{});
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::seconds(100);
    const auto at = [&](int s) { return t0 + std::chrono::seconds(s); };
    EXPECT_EQ(ReadingAt(held, t0), ReadingAt(free, t0));
    held.Hold(true, t0);
    // Ten minutes held: every reading as at the hold, while the free sensor wandered on.
    bool wandered = false;
    for (int s = 10; s <= 600; s += 10) {
        EXPECT_EQ(ReadingAt(held, at(s)), ReadingAt(free, t0)) << s << " s";
        wandered = wandered || ReadingAt(free, at(s)) != ReadingAt(free, t0);
    }
    EXPECT_TRUE(wandered);
    // Released, it goes on from there: 30 s later it reads what the free one read 30 s after the hold.
    held.Hold(false, at(600));
    EXPECT_EQ(ReadingAt(held, at(630)), ReadingAt(free, at(30)));
}

}  // namespace
