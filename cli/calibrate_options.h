#pragma once

#include <string>

#include "cli_options.h"

namespace zt {

// calibrate's options read into its plan and record context, with every check a plan takes
// before anything is sent; false with *error set.
bool ReadCalibrate(const CliOptions& o, CalibrateArgs* out, std::string* error);

}  // namespace zt
