#pragma once

// The simulated sensor on a pseudo-terminal (or a given serial device): the
// shared core (sensor_core.h) driven by one worker thread over POSIX I/O.
// Used by the zt55w31-sim executable and by the tests; POSIX only.

#include <memory>
#include <string>

#include "sensor_core.h"

namespace zt {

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

    void SetFault(Fault fault);  // every station on the line
    // One station of several (SimOptions::stations); false when none has it.
    bool SetStationFault(std::uint8_t station, Fault fault);
    void SetRandomFaults(double p);                                      // clamped to 0..1
    void SetValues(std::optional<std::array<std::uint16_t, 3>> values);  // empty = varying again
    std::uint8_t Station() const;
    std::array<std::uint16_t, 3> Offsets() const;
    std::array<std::uint16_t, 3> StationOffsets(std::uint8_t station) const;  // zeros when none has it
    SimCounters Counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt
