#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

// Content of the settings file "comm.set": "<port>,<rate>\r\n".
struct CommSettings {
    std::int16_t CommNum = 0;   // 0: not known
    std::int16_t CommRate = 0;  // 0: not known
};

// Reads the first two numbers, in order. A number ends at a comma, a blank or
// a line end; blanks and line ends ahead of a number are skipped. A field that
// is missing, is not a whole decimal number or lies outside the 16-bit signed
// range reads as 0, so a garbled file never stops the program.
CommSettings ParseCommSettings(std::string_view content);

std::string FormatCommSettings(const CommSettings& s);

}  // namespace zt
