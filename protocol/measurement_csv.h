#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode.h"

namespace zt {

// A measurement as the value boxes show it: temperature, humidity, pressure.
// A box the reply did not fill is empty.
using MeasuredTexts = std::array<std::optional<std::string>, 3>;

// The texts a reply gives txtValue(0..2); nothing when it fills none of them
// (offset and address replies, the calibration block).
std::optional<MeasuredTexts> MeasuredFromUpdates(const std::vector<DisplayUpdate>& updates);

// The measurement CSV shared by the window's recording and the companion's
// `watch --csv`: this header, then one line per measurement, the time as
// ISO-8601 local time with milliseconds and the values exactly as shown.
inline constexpr std::string_view kMeasurementCsvHeader = "time,temperature_C,humidity_RH,pressure_hPa";
std::string MeasurementCsvLine(const std::string& time, const MeasuredTexts& texts);

// One data line read back. Values are numbers with '.' or empty; anything
// else (too few or too many fields, a word among the numbers) is no row.
struct MeasurementCsvRow {
    std::string time;
    std::array<std::optional<double>, 3> values;
};
std::optional<MeasurementCsvRow> ParseMeasurementCsvLine(std::string_view line);

}  // namespace zt
