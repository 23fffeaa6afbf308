#pragma once

// What every command of the companion writes, in one form: result lines on standard
// output, messages on standard error, JSON that never ends the program.

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace zt {

// Key order as written, so that a line reads as the text form does.
using Json = nlohmann::ordered_json;

// A device name or a file's line in another encoding must not end the program: bytes that
// are no UTF-8 come out as U+FFFD.
inline std::string JsonText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One result line; scripts read line by line.
inline void PrintLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A message for the operator, named by the program.
inline void Say(const std::string& text)
{
    std::fprintf(stderr, "zt55w31-cli: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace zt
