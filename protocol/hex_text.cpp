/*
 * Renders raw bytes as upper-case hex text; both line builders go through FormatHex for each byte
 * and differ only in the side on which the blank stands.
 */
#include "hex_text.h"

namespace zt {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
}

std::string FormatHex(std::uint8_t bb) { return std::string{kDigits[bb >> 4], kDigits[bb & 0x0F]}; }

std::string RequestHexText(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    // Three characters per byte: two digits and a blank.
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        text += FormatHex(bytes[i]);
        text += ' ';
    }
    return text;
}

std::string ReceiveDump(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        text += ' ';
        text += FormatHex(bytes[i]);
    }
    return text;
}

}  // namespace zt
