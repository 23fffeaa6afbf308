#pragma once

// Whole numbers on the command lines of the simulator and the companion: decimal digits
// only. CLI11's own conversion takes 010 as octal and 0x10 as hex, and strtoull takes a
// sign and blanks; a station typed with a leading zero must stay what it reads as.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace zt {

// The text's value when it is nothing but decimal digits and lies in min..max.
inline std::optional<unsigned long long> ParseDecimal(const std::string& text, unsigned long long min,
                                                      unsigned long long max)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v < min || v > max)
        return std::nullopt;
    return v;
}

// A CLI11 transform, as it rewrites the text to what the conversion after it reads.
inline CLI::Validator WholeOption(unsigned long long min, unsigned long long max)
{
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            if (const std::optional<unsigned long long> v = ParseDecimal(text, min, max)) {
                text = std::to_string(*v);
                return "";
            }
            return (max == ULLONG_MAX
                        ? std::string("needs an unsigned whole number")
                        : "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max)) +
                   ", not '" + text + "'";
        },
        std::to_string(min) + ".." + std::to_string(max));
}

}  // namespace zt
