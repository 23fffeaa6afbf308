// The pure part of the simulator: the sensor's answer to one request, the
// faults applied to a reply, and the slowly varying measurements.

#include <algorithm>
#include <cmath>

#include "crc16.h"
#include "sensor_core.h"

namespace zt {

namespace {

// The sensor's register map, written out here again rather than taken from the request
// builders (requests.h), on purpose: a simulator that shared the code it answers would
// agree with any fault in it, and the tests would never see that fault.
constexpr std::uint8_t kBroadcast = 0;
constexpr std::uint8_t kAddressQueryStation = 0xFA;
constexpr std::uint8_t kFnReadHolding = 3;
constexpr std::uint8_t kFnReadInput = 4;
constexpr std::uint8_t kFnWriteSingle = 6;
constexpr std::uint8_t kFnAddressQuery = 0x25;
constexpr std::uint16_t kAddressQueryRegister = 0x0200;
constexpr std::uint16_t kOffsetWriteFirst = 0x0A07;
constexpr std::uint16_t kOffsetRegisterFirst = 7;
constexpr std::uint16_t kAddressRegister = 0x0B00;
constexpr unsigned kMaxReadCount = 125;

constexpr std::uint8_t kIllegalFunction = 1;
constexpr std::uint8_t kIllegalDataAddress = 2;
constexpr std::uint8_t kIllegalDataValue = 3;
constexpr std::uint8_t kDeviceFailure = 4;

constexpr double kTwoPi = 6.283185307179586;

// Appends the CRC-16/MODBUS of the bytes so far, low-order byte first.
std::vector<std::uint8_t> Closed(std::vector<std::uint8_t> bytes)
{
    const std::uint16_t reg = Crc16Register(bytes.data(), bytes.size());
    bytes.push_back(static_cast<std::uint8_t>(reg & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(reg >> 8));
    return bytes;
}

std::vector<std::uint8_t> Exception(std::uint8_t station, std::uint8_t function, std::uint8_t code)
{
    // Setting the top bit of the function byte marks the reply as an exception, so function 6
    // comes back as 0x86. SensorCore::HandleFrame tests the same bit to count exception replies.
    return Closed({station, static_cast<std::uint8_t>(function | 0x80), code});
}

std::vector<std::uint8_t> Echo(const std::uint8_t* frame)
{
    // Copies a fixed number of bytes, so the caller must have checked the frame's length. The
    // request's CRC is copied too and still holds, as no byte changes.
    return std::vector<std::uint8_t>(frame, frame + kSimRequestLen);
}

// Function 6 as the sensor carries it out. Returns the exception code, or 0
// when the write was done (the answer is then the echo of the request).
std::uint8_t Write(SimState& state, std::uint16_t reg, std::uint16_t value)
{
    if (reg >= kOffsetWriteFirst && reg < kOffsetWriteFirst + 3) {
        // The offsets are written at one address and read back at another: a write to 0x0A08 lands
        // in register 7 + 1 = 8. Any 16-bit word is accepted.
        state.registers[kOffsetRegisterFirst + (reg - kOffsetWriteFirst)] = value;
        return 0;
    }
    if (reg == kAddressRegister) {
        // The range keeps the sensor off station 0, the broadcast, and off 250, where the address
        // query is answered.
        if (value < 1 || value > 247)
            return kIllegalDataValue;
        state.station = static_cast<std::uint8_t>(value);
        return 0;
    }
    return kIllegalDataAddress;
}

}  // namespace

std::vector<std::uint8_t> AnswerRequest(SimState& state, const std::uint8_t* frame, std::size_t n)
{
    // The length is checked before the CRC and before any byte is read, so the fixed indexes below
    // stay inside the frame. A damaged request gets silence, not an exception.
    if (frame == nullptr || n != kSimRequestLen || !CrcHolds(frame, n))
        return {};
    const std::uint8_t station = frame[0];
    const std::uint8_t function = frame[1];
    const std::uint16_t reg = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
    // The meaning depends on the function: a register count for reads, the word to store for
    // function 6.
    const std::uint16_t value = static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);

    if (station == kBroadcast) {
        // Carried out like on a real bus, never answered.
        if (function == kFnWriteSingle)
            Write(state, reg, value);
        // The code Write returns is dropped, so a refused broadcast write leaves no trace on the
        // line.
        return {};
    }

    // A sensor whose own station is 250 skips this branch and is served as an ordinary station.
    if (station == kAddressQueryStation && station != state.station) {
        // The address query is the only thing the sensor listens to at 250.
        if (function != kFnAddressQuery)
            return {};
        if (reg != kAddressQueryRegister)
            return Exception(station, function, kIllegalDataAddress);
        if (value != 1)
            return Exception(station, function, kIllegalDataValue);
        return Closed({kAddressQueryStation, kFnAddressQuery, 0x01, state.station});
    }

    if (station != state.station)
        return {};

    switch (function) {
    case kFnReadHolding:
    case kFnReadInput: {
        // The count is judged before the address: from register 0, a count of 126 gives code 3 and
        // a count of 11 gives code 2. The upper limit also keeps 2 * value within the single byte
        // that carries it.
        if (value == 0 || value > kMaxReadCount)
            return Exception(station, function, kIllegalDataValue);
        // Register 8 with count 2 ends at 10 and passes; register 9 with count 2 reaches 11 and is
        // refused.
        if (static_cast<unsigned>(reg) + value > kSimRegisterCount)
            return Exception(station, function, kIllegalDataAddress);
        // A read of 3 registers has 3 bytes here, 6 of data and 2 of CRC, 11 in all.
        std::vector<std::uint8_t> reply{station, function, static_cast<std::uint8_t>(2 * value)};
        for (unsigned r = reg; r < static_cast<unsigned>(reg) + value; ++r) {
            reply.push_back(static_cast<std::uint8_t>(state.registers[r] >> 8));
            reply.push_back(static_cast<std::uint8_t>(state.registers[r] & 0xFF));
        }
        return Closed(std::move(reply));
    }
    case kFnWriteSingle: {
        // Write has already updated the state when the answer is built. The echo is taken from the
        // request, so after an address change it still carries the old station.
        const std::uint8_t code = Write(state, reg, value);
        return code == 0 ? Echo(frame) : Exception(station, function, code);
    }
    default:
        return Exception(station, function, kIllegalFunction);
    }
}

const char* FaultName(Fault f)
{
    // FaultFromName matches against these texts and CountersSummary prints them, so renaming one
    // changes both the accepted input and the summary.
    switch (f) {
    case Fault::None:
        return "none";
    case Fault::Silence:
        return "silence";
    case Fault::BadCrc:
        return "bad-crc";
    case Fault::Short:
        return "short";
    case Fault::Split:
        return "split";
    case Fault::Stray:
        return "stray";
    case Fault::Exception:
        return "exception";
    }
    return "?";
}

std::optional<Fault> FaultFromName(const std::string& name)
{
    // Walks the enum by number, so the faults must run from 0 to kFaultKinds - 1 without gaps. The
    // match is exact, including case.
    for (int i = 0; i < kFaultKinds; ++i) {
        const Fault f = static_cast<Fault>(i);
        if (name == FaultName(f))
            return f;
    }
    return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> ApplyFault(Fault fault, const std::vector<std::uint8_t>& reply,
                                                  std::mt19937_64& rng)
{
    // A request without an answer stays unanswered under every fault. The cases below rely on
    // this, as they read the first or last byte.
    if (reply.empty())
        return {};
    switch (fault) {
    case Fault::None:
        return {reply};
    case Fault::Silence:
        return {};
    case Fault::BadCrc: {
        std::vector<std::uint8_t> r(reply.begin(), reply.end() - 1);
        // Inverting all bits guarantees a different byte, for instance 0x3C becomes 0xC3, so the
        // CRC cannot match by chance.
        r.push_back(static_cast<std::uint8_t>(reply.back() ^ 0xFF));
        return {r};
    }
    case Fault::Short: {
        // An 11-byte reply keeps 5 bytes; a single byte, where the half would be 0, is kept whole.
        const std::size_t keep = reply.size() / 2 > 0 ? reply.size() / 2 : 1;
        return {std::vector<std::uint8_t>(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(keep))};
    }
    case Fault::Split: {
        if (reply.size() < 2)
            return {reply};
        std::size_t pieces = std::uniform_int_distribution<int>(2, 3)(rng);
        // There are only size - 1 distinct cut points. Without this limit, 3 pieces of a 2-byte
        // reply would need two cuts where one exists, and the loop below would never end.
        if (pieces > reply.size())
            pieces = reply.size();
        // Cut points: distinct, sorted, in 1..size-1.
        std::vector<std::size_t> cuts;
        while (cuts.size() < pieces - 1) {
            const std::size_t c = std::uniform_int_distribution<std::size_t>(1, reply.size() - 1)(rng);
            bool seen = false;
            for (std::size_t x : cuts)
                seen = seen || x == c;
            if (!seen)
                cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end());
        // The end of the reply serves as the last cut: cuts 3 and 7 in 11 bytes give pieces of 3,
        // 4 and 4 bytes.
        cuts.push_back(reply.size());
        std::vector<std::vector<std::uint8_t>> out;
        std::size_t from = 0;
        for (std::size_t c : cuts) {
            out.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(from),
                             reply.begin() + static_cast<std::ptrdiff_t>(c));
            from = c;
        }
        return out;
    }
    case Fault::Stray: {
        const int count = std::uniform_int_distribution<int>(1, 4)(rng);
        std::vector<std::uint8_t> r;
        for (int i = 0; i < count; ++i)
            r.push_back(static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng)));
        // The stray bytes share one piece with the reply, so no split gap separates them.
        r.insert(r.end(), reply.begin(), reply.end());
        return {r};
    }
    case Fault::Exception: {
        const std::uint8_t station = reply[0];
        const std::uint8_t function = reply.size() > 1 ? reply[1] : 0;
        // Only the reply is replaced here; undoing the request's write is left to HandleFrame,
        // which restores the saved state.
        return {Exception(station, function, kDeviceFailure)};
    }
    }
    return {reply};
}

std::string CountersSummary(const SimCounters& c)
{
    std::string s = "requests=" + std::to_string(c.requests) + " replies=" + std::to_string(c.replies) +
                    " exception_replies=" + std::to_string(c.exception_replies) +
                    " dropped_bytes=" + std::to_string(c.dropped_bytes) + " injected faults:";
    for (int i = 1; i < kFaultKinds; ++i)
        s += std::string(" ") + FaultName(static_cast<Fault>(i)) + "=" + std::to_string(c.faults[i]);
    return s;
}

std::array<std::uint16_t, 3> VaryingMeasurements(double seconds, std::uint64_t seed)
{
    // Phases from the seed (splitmix64), so that two sims do not move in step.
    auto next = [&seed]() {
        // The lambda advances this call's own copy of the seed. Each wave gets a new phase, yet a
        // later call with the same seed finds the same phases, so the curves continue smoothly
        // over time.
        seed += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // Keeps the top 53 bits, which a double holds exactly, so the fraction lies from 0 to just
        // below 1 before it is scaled to a full turn.
        return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53) * kTwoPi;
    };
    auto wave = [&](double period) { return std::sin(kTwoPi * seconds / period + next()); };
    // Slow drift plus a faster, smaller ripple; hundredths.
    const double t = 2500.0 + 150.0 * wave(600.0) + 30.0 * wave(47.0);  // 25.00 +- 1.8 degC
    const double h = 5500.0 + 600.0 * wave(900.0) + 80.0 * wave(61.0);  // 55.00 +- 6.8 %RH
    const double p = 10130.0 + 40.0 * wave(1800.0) + 5.0 * wave(83.0);  // 101.30 +- 0.45 kPa
    auto word = [](double v) {
        // Rounds to the nearest hundredth and limits the result before the cast, which would
        // otherwise wrap a negative value to a large word.
        const long r = std::lround(v);
        return static_cast<std::uint16_t>(r < 0 ? 0 : (r > 65535 ? 65535 : r));
    };
    return {word(t), word(h), word(p)};
}

}  // namespace zt
