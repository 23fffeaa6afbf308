#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hex_text.h"

namespace zt_sim_test {

// "01 03 0A" -> {0x01, 0x03, 0x0A}; blanks between pairs are optional.
inline std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// The same text back, for readable failure messages.
inline std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s = zt::RequestHexText(bytes.data(), bytes.size());
    if (!s.empty())
        s.pop_back();
    return s;
}

}  // namespace zt_sim_test
