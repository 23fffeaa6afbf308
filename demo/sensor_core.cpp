// The sensor's own behaviour on the line: request framing, the reply to each
// frame with its fault, and the schedule on which the reply goes out.

#include "sensor_core.h"

#include <algorithm>
#include <cmath>

#include "crc16.h"

namespace zt {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

double Clamped(double p) { return p > 0.0 ? std::min(p, 1.0) : 0.0; }  // NaN -> 0

// Two draws of 32 bits each fill the 64-bit seed: the shift binds tighter than the xor, so one
// draw lands in the upper half and the other in the lower.
std::uint64_t DrawSeed()
{
    std::random_device device;
    return static_cast<std::uint64_t>(device()) << 32 ^ device();
}

}  // namespace

// seed_ is declared before rng_ and noiseRng_, so it holds its value when both are built from it;
// moving the members apart in the class would break that. The rate is kept at 1 or more because
// ByteTime divides by it.
SensorCore::SensorCore(const SimOptions& options, Clock::time_point start)
    : options_(options),
      baud_(std::max(1, options.baud)),
      values_(options.values),
      fault_(options.fault),
      randomFaults_(Clamped(options.random_faults)),
      seed_(options.seed ? *options.seed : DrawSeed()),
      rng_(seed_),
      noiseRng_(seed_ ^ 0x5DEECE66Dull),
      noise_(options.noise),
      t0_(start),
      lastRx_(start),
      lineFree_(start)
{
    state_.station = options.station;
    // When several entries name the station, the last one counts. The match is made once, with the
    // starting station, so a later address change keeps the bias and the write fault.
    for (const StationBias& b : options.bias)
        if (b.station == options.station)
            bias_ = b.hundredths;
    for (const StationWriteFault& w : options.write_faults)
        if (w.station == options.station)
            writeFault_ = w.fault;
    // state_ holds the offsets as they are now, while options_.offsets keeps the starting ones;
    // HandleFrame needs both to tell how far an offset has moved.
    for (std::size_t i = 0; i < 3; ++i)
        state_.registers[7 + i] = options.offsets[i];
}

namespace {
// An offset word as the sensor reads it: above 32768 negative, in hundredths.
int Signed(std::uint16_t word) { return word > 32768 ? int(word) - 65536 : int(word); }
}  // namespace

const char* WriteFaultName(WriteFault f)
{
    switch (f) {
    case WriteFault::None:
        return "none";
    case WriteFault::KeepWithin1:
        return "keep-within-1";
    case WriteFault::Ignore:
        return "ignore";
    case WriteFault::LateThenSilent:
        return "late-then-silent";
    case WriteFault::KeepAddress:
        return "keep-address";
    }
    return "none";
}

// Compares against WriteFaultName itself, so the spellings cannot drift apart. A new kind must
// also join this list, or its name yields nullopt.
std::optional<WriteFault> WriteFaultFromName(const std::string& name)
{
    for (WriteFault f : {WriteFault::None, WriteFault::KeepWithin1, WriteFault::Ignore, WriteFault::LateThenSilent,
                        WriteFault::KeepAddress})
        if (name == WriteFaultName(f))
            return f;
    return std::nullopt;
}

void SensorCore::SetBaud(int baud) { baud_ = std::max(1, baud); }

// Ten bits per byte in whole nanoseconds, rounded down: 9600 baud gives 1,041,666 ns.
nanoseconds SensorCore::ByteTime() const { return nanoseconds(10'000'000'000LL / baud_); }

void SensorCore::SetRandomFaults(double p) { randomFaults_ = Clamped(p); }

std::array<std::uint16_t, 3> SensorCore::Offsets() const
{
    return {state_.registers[7], state_.registers[8], state_.registers[9]};
}

void SensorCore::NoteReplyWritten(Clock::time_point handedOver)
{
    ++counters_.replies_written;
    counters_.last_reply_written = handedOver;
}

std::vector<SensorCore::Outgoing> SensorCore::Receive(const std::uint8_t* bytes, std::size_t n, Clock::time_point now)
{
    std::vector<Outgoing> out;
    if (n == 0)
        return out;
    // 3.5 byte times in integer arithmetic. At 9600 baud that is about 3.65 ms; at 115200 it would
    // be about 0.3 ms, so the 1.75 ms floor applies.
    const nanoseconds silence = options_.line_emulation
                                    ? std::max<nanoseconds>(ByteTime() * 35 / 10, std::chrono::microseconds(1750))
                                    : milliseconds(20);
    if (!rx_.empty() && now - lastRx_ > silence) {
        // A partial frame followed by an inter-frame silence is dropped.
        counters_.dropped_bytes += rx_.size();
        rx_.clear();
    }
    lastRx_ = now;
    rx_.insert(rx_.end(), bytes, bytes + n);

    std::size_t pos = 0;
    // With three stray bytes ahead of a request, pos steps from 0 to 3, the frame is handled and
    // pos ends at 11. Fewer than 8 leftover bytes stay in rx_ for the next call.
    while (rx_.size() - pos >= kSimRequestLen) {
        if (CrcHolds(rx_.data() + pos, kSimRequestLen)) {
            HandleFrame(rx_.data() + pos, now, out);
            pos += kSimRequestLen;
        } else {
            ++pos;  // resynchronise: drop one byte and try again
            ++counters_.dropped_bytes;
        }
    }
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(pos));
    return out;
}

// Repeating the current state changes nothing, so the first moment of a hold stands. Held at 10 s
// and released at 25 s, held_ grows by 15 s, and at 30 s the measurements stand where they would
// at 15 s.
void SensorCore::Hold(bool held, Clock::time_point now)
{
    if (held && !heldSince_)
        heldSince_ = now;
    else if (!held && heldSince_) {
        held_ += now - *heldSince_;
        heldSince_.reset();
    }
}

void SensorCore::HandleFrame(const std::uint8_t* frame, Clock::time_point now, std::vector<Outgoing>& out)
{
    ++counters_.requests;
    const double seconds = std::chrono::duration<double>(now - t0_).count();
    // During a hold the clock is read at heldSince_, so the value freezes; min covers a frame
    // stamped earlier than the hold.
    const double wandered =
        std::chrono::duration<double>((heldSince_ ? std::min(*heldSince_, now) : now) - t0_ - held_).count();
    const auto m = values_ ? *values_ : VaryingMeasurements(wandered, seed_);
    // The sensor applies its calibration: the measurements are read with the offsets it
    // started with, and an offset written since moves its measurement by the change.
    for (std::size_t i = 0; i < 3; ++i) {
        // Starting at 65436 (-100) and rewritten to 50, the shift is +150, so a measurement of
        // 2500 reads 2650. An offset never rewritten shifts nothing.
        const int shift = Signed(state_.registers[7 + i]) - Signed(options_.offsets[i]);
        int value = int(m[i]) + bias_[i];
        // Without a chamber no draw is made: a seed replays the faults as it always did.
        if (options_.settle_s > 0 || noise_ > 0) {
            // Settling runs on the plain elapsed time, not on the time less holds. Temperature
            // starts 400 hundredths high and is about 147 high after one time constant.
            double v = value;
            if (options_.settle_s > 0)
                v += kSettleStart[i] * std::exp(-seconds / options_.settle_s);
            if (noise_ > 0)
                v += std::normal_distribution<double>(0.0, noise_ * 100.0)(noiseRng_);
            value = static_cast<int>(std::lround(v));
        }
        state_.registers[i] = static_cast<std::uint16_t>(std::clamp(value + shift, 0, 65535));
    }
    // Only frames to its own address are swallowed, so a broadcast write still takes effect.
    if (silent_ && frame[0] == state_.station)
        return;
    // Copied after the measurements are refreshed, so restoring it undoes only what the request
    // wrote.
    const SimState before = state_;
    const std::vector<std::uint8_t> reply = AnswerRequest(state_, frame, kSimRequestLen);
    // The write is recognised by its echo. A refused write answers with another function code and
    // a broadcast has no reply, so neither matches.
    const bool offsetWrite = reply.size() == 8 && reply[1] == 6 && reply[2] == 0x0A && reply[3] >= 7 && reply[3] <= 9;
    if (offsetWrite && writeFault_ == WriteFault::Ignore)
        for (std::size_t i = 7; i < 10; ++i)
            state_.registers[i] = before.registers[i];
    const bool addressWrite = reply.size() == 8 && reply[1] == 6 && reply[2] == 0x0B && reply[3] == 0x00;
    if (addressWrite && writeFault_ == WriteFault::KeepAddress)
        state_.station = before.station;
    // An offset of 250 is kept as 100, and 65236 (-300) is kept as -100, stored as 65436.
    if (offsetWrite && writeFault_ == WriteFault::KeepWithin1) {
        std::uint16_t& kept = state_.registers[reply[3]];  // the offset written, 7..9; the others stay
        kept = static_cast<std::uint16_t>(std::clamp(Signed(kept), -100, 100) & 0xFFFF);
    }
    if (reply.empty())
        return;
    // This echo leaves in one piece and skips the injected faults and the byte schedule. silent_
    // is set first, so later requests to this station get nothing.
    if (offsetWrite && writeFault_ == WriteFault::LateThenSilent) {
        silent_ = true;
        Clock::time_point t = std::max(now + milliseconds(std::max(0, options_.late_echo_ms)), lineFree_);
        ++counters_.replies;
        out.push_back({t, reply, true});
        lineFree_ = t;
        return;
    }
    // A fault set for every reply takes precedence; the random one is drawn only without it. Each
    // draw advances rng_, so adding or reordering draws changes what a given seed replays.
    Fault applied = fault_;
    if (applied == Fault::None && randomFaults_ > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < randomFaults_)
        applied = static_cast<Fault>(std::uniform_int_distribution<int>(1, kFaultKinds - 1)(rng_));
    if (applied == Fault::Exception)
        state_ = before;  // a device failure carries nothing out
    if (applied != Fault::None)
        ++counters_.faults[static_cast<int>(applied)];
    // The high bit of the function code marks the sensor's own exceptions; injected ones are
    // counted by the fault, as reply still holds the normal answer.
    if (applied != Fault::Silence) {
        ++counters_.replies;
        if (applied == Fault::Exception || (reply.size() > 1 && (reply[1] & 0x80) != 0))
            ++counters_.exception_replies;
    }

    const auto pieces = ApplyFault(applied, reply, rng_);
    Clock::time_point t = now;
    if (options_.line_emulation) {
        t += milliseconds(std::max(0, options_.turnaround_ms));
        if (options_.jitter_ms > 0)
            t += milliseconds(std::uniform_int_distribution<int>(0, options_.jitter_ms)(rng_));
    }
    t = std::max(t, lineFree_);  // after whatever is still going out
    const nanoseconds byteTime = ByteTime();
    const std::size_t first = out.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            t += milliseconds(kSplitGapMs);
        if (options_.line_emulation) {
            // One byte at a time on an absolute schedule: no drift from late wake-ups.
            for (std::uint8_t b : pieces[i]) {
                // At 9600 baud with a 5 ms turnaround and no jitter, the last of 8 bytes is due
                // about 13.3 ms after the request.
                t += byteTime;  // the byte is complete on the line one byte time after it starts
                out.push_back({t, std::vector<std::uint8_t>{b}});
            }
        } else {
            out.push_back({t, pieces[i]});
        }
    }
    // A silenced reply adds nothing, and out may then be empty or end with an earlier frame's
    // reply, which must not be marked again.
    if (out.size() > first)
        out.back().endsReply = true;
    lineFree_ = t;
}

}  // namespace zt
