#pragma once

// The simulated sensor behind a TCP listener, as a sensor behind a serial device
// server (RTU frames with their CRC on the stream) or a Modbus TCP gateway. Several
// connections may be open; their requests are served one at a time, in the order
// they came, as on the one bus behind a gateway. The reply keeps the sensor's timing
// (turnaround, byte time) but goes out as a gateway sends it: in one segment once it is
// off the line (the pieces of a split reply apart). POSIX only.

#include <memory>
#include <string>

#include "sensor_core.h"

namespace zt {

class NetSim {
public:
    explicit NetSim(SimOptions options);  // listen_host set
    ~NetSim();                            // Stop()
    NetSim(const NetSim&) = delete;
    NetSim& operator=(const NetSim&) = delete;

    // Binds, listens and starts the worker. False with a message in *error on failure.
    bool Start(std::string* error = nullptr);
    // "tcp://127.0.0.1:PORT" or "modbus-tcp://...": what the window's and the companion's
    // --port take. "" before Start.
    std::string Endpoint() const;
    void Stop();

    std::uint8_t Station() const;
    // One station of several (SimOptions::stations); false when none has it.
    bool SetStationFault(std::uint8_t station, Fault fault);
    SimCounters Counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zt
