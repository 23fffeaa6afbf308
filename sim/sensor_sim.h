#pragma once

// Simulated ZT55W31 sensor on a pseudo-terminal (or a given serial device).
// Pure C++17 + POSIX, no Qt. Used by the zt55w31-sim executable, by the
// desktop program's demo and by the tests.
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
// (station 0) write is carried out but never answered. The offsets are only
// stored and read back; they do not shift the measurements.
//
// Framing: every request handled is 8 bytes. Bytes are collected; while 8 of
// them do not end in a valid CRC the first is dropped (so stray bytes do not
// kill the next request); a partial frame is dropped after a silence of more
// than 3.5 character times (at least 1.75 ms), or 20 ms without line emulation.
// Line emulation: the reply starts after the turnaround delay and goes out one
// byte per byte time (10 bits at the baud rate) on an absolute monotonic schedule.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

const char* FaultName(Fault f);                              // "none", "silence", "bad-crc", ...
std::optional<Fault> FaultFromName(const std::string& name);  // inverse of FaultName

// The reply as it goes on the line under `fault`: pieces to be sent one after
// another with a gap of kSplitGapMs between them (no pieces = nothing sent).
// Uses `rng` for the split points and stray bytes.
constexpr int kSplitGapMs = 10;
std::vector<std::vector<std::uint8_t>> ApplyFault(Fault fault, const std::vector<std::uint8_t>& reply,
                                                  std::mt19937_64& rng);

struct SimOptions {
    std::string device;     // serial device to use; empty = create a pty (openpty)
    std::string link;       // if set: symlink to the pty slave at this path (atomic replace), removed at Stop
    std::uint8_t station = 1;                                 // 1..247
    std::optional<std::array<std::uint16_t, 3>> values;       // fixed registers 0..2; empty = varying
    std::array<std::uint16_t, 3> offsets{};                   // registers 7..9 (raw words)
    int baud = 9600;                                          // byte time = 10 bits at 8N1
    bool line_emulation = true;    // reply after turnaround, byte by byte at the baud rate
    int turnaround_ms = 5;
    Fault fault = Fault::None;     // applied to every reply while set
    double random_faults = 0.0;    // 0..1: probability that a reply gets one random fault (when fault is None)
    std::optional<std::uint64_t> seed;  // for random faults, stray bytes and the variation; empty = random
};

struct SimCounters {
    std::uint64_t requests = 0;       // frames with a valid CRC (any station)
    std::uint64_t replies = 0;        // replies that went out (a faulty one counts, a silenced one does not)
    std::uint64_t exception_replies = 0;  // of those, exception replies: the sensor's own and injected ones
    std::uint64_t dropped_bytes = 0;  // bytes discarded while resynchronising or after a silence
    std::array<std::uint64_t, kFaultKinds> faults{};  // indexed by static_cast<int>(Fault); [0] unused
    // Replies whose last byte has been written, and the moment just before that byte was
    // handed to the line; lets a peer in the same process time its own share of an exchange.
    std::uint64_t replies_written = 0;
    std::chrono::steady_clock::time_point last_reply_written{};
};

// "requests=3 replies=2 exception_replies=1 dropped_bytes=0 injected faults: silence=1 bad-crc=0 short=0
// split=0 stray=0 exception=0" (one line)
std::string CountersSummary(const SimCounters& c);

// The running sensor: owns the pty (or device) and one worker thread that
// polls with timeouts (never spins). The setters and getters may be called
// from any thread at any time; Start and Stop belong to the owner.
// A fixed fault (SetFault) applies to every reply; random faults only act
// while the fixed fault is None.
class SensorSim {
public:
    explicit SensorSim(SimOptions options);
    ~SensorSim();  // Stop()
    SensorSim(const SensorSim&) = delete;
    SensorSim& operator=(const SensorSim&) = delete;

    // Opens the pty or device, makes the link, starts the worker. False with
    // a message in *error (if given) on failure. Only once per object.
    bool Start(std::string* error = nullptr);
    // Slave path (e.g. /dev/pts/7), or the device path; "" before Start.
    std::string DevicePath() const;
    // Joins the worker, closes the master (and the sim's own slave fd, so the
    // far side sees the pty vanish) and removes the link. Idempotent.
    void Stop();

    void SetFault(Fault fault);
    void SetRandomFaults(double p);  // clamped to 0..1
    void SetValues(std::optional<std::array<std::uint16_t, 3>> values);  // empty = varying again
    std::uint8_t Station() const;
    std::array<std::uint16_t, 3> Offsets() const;
    SimCounters Counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Measurements at `seconds` since start: slowly varying around 25 °C, 55 %RH,
// 101.3 kPa (hundredths); `seed` picks the phases.
std::array<std::uint16_t, 3> VaryingMeasurements(double seconds, std::uint64_t seed);

}  // namespace zt
