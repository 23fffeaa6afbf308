#pragma once

#include "cli_options.h"

namespace zt {

// Opens the port, runs the command of `options` and returns the process exit code.
int RunCli(const CliOptions& options);

}  // namespace zt
