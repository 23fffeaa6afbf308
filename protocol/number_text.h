#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zt {

// The one reader of operator text as a number. Accepted, whatever the locale:
//   [blanks] [+|-] (digits [. [digits]] | . digits) [(e|E) [+|-] digits] [blanks]
// Blanks are spaces and tabs. The decimal point is always '.'. No thousands
// separators, no hexadecimal, no "inf"/"nan"; the empty text is not a number.
// A text of valid form whose value overflows a double is not a number either.
std::optional<double> ReadNumber(std::string_view text);

bool IsNumeric(std::string_view text);

// Largest whole number not above the text's value (2.9 -> 2, -0.5 -> -1).
std::optional<double> FloorOf(std::string_view text);

// Nearest whole number, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
std::optional<double> RoundEvenOf(std::string_view text);

// The byte conversions of the request builders: empty when the text is not a
// number or its floor / rounding lies outside 0..255.
std::optional<std::uint8_t> FloorByte(std::string_view text);
std::optional<std::uint8_t> RoundEvenByte(std::string_view text);

// The text read as a 32-bit float; empty when it is not a number or lies
// beyond the range of single precision. Values too small for a float read as 0.
std::optional<float> ReadSingle(std::string_view text);

}  // namespace zt
