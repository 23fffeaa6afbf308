#pragma once

#include <cstdint>
#include <string>

namespace zt {

// raw / 100 as "#0.00" with '.' as the decimal point (2534 -> "25.34"): how the
// sensor's measurement words are shown, recorded and printed.
std::string TwoDecimalText(std::uint16_t raw);
// Calibration offsets: raw above 32768 shows as negative (65386 -> "-1.50").
std::string SignedTwoDecimalText(std::uint16_t raw);

}  // namespace zt
