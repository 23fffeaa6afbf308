#pragma once

// Several simulated sensors on one line, as a site puts them on one RS-485 bus:
// every request reaches each of them and the one it addresses answers. Each
// sensor is a SensorCore of its own with its own values, so a reply that reaches
// the wrong reader shows. The address query at station 250 is answered by all of
// them at once, as on a real bus (the replies collide). Standard C++ only.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_core.h"

namespace zt {

class SensorBus {
public:
    using Clock = SensorCore::Clock;

    // One sensor per entry of options.stations (just options.station when empty). The
    // sensor at index i serves its own values: fixed values plus i hundredths on each
    // word, or varying values from a seed of its own.
    SensorBus(const SimOptions& options, Clock::time_point start);

    // As SensorCore::Receive, the replies of all sensors in time order.
    std::vector<SensorCore::Outgoing> Receive(const std::uint8_t* bytes, std::size_t n, Clock::time_point now);

    void SetBaud(int baud);
    void SetFault(Fault fault);  // every sensor
    // One sensor only; false when no sensor has that station.
    bool SetStationFault(std::uint8_t station, Fault fault);
    void SetRandomFaults(double p);
    // One sensor only; false when no sensor has that station.
    bool SetStationNoise(std::uint8_t station, double sigma);
    bool SetStationOffsetWritesLost(std::uint8_t station, bool lost);
    std::array<std::uint16_t, 3> StationOffsets(std::uint8_t station) const;  // zeros when no sensor has it
    void SetValues(std::optional<std::array<std::uint16_t, 3>> values);
    std::uint8_t Station() const;  // of the first sensor
    std::vector<std::uint8_t> Stations() const;
    std::array<std::uint16_t, 3> Offsets() const;  // of the first sensor
    // Requests and dropped bytes as one sensor saw them (all see the same line); replies
    // and faults of all.
    SimCounters Counters() const;
    // Counted once for the bus, whichever sensor wrote the reply.
    void NoteReplyWritten(Clock::time_point handedOver);

private:
    std::vector<SensorCore> cores_;
    std::vector<std::uint16_t> shifts_;  // hundredths added to fixed values, per sensor
};

}  // namespace zt
