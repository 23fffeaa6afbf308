/*
 * Cuts the text at commas, reads each part as a number or a range and expands it in order,
 * stopping at the first bad or repeated station. The result is gathered locally, so the caller's
 * list is untouched on failure.
 */
#include "station_list.h"

#include <algorithm>
#include <cstdlib>

namespace zt {

bool ParseStationList(const std::string& text, std::vector<std::uint8_t>* stations, std::string* error)
{
    std::vector<std::uint8_t> out;
    std::vector<bool> seen(256, false);
    auto number = [](const std::string& t, unsigned* v) {
        // Digits only, as strtoul alone would accept signs and blanks.
        if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = unsigned(std::strtoul(t.c_str(), nullptr, 10));
        return *v >= 1 && *v <= 247;
    };
    std::size_t from = 0;
    // With <= an empty text or a trailing comma still yields an empty part, which is refused.
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string part = text.substr(from, comma - from);
        const std::size_t dash = part.find('-');
        unsigned first = 0, last = 0;
        // In "1-2-3" the second half is "2-3", whose dash fails the digit test.
        const bool ok = dash == std::string::npos
                            ? number(part, &first) && (last = first, true)
                            : number(part.substr(0, dash), &first) && number(part.substr(dash + 1), &last);
        if (!ok) {
            *error = "'" + part + "' is no station (1..247) nor a range of them such as 1-8";
            return false;
        }
        if (last < first) {
            *error = "the range " + part + " runs backwards";
            return false;
        }
        for (unsigned s = first; s <= last; ++s) {
            if (seen[s]) {
                *error = "station " + std::to_string(s) + " is listed twice";
                return false;
            }
            seen[s] = true;
            out.push_back(static_cast<std::uint8_t>(s));
        }
        from = comma + 1;
    }
    *stations = out;
    return true;
}

}  // namespace zt
