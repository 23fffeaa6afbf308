#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quantities.h"

namespace zt {

// A measurement as the sensor sent it: the words of temperature, humidity and
// pressure, in hundredths. A quantity the reply did not carry is empty.
using MeasuredWords = std::array<std::optional<std::uint16_t>, kQuantityCount>;

// The first three registers of a measurement reply, in the order the window
// shows them whatever register the read started at.
MeasuredWords MeasuredFromWords(const std::vector<std::uint16_t>& words);

// The measurement CSV shared by the window's recording and the companion's
// `watch --csv`: this header, then one line per measurement, the time as
// ISO-8601 local time with milliseconds and its UTC offset, the values as the
// boxes show them. A word of hundredths holds the pressure in kPa (sea-level
// air is about 101.3); files written before named it hPa, with the same numbers.
inline constexpr std::string_view kMeasurementCsvHeader = "time,temperature_C,humidity_RH,pressure_kPa";
inline constexpr std::string_view kMeasurementCsvOldHeader = "time,temperature_C,humidity_RH,pressure_hPa";
static_assert(NamesQuantityKeys(kMeasurementCsvHeader), "the recording's columns are the quantities' keys");
// Whether `line` (a CR before its end allowed) heads a recording: this header or the old one.
bool IsMeasurementCsvHeader(std::string_view line);
std::string MeasurementCsvLine(const std::string& time, const MeasuredWords& words);

// Whether measurements may be appended to the file at `path` (UTF-8): one that does not exist
// yet, an empty one, or a regular file that reads and starts with the current header. Refused,
// with the reason in *why: anything that is no regular file (a serial device would take the
// text onto its line), a file that cannot be read (a second header would follow lines never
// seen), and any other file (a recording is never destroyed). *endsOpen tells whether the file's
// last line lacks its newline, as a crash leaves it.
bool MeasurementCsvAppendable(const std::string& path, std::string* why, bool* endsOpen = nullptr);
// The same rule for any file of this program that starts with `header`; `what` names such a file
// in the reason ("recording", "calibration record").
bool CsvAppendable(const std::string& path, std::string_view header, const std::string& what, std::string* why,
                   bool* endsOpen = nullptr);

// One data line read back. Values are numbers with '.' or empty; anything
// else (too few or too many fields, a word among the numbers) is no row.
struct MeasurementCsvRow {
    std::string time;
    std::array<std::optional<double>, kQuantityCount> values;
};
std::optional<MeasurementCsvRow> ParseMeasurementCsvLine(std::string_view line);

}  // namespace zt
