// Several sensors on one line: each frames the same bytes and answers its own station.

#include "sensor_bus.h"

#include <algorithm>

namespace zt {

namespace {

std::optional<std::array<std::uint16_t, 3>> Shifted(std::optional<std::array<std::uint16_t, 3>> values,
                                                    std::uint16_t shift)
{
    // Empty values stay empty, which makes the core fall back to the varying measurements.
    if (!values)
        return values;
    // Adds in a wider type and stops at the top: 65534 shifted by 3 gives 65535 instead of
    // wrapping to 1.
    for (std::uint16_t& w : *values)
        w = static_cast<std::uint16_t>(std::min<unsigned>(65535u, unsigned(w) + shift));
    return values;
}

}  // namespace

SensorBus::SensorBus(const SimOptions& options, Clock::time_point start)
{
    std::vector<std::uint8_t> stations = options.stations;
    // Ensures at least one sensor, which the methods that use cores_.front() depend on.
    if (stations.empty())
        stations.push_back(options.station);
    // The seed is drawn once for the bus, so that a given seed replays the whole bus.
    const std::uint64_t seed =
        options.seed ? *options.seed : (std::uint64_t(std::random_device()()) << 32) ^ std::random_device()();
    cores_.reserve(stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        SimOptions o = options;
        o.station = stations[i];
        // The first sensor gets the seed unchanged, so a bus of one behaves like a single
        // SensorCore with that seed.
        o.seed = seed + i * 0x9E3779B97F4A7C15ull;
        const std::uint16_t shift = static_cast<std::uint16_t>(i);
        o.values = Shifted(options.values, shift);
        // Kept at the same index as its core, so that SetValues can apply the same shift later.
        shifts_.push_back(shift);
        cores_.emplace_back(o, start);
    }
}

std::vector<SensorCore::Outgoing> SensorBus::Receive(const std::uint8_t* bytes, std::size_t n, Clock::time_point now)
{
    std::vector<SensorCore::Outgoing> out;
    // Every core must see all bytes, even those for other stations, because each does its own
    // framing.
    for (SensorCore& c : cores_) {
        std::vector<SensorCore::Outgoing> o = c.Receive(bytes, n, now);
        out.insert(out.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(o.end()));
    }
    // Each core's list is already in time order, so one sensor needs no sorting. With several, an
    // address query makes their bytes interleave; entries due at the same moment stay in sensor
    // order.
    if (cores_.size() > 1)
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    return out;
}

void SensorBus::SetBaud(int baud)
{
    for (SensorCore& c : cores_)
        c.SetBaud(baud);
}

void SensorBus::SetFault(Fault fault)
{
    for (SensorCore& c : cores_)
        c.SetFault(fault);
}

bool SensorBus::SetStationFault(std::uint8_t station, Fault fault)
{
    bool found = false;
    // Compares the current address, which a write may have changed, and goes on after a match, so
    // sensors sharing a station are all set.
    for (SensorCore& c : cores_)
        if (c.Station() == station) {
            c.SetFault(fault);
            found = true;
        }
    return found;
}

bool SensorBus::SetStationNoise(std::uint8_t station, double sigma)
{
    bool found = false;
    for (SensorCore& c : cores_)
        if (c.Station() == station) {
            c.SetNoise(sigma);
            found = true;
        }
    return found;
}

bool SensorBus::SetStationOffsetWritesLost(std::uint8_t station, bool lost)
{
    bool found = false;
    for (SensorCore& c : cores_)
        if (c.Station() == station) {
            c.SetOffsetWritesLost(lost);
            found = true;
        }
    return found;
}

std::array<std::uint16_t, 3> SensorBus::StationOffsets(std::uint8_t station) const
{
    for (const SensorCore& c : cores_)
        if (c.Station() == station)
            return c.Offsets();
    return {};
}

void SensorBus::SetRandomFaults(double p)
{
    for (SensorCore& c : cores_)
        c.SetRandomFaults(p);
}

void SensorBus::SetValues(std::optional<std::array<std::uint16_t, 3>> values)
{
    // Shifts the values passed in, not those in use, so repeated calls do not add up: 2500 on
    // three sensors gives 2500, 2501 and 2502 each time.
    for (std::size_t i = 0; i < cores_.size(); ++i)
        cores_[i].SetValues(Shifted(values, shifts_[i]));
}

std::uint8_t SensorBus::Station() const { return cores_.front().Station(); }

std::vector<std::uint8_t> SensorBus::Stations() const
{
    std::vector<std::uint8_t> s;
    for (const SensorCore& c : cores_)
        s.push_back(c.Station());
    return s;
}

std::array<std::uint16_t, 3> SensorBus::Offsets() const { return cores_.front().Offsets(); }

SimCounters SensorBus::Counters() const
{
    // The copy brings the first sensor's requests, dropped bytes and written replies. Adding up
    // requests as well would show 30 for 10 requests on three sensors.
    SimCounters sum = cores_.front().Counters();
    for (std::size_t i = 1; i < cores_.size(); ++i) {
        const SimCounters& c = cores_[i].Counters();
        sum.replies += c.replies;
        sum.exception_replies += c.exception_replies;
        for (int k = 0; k < kFaultKinds; ++k)
            sum.faults[k] += c.faults[k];
    }
    return sum;
}

// Goes to the first core because Counters takes the written-reply fields from there.
void SensorBus::NoteReplyWritten(Clock::time_point handedOver) { cores_.front().NoteReplyWritten(handedOver); }

}  // namespace zt
