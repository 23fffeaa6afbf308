#pragma once

// The calibration record: every calibration or check appended to one CSV file, one line per
// station and quantity, failures included, with what an audit asks of it: when, which item,
// the reference and its source, as-found, the adjustment, as-left, tolerance, verdict and who.
// Standard C++ only.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration.h"

namespace zt {

// Lines are appended as a run goes: before each write, after it, and each final result, so a
// run cut short at any moment leaves what it did (calibration.h, CalibrationHooks::record).
// new_offset is what the sensor holds as read back, planned_offset what was to be written.
inline constexpr std::string_view kCalibrationRecordHeader =
    "time,port,station,quantity,unit,reference,reference_source,as_found,old_offset,new_offset,as_left,"
    "error_after,tolerance,result,why,operator,reference_instrument,run,planned_offset,write,restore,"
    "reference_after,"
    // What a certificate carries beside them.
    "tag,reference_certificate,reference_due,ambient,as_found_time,as_found_n,as_found_sd,as_found_slope_per_min,"
    "as_found_result,as_left_time,as_left_n,as_left_sd,as_left_slope_per_min,u_reference,u_resolution,"
    "u_repeatability,u_stability,uncertainty_k2,report_number";

// Who did it and with what, the same for every line of one run.
struct CalRecordContext {
    std::string port;
    std::string operatorName;
    std::string instrument;
    std::string run;  // tells the lines of one run from another's
    std::map<int, std::string> tags;  // by station: the unit's tag or serial number
    std::string certificate;          // the reference instrument's calibration certificate
    std::string due;                  // and the date its calibration is due, YYYY-MM-DD
    std::string ambient;              // the room's conditions, as typed
    std::string runStart;             // the run's start, a timestamp: the report numbers come from it
};

// The report's number for one station of a run: its start to the second, four hex digits of the
// port, the station ("ZT-20240506-100000-1F3A-01"), the same in the record and on the report.
std::string CalReportNumber(const CalRecordContext& context, int station);

// A date as YYYY-MM-DD that the calendar has; and today's, in local time.
bool CalDateValid(const std::string& date);
std::string CalToday();
// The local time now, as strftime's `format` writes it (at most 63 characters).
std::string CalLocalNow(const char* format);

// The source of the lines that put a station's offsets back (offsets restore).
inline constexpr std::string_view kRestoreSourcePrefix = "restore of run ";

std::string CalibrationRecordLine(const CalResult& r, const CalRecordContext& context);

// Whether the record at `path` may take new lines: the rule of a recording (measurement_csv.h)
// with this header. Asked before a calibration starts, so a wrong file costs no chamber time.
bool CalibrationRecordAppendable(const std::string& path, std::string* why);

// Appends the lines, the header first into a new or empty file. False with *why set when the
// file is refused or cannot be written.
bool AppendCalibrationRecord(const std::string& path, const std::vector<CalResult>& results,
                             const CalRecordContext& context, std::string* why);

// One line of a record read back, by its columns' names.
struct CalRecordEntry {
    std::string time, run, port, referenceSource, result, write, restore, why;
    int station = 0;
    int row = 0;
    std::optional<double> oldOffset, plannedOffset, newOffset;
};

// The lines of a record's text (the header first); a line that cannot be read is left out.
std::vector<CalRecordEntry> ParseCalibrationRecord(std::string_view text);

// The stations and quantities on `port` whose last line says a run did not finish what it did
// to the sensor: cut short at a write, after one before its as-left, or while putting an old
// offset back, or a write after which what it holds was never learnt. In record order.
std::vector<CalRecordEntry> UnfinishedWrites(const std::vector<CalRecordEntry>& entries, const std::string& port,
                                             const std::vector<int>& stations);

// What a station on `port` held before the last recorded calibration that wrote to it (only
// one whose lines are before `before`, when given: the record's own form, its UTC offset
// optional; without one, times compare as the clock on the wall showed them).
struct CalRestorePoint {
    std::string run;
    std::string time;  // of that run's first line for the station
    std::array<std::optional<double>, 3> offsets;
};
bool FindRestorePoint(const std::vector<CalRecordEntry>& entries, const std::string& port, int station,
                      const std::string& before, CalRestorePoint* out, std::string* why);

// Whether `text` is a time as the record writes it ("2024-05-06T10:00:00.000+02:00"; seconds,
// fraction and offset optional; "Z" for UTC).
bool RecordTimeValid(const std::string& text);
// Why `text` is no such time, in the words of the restore's --before; empty when it is one.
std::string RecordTimeProblem(const std::string& text);

}  // namespace zt
