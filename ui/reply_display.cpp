/*
 * Turns a checked reply into a list of box changes and touches no widget itself. DecodeReply picks
 * the decoder by the request's ReplyMode, so equal words land in different boxes depending on what
 * was asked. An unlisted mode, or an address reply with an unexpected word count, gives an empty
 * list.
 */
#include "reply_display.h"

#include "value_text.h"

namespace zt {

namespace {

DisplayUpdate TextUpdate(BoxFamily family, int index, std::string text)
{
    // foreColor keeps its default, so two text updates compare equal when box and text match.
    DisplayUpdate u;
    u.family = family;
    u.index = static_cast<std::int16_t>(index);
    u.kind = DisplayUpdate::Kind::Text;
    u.text = std::move(text);
    return u;
}

DisplayUpdate BlackUpdate(int index)
{
    DisplayUpdate u;
    u.family = BoxFamily::txtValue;
    u.index = static_cast<std::int16_t>(index);
    u.kind = DisplayUpdate::Kind::ForeColor;
    u.foreColor = kBlack;
    return u;
}

void DecodeBlock(int startReadId, const std::vector<std::uint16_t>& words, std::vector<DisplayUpdate>& out)
{
    for (std::size_t p = 0; p < words.size(); ++p) {
        const int displayIndex = static_cast<int>(p) + startReadId;
        const std::uint16_t raw = words[p];
        if (displayIndex < 5) {
            out.push_back(TextUpdate(BoxFamily::txtValue, displayIndex,
                                     displayIndex == 3 ? std::to_string(raw) : TwoDecimalText(raw)));
        } else {
            out.push_back(TextUpdate(BoxFamily::txtsetValue, displayIndex - 6, SignedTwoDecimalText(raw)));
        }
        // Goes by the position in the reply, not by display index: with StartReadId 6, two words
        // set the texts of txtsetValue 0 and 1 but blacken txtValue 0 and 1.
        out.push_back(BlackUpdate(static_cast<int>(p)));
    }
}

void DecodeAddress(const std::string& address, std::vector<DisplayUpdate>& out)
{
    out.push_back(TextUpdate(BoxFamily::txtSetID, 0, address));
    out.push_back(TextUpdate(BoxFamily::txtStationID, 0, address));
}

}  // namespace

std::vector<DisplayUpdate> DecodeReply(const Request& request, const SensorReply& reply)
{
    std::vector<DisplayUpdate> out;
    if (!reply.ok())
        return out;
    const std::vector<std::uint16_t>& words = reply.words;
    switch (request.ReplyMode) {
    case kReplyRegisterBlock:
        // Without a StartReadId the first word is display index 0.
        DecodeBlock(request.StartReadId.value_or(0), words, out);
        break;
    case kReplySingleOffset:
        // Only the first word is used, and reading it from an empty reply would be undefined.
        if (!words.empty())
            out.push_back(
                TextUpdate(BoxFamily::txtsetValue, request.SetIndex.value_or(0), SignedTwoDecimalText(words[0])));
        break;
    case kReplyDeviceAddress:
        // A change is answered by the echo of its write: register, then the new address.
        if (request.kind == RequestKind::ChangeDeviceAddress && words.size() == 2)
            DecodeAddress(std::to_string(words[1]), out);
        else if (request.kind == RequestKind::ReadDeviceAddress && words.size() == 1)
            DecodeAddress(std::to_string(words[0]), out);
        break;
    default:
        break;
    }
    return out;
}

}  // namespace zt
