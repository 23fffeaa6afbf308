#include "decode.h"

#include "requests.h"

namespace zt {

namespace {

constexpr std::uint8_t kFnWriteSingle = 6;

DisplayUpdate TextUpdate(BoxFamily family, int index, std::string text)
{
    DisplayUpdate u;
    u.family = family;
    u.index = static_cast<std::int16_t>(index);
    u.kind = DisplayUpdate::Kind::Text;
    u.text = std::move(text);
    return u;
}

DisplayUpdate BlackUpdate(BoxFamily family, int index)
{
    DisplayUpdate u;
    u.family = family;
    u.index = static_cast<std::int16_t>(index);
    u.kind = DisplayUpdate::Kind::ForeColor;
    u.foreColor = kBlack;
    return u;
}

void DecodeBlock(std::int16_t startReadId, const std::uint8_t* bytes, std::size_t count,
                 std::vector<DisplayUpdate>& out)
{
    // Without its byte count the reply announces nothing: stray bytes while a
    // block is awaited change no box.
    if (count < 3)
        return;
    const int n = bytes[2];
    // hi and lo survive from pair to pair, so a short reply repeats what the
    // previous pair held.
    std::uint8_t hi = 0;
    std::uint8_t lo = 0;
    int p = 0;
    for (int i = 3; i <= n + 1; i += 2) {
        const int displayIndex = p + startReadId;
        if (static_cast<std::size_t>(i) < count)
            hi = bytes[i];
        if (static_cast<std::size_t>(i) + 1 < count)
            lo = bytes[i + 1];
        const auto raw = static_cast<std::uint16_t>(hi * 256 + lo);
        if (displayIndex < 5) {
            out.push_back(TextUpdate(BoxFamily::txtValue, displayIndex,
                                     displayIndex == 3 ? std::to_string(raw) : TwoDecimalText(raw)));
        } else {
            out.push_back(TextUpdate(BoxFamily::txtsetValue, displayIndex - 6, SignedTwoDecimalText(raw)));
        }
        out.push_back(BlackUpdate(BoxFamily::txtValue, p));
        ++p;
    }
}

}  // namespace

std::string TwoDecimalText(std::uint16_t raw)
{
    std::string text = std::to_string(raw / 100);
    const unsigned cents = raw % 100;
    text += '.';
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

std::string SignedTwoDecimalText(std::uint16_t raw)
{
    if (raw <= 32768)
        return TwoDecimalText(raw);
    return "-" + TwoDecimalText(static_cast<std::uint16_t>(65536 - raw));
}

std::vector<DisplayUpdate> DecodeReply(std::int16_t ReplyMode, std::int16_t StartReadId, std::int16_t SetIndex,
                                       const std::uint8_t* bytes, std::size_t count)
{
    std::vector<DisplayUpdate> out;
    switch (ReplyMode) {
    case kReplyRegisterBlock:
        DecodeBlock(StartReadId, bytes, count, out);
        break;
    case kReplySingleOffset: {
        const std::uint8_t hi = count > 3 ? bytes[3] : 0;
        const std::uint8_t lo = count > 4 ? bytes[4] : 0;
        out.push_back(TextUpdate(BoxFamily::txtsetValue, SetIndex,
                                 SignedTwoDecimalText(static_cast<std::uint16_t>(hi * 256 + lo))));
        break;
    }
    case kReplyDeviceAddress: {
        std::string address;
        if (count > 1 && bytes[1] == kFnWriteSingle) {
            // A change is answered by the standard echo of the write: its byte 3
            // is the register's low byte (0), the address is the written word.
            // Without that word the address is not known and the boxes stay.
            if (count > 5)
                address = std::to_string(bytes[4] * 256 + bytes[5]);
        } else if (count > 3) {
            address = std::to_string(bytes[3]);
        }
        if (!address.empty()) {
            out.push_back(TextUpdate(BoxFamily::txtSetID, 0, address));
            out.push_back(TextUpdate(BoxFamily::txtStationID, 0, address));
        }
        break;
    }
    default:
        break;
    }
    return out;
}

}  // namespace zt
