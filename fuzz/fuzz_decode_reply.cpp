// Any reply bytes with any awaited kind and indexes: decoding must end, read
// nothing past the bytes and give texts of the documented shapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    std::int16_t mode, start, setIndex;
    std::memcpy(&mode, data, 2);
    std::memcpy(&start, data + 2, 2);
    std::memcpy(&setIndex, data + 4, 2);
    // Bias towards the modes that decode something.
    if (data[0] & 0x80)
        mode = static_cast<std::int16_t>((data[1] % 6));
    const auto updates = zt::DecodeReply(mode, start, setIndex, data + 6, size - 6);
    std::size_t total = 0;
    for (const auto& u : updates) {
        total += u.text.size();
        if (u.kind == zt::DisplayUpdate::Kind::Text && u.text.empty())
            std::abort();
    }
    if (updates.size() > 2 * 128 + 2)
        std::abort();
    return static_cast<int>(total & 0);
}
