#pragma once

// The few words the calibration's texts and offsets share, inside the protocol library.

#include <cstdint>
#include <cstdio>
#include <string>

#include "calibration.h"

namespace zt::cal {

inline std::string Fixed(double v, int decimals = 2)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

inline std::string Signed2(double v) { return (v >= 0 ? "+" : "") + Fixed(v); }

// What a reply that brought no offset got instead.
inline std::string Problem(const CalReply& reply)
{
    return reply.ok ? std::string("no offset in the reply") : reply.problem.empty() ? "no reply" : reply.problem;
}

// Offsets are signed words of hundredths.
inline int Signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }
inline std::uint16_t WordOf(long hundredths)
{
    return static_cast<std::uint16_t>(hundredths < 0 ? 65536 + hundredths : hundredths);
}

}  // namespace zt::cal
