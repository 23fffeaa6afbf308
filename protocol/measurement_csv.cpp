/*
 * Turns register words into CSV lines, reads such lines back, and decides whether a file may be
 * appended to. MeasuredFromWords() feeds MeasurementCsvLine() on the way out, and
 * ParseMeasurementCsvLine() undoes the text on the way in. A file with the old header is
 * recognised by IsMeasurementCsvHeader() but refused for appending, so one file does not mix two
 * headers. The functions share no state.
 */
#include "measurement_csv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "value_text.h"

namespace zt {

MeasuredWords MeasuredFromWords(const std::vector<std::uint16_t>& words)
{
    MeasuredWords measured;
    // A short reply leaves the later quantities empty instead of 0: two words fill registers 0 and
    // 1, and the pressure at register 2 stays without a value.
    for (std::size_t q = 0; q < measured.size(); ++q)
        if (kQuantityTable[q].reg < words.size())
            measured[q] = words[kQuantityTable[q].reg];
    return measured;
}

bool IsMeasurementCsvHeader(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line == kMeasurementCsvHeader || line == kMeasurementCsvOldHeader;
}

bool MeasurementCsvAppendable(const std::string& path, std::string* why, bool* endsOpen)
{
    return CsvAppendable(path, kMeasurementCsvHeader, "recording", why, endsOpen);
}

bool CsvAppendable(const std::string& path, std::string_view header, const std::string& what, std::string* why,
                   bool* endsOpen)
{
    namespace fs = std::filesystem;
    // Set before the first return, so that a new, empty or refused file reports false.
    if (endsOpen)
        *endsOpen = false;
    // The path is UTF-8; on Windows a narrow path would be read in the ANSI code page.
    const fs::path file = fs::u8path(path);
    // The error_code form does not throw on a path that cannot be examined; such a path comes back
    // as neither not_found nor regular and is refused below.
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (status.type() == fs::file_type::not_found)
        return true;
    if (status.type() != fs::file_type::regular) {
        *why = status.type() == fs::file_type::directory
                   ? std::string("Is a directory")
                   : "not a regular file (a device or a pipe), so never a " + what;
        return false;
    }
    // An empty file must be let through here, as the read below would find no character and take
    // it for unreadable. If the size cannot be told, the read decides.
    const auto size = fs::file_size(file, ec);
    if (!ec && size == 0)
        return true;
    // Cleared so that the reason below cannot quote an error left by an earlier call.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    // A header is short: a first line longer than this is none, and is not read whole (a file of
    // gigabytes without a line break would otherwise be).
    constexpr std::size_t kFirstLineBound = 4096;
    std::string first;
    for (char c = 0; first.size() < kFirstLineBound && in.get(c) && c != '\n';)
        first += c;
    // A header without a newline also ends with the stream failed, at end of file, so a failure
    // counts only when nothing was read.
    if (!in && first.empty()) {
        *why =
            std::string("cannot read it to see what it holds: ") + (errno != 0 ? std::strerror(errno) : "read error");
        return false;
    }
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first != header) {
        *why = "the file is not a " + what + " of this program in the current format, and a " + what +
               " is never overwritten: its first line is \"" + first.substr(0, 80) + "\", not \"" +
               std::string(header) + "\"; choose another file";
        return false;
    }
    if (endsOpen) {
        // Reaching the end of the file leaves the stream failed, and seekg would then do nothing.
        // The header has matched, so there is a last byte to read.
        in.clear();
        in.seekg(-1, std::ios::end);
        char last = '\n';
        *endsOpen = in.get(last) && last != '\n';
    }
    return true;
}

std::string MeasurementCsvLine(const std::string& time, const MeasuredWords& words)
{
    std::string line = time;
    for (const auto& w : words) {
        // The comma is written even for an empty quantity, so that the columns after it keep their
        // places.
        line += ',';
        if (w)
            line += TwoDecimalText(*w);
    }
    return line;
}

namespace {

// Plain decimal numbers only, as the boxes write them: no exponent, no hex,
// no locale, no blanks, so a damaged file cannot pass for data.
std::optional<double> ReadValue(std::string_view field, bool* ok)
{
    *ok = true;
    // An empty field is a missing value, not an error: `ok` stays true, which is how the caller
    // tells it from a damaged one.
    if (field.empty())
        return std::nullopt;
    std::size_t i = 0;
    if (field[0] == '-')
        ++i;
    // from_chars alone would take "1e5", "inf" and "nan", so the characters are checked first.
    // `digits` refuses "-" and ".", and `point` refuses a second dot as in "1.2.3".
    bool digits = false, point = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            *ok = false;
            return std::nullopt;
        }
    }
    if (!digits) {
        *ok = false;
        return std::nullopt;
    }
    // from_chars ignores the process's locale, which a Qt program sets from
    // the environment.
    double v = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    // A very long run of digits passes the scan but can overflow a double, which is reported
    // through `ec`.
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(v)) {
        *ok = false;
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::optional<MeasurementCsvRow> ParseMeasurementCsvLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        // Empty fields are kept, a last one after a trailing comma included: "t,21.5,," splits
        // into four fields and is a row with one value.
        fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    if (fields.size() != 4 || fields[0].empty())
        return std::nullopt;
    MeasurementCsvRow row;
    row.time = std::string(fields[0]);
    bool any = false;
    for (std::size_t q = 0; q < 3; ++q) {
        bool ok = false;
        row.values[q] = ReadValue(fields[q + 1], &ok);
        if (!ok)
            return std::nullopt;
        any = any || row.values[q].has_value();
    }
    // A time with three empty values measures nothing and is no row.
    if (!any)
        return std::nullopt;
    return row;
}

}  // namespace zt
