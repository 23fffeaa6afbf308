// Any bytes from a Modbus TCP connection, read as the adapters read them: frame after
// frame while the header says a whole one is there. The reader must end, stay inside
// the bytes, and every frame it hands on must turn into an RTU frame whose CRC holds
// and back into the same Modbus TCP frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crc16.h"
#include "mbap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    std::size_t frames = 0;
    for (;;) {
        const zt::MbapHead head = zt::ReadMbapHead(data + at, size - at);
        if (head.status != zt::MbapHead::Whole)
            break;
        if (head.length < zt::kMbapHeaderLen + 1 || head.length > zt::kMbapLongest || at + head.length > size)
            std::abort();
        const std::vector<std::uint8_t> rtu = zt::MbapToRtu(data + at, head.length);
        if (rtu.size() != head.length - 6 + 2 || !zt::CrcHolds(rtu.data(), rtu.size()))
            std::abort();
        const std::vector<std::uint8_t> back = zt::RtuToMbap(rtu.data(), rtu.size(), head.transaction);
        if (back != std::vector<std::uint8_t>(data + at, data + at + head.length))
            std::abort();
        at += head.length;
        ++frames;
    }
    return static_cast<int>(frames & 0);
}
