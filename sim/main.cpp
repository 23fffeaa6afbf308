// zt55w31-sim: the simulated sensor as a process. Prints "READY <device>" (with
// --listen: "READY tcp://ADDR:PORT" or "READY modbus-tcp://...") on stdout once it answers, runs until
// SIGINT/SIGTERM/SIGHUP, then prints a one-line summary on stderr and exits 0. Bad options: exit 2; start failure:
// exit 1.

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net_sim.h"
#include "sensor_bus.h"
#include "sensor_sim.h"
#include "sim_args.h"

namespace {

// "station 1" or "stations 1-8" as the options gave them.
std::string StationsText(const zt::SimOptions& o)
{
    if (o.stations.size() <= 1)
        return "station " + std::to_string(o.stations.empty() ? o.station : o.stations.front());
    std::string s = "stations ";
    for (std::size_t i = 0; i < o.stations.size(); ++i) {
        // Runs of consecutive stations as a range.
        std::size_t j = i;
        while (j + 1 < o.stations.size() && o.stations[j + 1] == o.stations[j] + 1)
            ++j;
        s += (i ? "," : "") + std::to_string(o.stations[i]) + (j > i ? "-" + std::to_string(o.stations[j]) : "");
        i = j;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    zt::SimOptions options;
    bool help = false;
    bool version = false;
    std::string error;
    if (!zt::ParseSimArgs(std::vector<std::string>(argv + 1, argv + argc), &options, &help, &error, &version)) {
        std::fprintf(stderr, "zt55w31-sim: %s\n", error.c_str());
        return 2;
    }
    if (help) {
        std::fputs(zt::SimUsage().c_str(), stdout);
        return 0;
    }
    if (version) {
        std::printf("zt55w31-sim %s\n", ZT_VERSION);
        return 0;
    }

    // Stop signals are taken by sigwait below; block them before any thread exists.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!options.listen_host.empty()) {
        zt::NetSim net(options);
        if (!net.Start(&error)) {
            std::fprintf(stderr, "zt55w31-sim: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr, "zt55w31-sim: %s, %s framing, line emulation %s, fault %s, random faults %g\n",
                     StationsText(options).c_str(), options.mbap ? "Modbus TCP" : "RTU",
                     options.line_emulation ? "on" : "off", zt::FaultName(options.fault), options.random_faults);
        std::printf("READY %s\n", net.Endpoint().c_str());
        std::fflush(stdout);
        int sig = 0;
        while (sigwait(&stop, &sig) != 0) {
        }
        net.Stop();
        std::fprintf(stderr, "zt55w31-sim: stopped by signal %d: %s\n", sig,
                     zt::CountersSummary(net.Counters()).c_str());
        return 0;
    }

    zt::SensorSim sim(options);
    if (!sim.Start(&error)) {
        std::fprintf(stderr, "zt55w31-sim: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "zt55w31-sim: %s, %d baud, line emulation %s, fault %s, random faults %g%s%s\n",
                 StationsText(options).c_str(), options.baud, options.line_emulation ? "on" : "off",
                 zt::FaultName(options.fault), options.random_faults, options.link.empty() ? "" : ", link ",
                 options.link.c_str());
    std::printf("READY %s\n", sim.DevicePath().c_str());
    std::fflush(stdout);

    int sig = 0;
    while (sigwait(&stop, &sig) != 0) {
    }
    sim.Stop();
    std::fprintf(stderr, "zt55w31-sim: stopped by signal %d: %s\n", sig, zt::CountersSummary(sim.Counters()).c_str());
    return 0;
}
