#pragma once

// The calibration record: every calibration or check appended to one CSV file, one line per
// station and quantity, failures included, with what an audit asks of it: when, which item,
// the reference and its source, as-found, the adjustment, as-left, tolerance, verdict and who.
// Standard C++ only.

#include <string>
#include <string_view>
#include <vector>

#include "calibration.h"

namespace zt {

inline constexpr std::string_view kCalibrationRecordHeader =
    "time,port,station,quantity,unit,reference,reference_source,as_found,old_offset,new_offset,as_left,"
    "error_after,tolerance,result,why,operator,reference_instrument";

// Who did it and with what, the same for every line of one run.
struct CalRecordContext {
    std::string port;
    std::string operatorName;
    std::string instrument;
};

std::string CalibrationRecordLine(const CalResult& r, const CalRecordContext& context);

// Whether the record at `path` may take new lines: the rule of a recording (measurement_csv.h)
// with this header. Asked before a calibration starts, so a wrong file costs no chamber time.
bool CalibrationRecordAppendable(const std::string& path, std::string* why);

// Appends the lines, the header first into a new or empty file. False with *why set when the
// file is refused or cannot be written.
bool AppendCalibrationRecord(const std::string& path, const std::vector<CalResult>& results,
                             const CalRecordContext& context, std::string* why);

}  // namespace zt
