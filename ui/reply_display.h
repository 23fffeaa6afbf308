#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reply_check.h"
#include "requests.h"

namespace zt {

enum class BoxFamily { txtValue, txtsetValue, txtSetID, txtStationID };

// One change that a reply asks of the window: a new text or a fore colour for
// one box. Updates for boxes that the window lacks are simply dropped there.
struct DisplayUpdate {
    enum class Kind { Text, ForeColor };
    BoxFamily family = BoxFamily::txtValue;
    std::int16_t index = 0;  // unused for txtStationID
    Kind kind = Kind::Text;
    std::string text;             // for Kind::Text
    std::uint32_t foreColor = 0;  // 0xRRGGBB, for Kind::ForeColor

    bool operator==(const DisplayUpdate& o) const
    {
        return family == o.family && index == o.index && kind == o.kind && text == o.text && foreColor == o.foreColor;
    }
};

constexpr std::uint32_t kBlack = 0x000000;

// The window's boxes for the words of a checked reply to `request`, by the kind
// of reply it awaits: a register block fills the boxes from display index
// StartReadId on (below 5 the value boxes, index 3 as an integer; from 5 the
// offset boxes at index - 6, signed) and blackens txtValue(position); a single
// offset goes to txtsetValue(SetIndex); an address reply to txtSetID(0) and
// txtStationID; an offset write's echo changes nothing. A reply that failed its
// checks changes nothing either.
std::vector<DisplayUpdate> DecodeReply(const Request& request, const SensorReply& reply);

}  // namespace zt
