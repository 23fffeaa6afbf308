#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt {

// Two upper-case hexadecimal digits, leading zero always written.
std::string FormatHex(std::uint8_t bb);

// Request echo: every byte followed by one blank ("01 03 ... CB ").
std::string RequestHexText(const std::uint8_t* bytes, std::size_t count);

// Receive dump: every byte preceded by one blank (" 01 03 ... 69").
std::string ReceiveDump(const std::uint8_t* bytes, std::size_t count);

}  // namespace zt
