// mbpoll on the same simulated sensor: the CPU figure of an independent Modbus master.
#include <sys/resource.h>

#include <signal.h>

#include <thread>

#include "child_process.h"
#include "scenarios.h"

namespace zt {

// Runs mbpoll as a child on the simulator's device and divides the CPU time of its whole life,
// start-up included, by the requests the simulator saw.
PeerResult MeasureMbpoll(int intervalMs, int polls, int baud)
{
    PeerResult r;
    Sim s(baud);
    const std::string device = s.sim->DevicePath();
    const std::string interval = std::to_string(intervalMs);
    const std::string rate = std::to_string(baud);
    const std::vector<std::string> args = {"-m", "rtu", "-a", "1", "-b", rate,     "-P", "none", "-r",  "1",
                                           "-c", "3",   "-t", "4", "-l", interval, "-o", "1",    device};
    ChildProcess mbpoll;
    if (!mbpoll.Start("mbpoll", args, Stream::Null(), Stream::Null())) {
        r.why = mbpoll.Why();
        return r;
    }
    // Twice the time that polls + 20 intervals take: 100 polls at 50 ms give 12 seconds. The
    // deadline ends the wait if replies stay away.
    const auto deadline = Clock::now() + std::chrono::milliseconds((polls + 20) * intervalMs * 2);
    while (s.sim->Counters().replies_written < static_cast<std::uint64_t>(polls) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mbpoll.Signal(SIGINT);
    rusage u{};
    // The child's CPU time is collected as it is waited for, so it must have been told to stop
    // first.
    mbpoll.Wait(10000, &u);
    // Requests that really arrived, which may differ from `polls`; zero would also break the
    // division below.
    r.polls = static_cast<int>(s.sim->Counters().requests);
    if (r.polls == 0) {
        r.why = "mbpoll sent nothing";
        return r;
    }
    const double us = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    r.cpuUsPerTransaction = us / r.polls;
    r.ran = true;
    return r;
}

}  // namespace zt
