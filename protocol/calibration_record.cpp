/*
 * Turns calibration results into CSV lines and appends them to a record file.
 * CalibrationRecordLine builds one line from a result and the run's context, passing free text
 * through Field and measured values through Number. AppendCalibrationRecord tests the file with
 * CsvAppendable, opens it, writes the header if it is new or empty, then the lines. A failure at
 * any of these steps returns false with a reason in *why.
 */
#include "calibration_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "measurement_csv.h"

namespace zt {

namespace {

// A field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string Field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string q = "\"";
    for (const char c : text) {
        q += c;
        if (c == '"')
            q += '"';
    }
    return q + '"';
}

std::string Number(const std::optional<double>& v)
{
    if (!v)
        return "";
    char text[48];
    // Means are kept to the thousandth: a mean of hundredths lies between them.
    std::snprintf(text, sizeof text, "%.3f", *v + 0.0);  // + 0.0: no "-0.000"
    // Adding 0.0 clears only a true negative zero; -0.0004 still prints as "-0.000" and is caught
    // here.
    std::string s = text;
    if (s == "-0.000")
        s = "0.000";
    return s;
}

}  // namespace

std::string CalibrationRecordLine(const CalResult& r, const CalRecordContext& c)
{
    // r.row indexes the table unchecked, so it must be a valid row.
    const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
    std::string line = Field(r.time);
    // The order must match kCalibrationRecordHeader. A missing value still gives an empty field,
    // so later columns keep their place.
    for (const std::string& f :
         {Field(c.port), std::to_string(r.station), std::string(q.name), std::string(q.unit), Number(r.reference),
          Field(r.referenceSource), Number(r.asFound), Number(r.oldOffset), Number(r.newOffset), Number(r.asLeft),
          Number(r.errorAfter), Number(r.tolerance), std::string(CalVerdictName(r.verdict)), Field(r.why),
          Field(c.operatorName), Field(c.instrument)})
        line += ',' + f;
    return line;
}

bool CalibrationRecordAppendable(const std::string& path, std::string* why)
{
    return CsvAppendable(path, kCalibrationRecordHeader, "calibration record", why);
}

bool AppendCalibrationRecord(const std::string& path, const std::vector<CalResult>& results,
                             const CalRecordContext& context, std::string* why)
{
    bool endsOpen = false;
    if (!CsvAppendable(path, kCalibrationRecordHeader, "calibration record", why, &endsOpen))
        return false;
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code ec;
    // Settled before the stream opens, because opening for append creates a missing file.
    const bool fresh = !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0;
    // Cleared so that an older error is not reported as the reason the open failed.
    errno = 0;
    std::ofstream out(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!out) {
        *why = errno != 0 ? std::strerror(errno) : "cannot open it for writing";
        return false;
    }
    if (fresh)
        out << kCalibrationRecordHeader << '\n';
    else if (endsOpen)
        out << '\n';  // a line a crash cut short ends before the new ones
    for (const CalResult& r : results)
        out << CalibrationRecordLine(r, context) << '\n';
    // Pushes buffered lines out now, so a full disk shows in the stream state tested next.
    out.flush();
    if (!out) {
        *why = "the write failed";
        return false;
    }
    return true;
}

}  // namespace zt
