#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt {

enum class BoxFamily { txtValue, txtsetValue, txtSetID, txtStationID };

// One change that a reply asks of the window: a new text or a fore colour for
// one box. Updates for boxes that the window lacks are simply dropped there.
struct DisplayUpdate {
    enum class Kind { Text, ForeColor };
    BoxFamily family = BoxFamily::txtValue;
    std::int16_t index = 0;  // unused for txtStationID
    Kind kind = Kind::Text;
    std::string text;              // for Kind::Text
    std::uint32_t foreColor = 0;   // 0xRRGGBB, for Kind::ForeColor

    bool operator==(const DisplayUpdate& o) const
    {
        return family == o.family && index == o.index && kind == o.kind && text == o.text &&
               foreColor == o.foreColor;
    }
};

constexpr std::uint32_t kBlack = 0x000000;

// raw / 100 as "#0.00" with '.' as the decimal point (2534 -> "25.34").
std::string TwoDecimalText(std::uint16_t raw);
// Calibration offsets: raw above 32768 shows as negative (65386 -> "-1.50").
std::string SignedTwoDecimalText(std::uint16_t raw);

// Turns one reply into the window's updates, by the kind of reply awaited.
// Tests nothing in the reply (CRC, station, function): whatever arrives is read
// from the fixed byte positions of the awaited kind.
std::vector<DisplayUpdate> DecodeReply(std::int16_t ReplyMode, std::int16_t StartReadId, std::int16_t SetIndex,
                                       const std::uint8_t* bytes, std::size_t count);

inline std::vector<DisplayUpdate> DecodeReply(std::int16_t ReplyMode, std::int16_t StartReadId,
                                              std::int16_t SetIndex, const std::vector<std::uint8_t>& bytes)
{
    return DecodeReply(ReplyMode, StartReadId, SetIndex, bytes.data(), bytes.size());
}

}  // namespace zt
