/*
 * Turns the settings file's text into two numbers and back. Parsing moves one cursor through the
 * content, so the second field starts where the first stopped.
 */
#include "settings_text.h"

#include <charconv>

namespace zt {

namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsField(char c) { return c == ',' || IsSkipped(c); }

std::int16_t ReadField(std::string_view content, std::size_t& pos)
{
    while (pos < content.size() && IsSkipped(content[pos]))
        ++pos;
    const std::size_t start = pos;
    while (pos < content.size() && !EndsField(content[pos]))
        ++pos;
    std::string_view token = content.substr(start, pos - start);
    // One comma closes the field; blanks before it belong to the field's end.
    std::size_t after = pos;
    while (after < content.size() && (content[after] == ' ' || content[after] == '\t'))
        ++after;
    // A comma is used up even after an empty field, so ",9600" reads as 0 and 9600. In "3 9600" no
    // comma follows: the cursor stays at the blank, which the next call skips.
    if (after < content.size() && content[after] == ',')
        pos = after + 1;

    // std::from_chars accepts a minus sign but no plus sign.
    if (!token.empty() && token.front() == '+')
        token.remove_prefix(1);
    std::int16_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size())
        return 0;
    return value;
}

}  // namespace

CommSettings ParseCommSettings(std::string_view content)
{
    std::size_t pos = 0;
    CommSettings s;
    s.CommNum = ReadField(content, pos);
    s.CommRate = ReadField(content, pos);
    return s;
}

std::string FormatCommSettings(const CommSettings& s)
{
    return std::to_string(s.CommNum) + "," + std::to_string(s.CommRate) + "\r\n";
}

}  // namespace zt
