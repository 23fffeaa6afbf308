/*
 * Parses and checks whole numbers given as option text, with ParseDecimal deciding what is
 * accepted and TakeWholeOption wording the refusal.
 */
#include "decimal_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zt {

std::optional<unsigned long long> ParseDecimal(const std::string& text, unsigned long long min,
                                               unsigned long long max)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    // On overflow strtoull returns ULLONG_MAX, which would pass the range test when max is that
    // same value; only errno tells the two apart.
    if (errno != 0 || v < min || v > max)
        return std::nullopt;
    return v;
}

std::string TakeWholeOption(std::string* text, unsigned long long min, unsigned long long max)
{
    if (const std::optional<unsigned long long> v = ParseDecimal(*text, min, max)) {
        *text = std::to_string(*v);
        return "";
    }
    // A max of ULLONG_MAX stands for no upper limit, so the message then names no range.
    return (max == ULLONG_MAX ? std::string("needs an unsigned whole number")
                              : "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max)) +
           ", not '" + *text + "'";
}

std::string WholeRange(unsigned long long min, unsigned long long max)
{
    return std::to_string(min) + ".." + std::to_string(max);
}

}  // namespace zt
