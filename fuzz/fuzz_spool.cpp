// Any content of the poller's spool file: every line is a message, damaged or one no broker
// takes, never a crash; a message written back as a spool line reads as the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fleet_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zt::SpoolContent s = zt::ParseSpool(text);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (s.messages.size() + s.damaged + s.unpublishable + s.dropped + s.superseded != lines)
        std::abort();
    for (const zt::MqttMessage& m : s.messages) {
        zt::MqttMessage back;
        if (!zt::ParseSpoolLine(zt::SpoolLine(m), &back))
            std::abort();
        if (back.topic != m.topic || back.payload != m.payload || back.retain != m.retain || back.reading != m.reading)
            std::abort();
    }
    return 0;
}
