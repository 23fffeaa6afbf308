#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// "01 03 0A" -> bytes; lets the tables name frames by their hex.
inline std::vector<std::uint8_t> Hex(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair)
        out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    return out;
}
