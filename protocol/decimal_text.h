#pragma once

// Whole numbers on the command lines of the simulator and the companion: decimal digits
// only. CLI11's own conversion takes 010 as octal and 0x10 as hex, and strtoull takes a
// sign and blanks; a station typed with a leading zero must stay what it reads as.

#include <optional>
#include <string>

namespace zt {

// The text's value when it is nothing but decimal digits and lies in min..max.
std::optional<unsigned long long> ParseDecimal(const std::string& text, unsigned long long min,
                                               unsigned long long max);

// For an option's check: rewrites *text to the value's plain digits ("010" -> "10") and
// returns "", or returns why the text is refused and leaves it alone.
std::string TakeWholeOption(std::string* text, unsigned long long min, unsigned long long max);

// "min..max", how an option's help names the range.
std::string WholeRange(unsigned long long min, unsigned long long max);

}  // namespace zt
