#pragma once

// The companion's whole-number options, read by the protocol floor's decimal rule.

#include <string>

#include <CLI/CLI.hpp>

#include "decimal_text.h"

namespace zt {

// A CLI11 transform, as it rewrites the text to what the conversion after it reads.
inline CLI::Validator WholeOption(unsigned long long min, unsigned long long max)
{
    return CLI::Validator([min, max](std::string& text) { return TakeWholeOption(&text, min, max); },
                          WholeRange(min, max));
}

}  // namespace zt
