#pragma once

// calibrate and offsets restore: the procedure (calibration.h) on the companion's line, its
// record held for the whole run (record_file.h), and what the operator is shown and asked.

#include <functional>
#include <string>

#include "calibration.h"
#include "cli_options.h"
#include "record_file.h"

namespace zt {

using CalTransact = std::function<CalReply(const Frame&)>;

// Takes the record before the port is opened, so that a record that cannot be kept costs no
// chamber time and sends nothing; room for `lines` lines is probed. 0, or the exit code after
// the reason was said.
int TakeCalibrationRecord(const CliOptions& o, const std::string& path, int lines, RecordFile* record);

int RunCalibrate(const CliOptions& o, const CalibrateArgs& cal, RecordFile* record, const CalTransact& transact);
int RunRestore(const CliOptions& o, const RestoreArgs& args, RecordFile& record, const CalTransact& transact);

}  // namespace zt
