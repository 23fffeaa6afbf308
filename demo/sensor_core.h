#pragma once

// The simulated ZT55W31 sensor without its line: the answers, the faults, the
// request framing and the moment each reply byte is due. Standard C++ only (no
// Qt, no POSIX), so that it builds on every platform: the pseudo-terminal
// runner (sensor_sim.h) and the in-process port of the demo both drive it.
//
// Registers (all 16-bit, read with function 3 or 4, start + count <= 10):
//   0 temperature, 1 humidity, 2 pressure, in hundredths
//   3..6 always 0
//   7, 8, 9 calibration offsets (raw words; written at 0x0A07..0x0A09)
// Function 6 at 0x0B00 changes the station address (1..247; echo sent from the
// old address). Function 0x25 to station 250 (0xFA), register 0x0200, count 1,
// is answered FA 25 01 <address> CRC (6 bytes).
// Exceptions: 01 illegal function, 02 illegal data address, 03 illegal data value.
// A frame with a bad CRC or for another station gets no reply; a broadcast
// (station 0) write is carried out but never answered. The measurements (fixed
// or varying) are what the sensor reads with the offsets it starts with; an offset
// written since moves its measurement by the change, as a real sensor applies
// its calibration.
//
// Framing: every request handled is 8 bytes. Bytes are collected; while 8 of
// them do not end in a valid CRC the first is dropped (so stray bytes do not
// kill the next request); a partial frame is dropped after a silence of more
// than 3.5 character times (at least 1.75 ms), or 20 ms without line emulation.
// Line emulation: the reply starts after the turnaround delay (plus a random
// jitter of up to jitter_ms, whole milliseconds) and goes out one byte per byte
// time (10 bits at the baud rate) on an absolute schedule.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zt {

constexpr std::size_t kSimRegisterCount = 10;
constexpr std::size_t kSimRequestLen = 8;

// What the sensor remembers. AnswerRequest reads and updates it.
struct SimState {
    std::uint8_t station = 1;
    std::array<std::uint16_t, kSimRegisterCount> registers{};  // 0..2 measurements, 7..9 offsets
};

// The reply the sensor gives to one request frame from its state; empty = no
// reply. Writes (offsets, new address) update `state`. Pure: no clock, no I/O.
std::vector<std::uint8_t> AnswerRequest(SimState& state, const std::uint8_t* frame, std::size_t n);

// One way a reply goes wrong.
enum class Fault {
    None,
    Silence,    // no reply
    BadCrc,     // last byte flipped (xor 0xFF)
    Short,      // only the first half of the bytes (at least 1)
    Split,      // 2-3 pieces ~10 ms apart
    Stray,      // 1-4 random bytes before the reply
    Exception,  // exception 04 (slave device failure) instead of the reply; the request's write is undone
};
constexpr int kFaultKinds = 7;  // including None

const char* FaultName(Fault f);                               // "none", "silence", "bad-crc", ...
std::optional<Fault> FaultFromName(const std::string& name);  // inverse of FaultName

// The reply as it goes on the line under `fault`: pieces to be sent one after
// another with a gap of kSplitGapMs between them (no pieces = nothing sent).
// Uses `rng` for the split points and stray bytes.
constexpr int kSplitGapMs = 10;
std::vector<std::vector<std::uint8_t>> ApplyFault(Fault fault, const std::vector<std::uint8_t>& reply,
                                                  std::mt19937_64& rng);

// What one station measures beside the truth, in hundredths: the error a calibration corrects.
struct StationBias {
    std::uint8_t station = 1;
    std::array<int, 3> hundredths{};
};

// How one station mishandles writes, as failing sensors do (all but KeepAddress: offset writes).
enum class WriteFault {
    None,
    KeepWithin1,     // keeps at most ±1.00 of any offset written (the echo still carries the word)
    Ignore,          // echoes the write and keeps nothing
    LateThenSilent,  // keeps the write, echoes it late (late_echo_ms), then answers nothing more
    KeepAddress,     // echoes an address change and keeps its address
};
const char* WriteFaultName(WriteFault f);                               // "none", "keep-within-1", ...
std::optional<WriteFault> WriteFaultFromName(const std::string& name);  // inverse of WriteFaultName
struct StationWriteFault {
    std::uint8_t station = 1;
    WriteFault fault = WriteFault::None;
};

struct SimOptions {
    std::string device;        // serial device to use; empty = create a pty (openpty)
    std::string link;          // if set: symlink to the pty slave at this path (atomic replace), removed at Stop
    std::uint8_t station = 1;  // 1..247
    std::vector<std::uint8_t> stations;  // several sensors on the line (sensor_bus.h); empty: `station` alone
    std::optional<std::array<std::uint16_t, 3>> values;  // fixed registers 0..2; empty = varying
    std::array<std::uint16_t, 3> offsets{};              // registers 7..9 (raw words)
    int baud = 9600;                                     // byte time = 10 bits at 8N1
    bool line_emulation = true;                          // reply after turnaround, byte by byte at the baud rate
    // On a pseudo-terminal it made, a request sent at another rate than `baud` goes unanswered,
    // as a real sensor hears only noise then; true answers at any rate.
    bool any_rate = false;
    int turnaround_ms = 5;
    int jitter_ms = 0;                  // each reply starts up to this much later still, drawn at random
    Fault fault = Fault::None;          // applied to every reply while set
    double random_faults = 0.0;         // 0..1: probability that a reply gets one random fault (when fault is None)
    std::optional<std::uint64_t> seed;  // for random faults, stray bytes and the variation; empty = random
    // Listening on TCP instead of a line: a numeric address ("127.0.0.1", "::1") and a port
    // (0: any free one); empty address = not listening.
    std::string listen_host;
    int listen_port = 0;
    bool mbap = false;  // Modbus TCP on the connections; RTU frames with their CRC otherwise
    // A chamber: each reading gets Gaussian noise of this standard deviation (in the reading's
    // unit: °C, %RH and kPa alike), readings start away from their value and approach it with
    // this time constant, and each station reads off by its bias. All 0: exact values.
    double noise = 0.0;
    double settle_s = 0.0;
    std::vector<StationBias> bias;
    std::vector<StationWriteFault> write_faults;
    int late_echo_ms = 1500;  // LateThenSilent: beyond the companion's default timeout of 1000 ms
};

// How far a settling reading starts from its value, in hundredths: a probe carried in from a
// warmer, drier room.
inline constexpr std::array<int, 3> kSettleStart{400, -1000, 150};

struct SimCounters {
    std::uint64_t requests = 0;           // frames with a valid CRC (any station)
    std::uint64_t replies = 0;            // replies that went out (a faulty one counts, a silenced one does not)
    std::uint64_t exception_replies = 0;  // of those, exception replies: the sensor's own and injected ones
    std::uint64_t dropped_bytes = 0;      // bytes discarded while resynchronising or after a silence
    std::array<std::uint64_t, kFaultKinds> faults{};  // indexed by static_cast<int>(Fault); [0] unused
    // Replies whose last byte has been written, and the moment just before that byte was
    // handed to the line; lets a peer in the same process time its own share of an exchange.
    std::uint64_t replies_written = 0;
    std::chrono::steady_clock::time_point last_reply_written{};
};

// "requests=3 replies=2 exception_replies=1 dropped_bytes=0 injected faults: silence=1 bad-crc=0 short=0
// split=0 stray=0 exception=0" (one line)
std::string CountersSummary(const SimCounters& c);

// The sensor as both runners share it. Not thread-safe: the owner serialises
// the calls. Time comes from the caller, so the schedule is exact and testable.
class SensorCore {
public:
    using Clock = std::chrono::steady_clock;

    // Bytes due on the line at `at`; `endsReply` marks the last bytes of a reply.
    struct Outgoing {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
        bool endsReply = false;
    };

    // `start` is the moment the varying measurements count from. A seed is
    // drawn when the options give none.
    SensorCore(const SimOptions& options, Clock::time_point start);

    // Bytes that reached the sensor completely at `now` (calls in time order).
    // Returns what goes on the line in answer, in time order; nothing is due
    // before `now`.
    std::vector<Outgoing> Receive(const std::uint8_t* bytes, std::size_t n, Clock::time_point now);

    // The line rate for reply timing and the silence that ends a partial frame.
    void SetBaud(int baud);
    int Baud() const { return baud_; }
    std::chrono::nanoseconds ByteTime() const;

    void SetFault(Fault fault) { fault_ = fault; }
    void SetRandomFaults(double p);  // clamped to 0..1
    void SetValues(std::optional<std::array<std::uint16_t, 3>> values) { values_ = values; }
    void SetNoise(double sigma) { noise_ = sigma; }
    // Varying measurements stop wandering from `now` until released, and go on from where they
    // stood (a chamber holding its conditions); noise, settling and offsets act as ever.
    void Hold(bool held, Clock::time_point now);
    // The write is echoed but the offset is not kept, as a sensor whose memory fails.
    void SetOffsetWritesLost(bool lost) { writeFault_ = lost ? WriteFault::Ignore : WriteFault::None; }
    void SetWriteFault(WriteFault fault) { writeFault_ = fault; }
    std::uint8_t Station() const { return state_.station; }
    std::array<std::uint16_t, 3> Offsets() const;
    const SimCounters& Counters() const { return counters_; }
    // The runner calls this when the last byte of a reply has been handed to the line.
    void NoteReplyWritten(Clock::time_point handedOver);

private:
    void HandleFrame(const std::uint8_t* frame, Clock::time_point now, std::vector<Outgoing>& out);

    SimOptions options_;
    int baud_;
    SimState state_;
    std::optional<std::array<std::uint16_t, 3>> values_;
    Fault fault_ = Fault::None;
    double randomFaults_ = 0.0;
    SimCounters counters_;
    std::uint64_t seed_;
    std::mt19937_64 rng_;
    std::mt19937_64 noiseRng_;  // apart, so that noise leaves the faults' draws as they were
    double noise_ = 0.0;
    std::array<int, 3> bias_{};
    WriteFault writeFault_ = WriteFault::None;
    bool silent_ = false;  // LateThenSilent after its write
    Clock::time_point t0_;
    std::optional<Clock::time_point> heldSince_;
    Clock::duration held_{};  // the time the varying measurements stood still, before heldSince_
    Clock::time_point lastRx_;
    Clock::time_point lineFree_;  // when the sensor's last reply byte is off the line
    std::vector<std::uint8_t> rx_;
};

// Measurements at `seconds` since start: slowly varying around 25 °C, 55 %RH,
// 101.3 kPa (hundredths); `seed` picks the phases.
std::array<std::uint16_t, 3> VaryingMeasurements(double seconds, std::uint64_t seed);

}  // namespace zt
