// Any content of the poller's configuration file: reading it ends without a crash (deep
// nesting is refused before toml++ recurses into it), and what it accepts passes the
// checks again and names every line and its stations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fleet_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    zt::FleetConfig c;
    std::string error;
    if (!zt::ParseFleetConfig(text, "fuzz.toml", &c, &error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    if (c.lines.empty())
        std::abort();
    for (const zt::FleetLine& l : c.lines)
        if (l.name.empty() || l.port.empty() || l.stations.empty())
            std::abort();
    zt::FleetConfig again = c;
    if (!zt::CheckFleetConfig(&again, &error))
        std::abort();
    return 0;
}
