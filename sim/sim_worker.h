#pragma once

// What the simulator's two fronts, the pseudo-terminal (sensor_sim.h) and TCP (net_sim.h),
// share: the worker thread with the pipe that wakes it for Stop, the bus behind the lock
// that the worker and the owner's setters share, and the sending of what is due. POSIX only.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor_bus.h"

namespace zt {

// "what: " and the text of errno.
std::string Errno(const std::string& what);

class SimWorker {
public:
    SimWorker() = default;
    ~SimWorker();  // Stop()
    SimWorker(const SimWorker&) = delete;
    SimWorker& operator=(const SimWorker&) = delete;

    bool Started() const { return started_; }
    // Makes the wake pipe and runs `run` on the worker thread. False with *error when the
    // pipe cannot be made.
    bool Start(std::function<void()> run, std::string* error);
    // Readable once Stop is called: the worker's poll returns, and so does `run`.
    int WakeFd() const { return wake_[0]; }
    // Wakes the worker, joins it and closes the pipe. False when it was not running
    // (never started, or stopped already).
    bool Stop();

private:
    int wake_[2] = {-1, -1};
    std::thread thread_;
    bool started_ = false;
    bool stopped_ = false;
};

// The bus and its lock: the worker feeds it, the owner's setters and getters reach it
// from any thread.
class LockedBus {
public:
    LockedBus(const SimOptions& options, SensorBus::Clock::time_point start) : bus_(options, start) {}

    template <typename F>
    auto With(F f) -> decltype(f(std::declval<SensorBus&>()))
    {
        std::lock_guard<std::mutex> lock(mu_);
        return f(bus_);
    }

private:
    std::mutex mu_;
    SensorBus bus_;
};

// Hands the pieces of `out` that are due at `now` to `send`, in order, and tells the bus
// when the last piece of a reply is out (its next turnaround counts from then).
void SendDue(std::deque<SensorCore::Outgoing>* out, SensorBus::Clock::time_point now, LockedBus* bus,
             const std::function<void(const std::vector<std::uint8_t>&)>& send);

}  // namespace zt
