// Any payload on a sensor's set topic: refused with a reason, or a command whose every value
// lies within what the sensor can hold; never a crash. The answer is always one JSON object.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "fleet_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload(reinterpret_cast<const char*>(data), size);
    zt::FleetCommand c;
    std::string id, why;
    if (!zt::ParseFleetCommand(payload, &c, &id, &why)) {
        if (why.empty() || !nlohmann::json::parse(zt::RefusalPayload(id, why), nullptr, false).is_object())
            std::abort();
        return 0;
    }
    if (c.id.empty() || c.id.size() > 64 || c.id != id)
        std::abort();
    const bool offsets = c.offsets[0] || c.offsets[1] || c.offsets[2];
    if (offsets == !c.adjust.empty())
        std::abort();
    for (const auto& o : c.offsets)
        if (o && !(std::fabs(*o) <= zt::kMaxOffset + 1e-9))
            std::abort();
    for (std::size_t i = 0; i < c.adjust.size(); ++i)
        if (c.adjust[i] < 0 || c.adjust[i] > 2 || (i && c.adjust[i] <= c.adjust[i - 1]))
            std::abort();
    if (!nlohmann::json::parse(zt::OffsetsResultPayload(c.id, true, c.offsets, ""), nullptr, false).is_object())
        std::abort();
    return 0;
}
