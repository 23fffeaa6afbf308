#pragma once

// How the companion's calibrate shows a run on a terminal: its progress on standard error and
// the question before it writes offsets.

#include <optional>
#include <string>
#include <vector>

#include "calibration.h"

namespace zt {

// A value with `decimals` places, "-" when there is none.
std::string CalFixed(const std::optional<double>& v, int decimals = 2);
// One line of progress: redrawn in place on a terminal, else a line of its own at each change.
void ShowCalibrationProgress(const CalProgress& p, bool redraw);
// Lists the offsets to be written and asks on standard input; true for "y" or "yes".
bool ConfirmCalibrationWrites(const std::vector<CalPlannedWrite>& writes);

}  // namespace zt
