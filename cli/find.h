#pragma once

#include "cli_options.h"

namespace zt {

class SerialLine;

// find: a sensor of unknown rate and address. Opens `line` at each rate in turn (it may be open
// at another already); prints each sensor found with its rate and address. Exit 0 when one was
// found, 3 when none answered, 2 when the port cannot be opened at all.
int RunFind(const CliOptions& o, const FindArgs& find, SerialLine& line);

}  // namespace zt
