#pragma once

// Command line of zt55w31-sim, kept in the library so that it can be tested.

#include <string>
#include <vector>

#include "sensor_core.h"

namespace zt {

// Parses the arguments after the program name into *options. Options take
// their value as the next argument or after '=' (--baud=19200). Returns false
// with a message in *error for bad input; sets *help for -h/--help and
// *version for --version (refused as unknown when version is null).
bool ParseSimArgs(const std::vector<std::string>& args, SimOptions* options, bool* help, std::string* error,
                  bool* version = nullptr);

// The --help text.
std::string SimUsage();

}  // namespace zt
