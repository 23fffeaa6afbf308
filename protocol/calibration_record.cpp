/*
 * Writes calibration results as lines of a CSV record and reads such a record back to tell which
 * offsets were left unsettled and which a restore can return to. AppendCalibrationRecord checks
 * the file, then writes the header if the file is new and one CalibrationRecordLine for each
 * result. ParseCalibrationRecord finds columns by their header names and hands its entries to
 * UnfinishedWrites and FindRestorePoint. Both scan forward and let later lines overrule earlier
 * ones, so the entries must stay in the order they were appended.
 */
#include "calibration_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// A missing value becomes an empty field, which NumberField reads back as missing, so unknown
// stays distinct from 0.
std::string Number(const std::optional<double>& v, int decimals = 3)
{
    if (!v)
        return "";
    char text[48];
    // Means are kept to the thousandth: a mean of hundredths lies between them.
    std::snprintf(text, sizeof text, "%.*f", decimals, *v + 0.0);
    // Adding 0.0 removes a true negative zero, but -0.0004 still prints as "-0.000". A text
    // without a digit from 1 to 9 is zero, so its sign goes; "-0.001" keeps its own.
    std::string s = text;
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-')
        s.erase(0, 1);  // no "-0.000"
    return s;
}

// The fields of one CSV line; quoted fields may hold commas and doubled quotes. False when a
// quote is left open (a line a crash cut short, or a line break inside a field).
bool SplitCsv(std::string_view line, std::vector<std::string>* fields)
{
    // One field exists from the start, so an empty line yields one empty field and "a,,b" yields
    // three.
    fields->assign(1, std::string());
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The doubled quote must be tested before the single one, or its first half would
            // close the field. The extra step skips its second half.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields->back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields->back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields->emplace_back();
        } else {
            fields->back() += c;
        }
    }
    return !quoted;
}

// The whole text must be a number: "1.5x" gives nothing. strtod also takes "nan" and "inf", so a
// caller that needs a range has to check it.
std::optional<double> NumberField(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

// True for the verdicts that stand in the record only while a run goes on; UnfinishedWrites keeps
// a quantity open on them.
bool Interim(const std::string& result)
{
    return result == CalVerdictName(CalVerdict::Writing) || result == CalVerdictName(CalVerdict::Adjusted) ||
           result == CalVerdictName(CalVerdict::Restoring);
}

// The line tells of a write that went out to the sensor.
bool Sent(const CalRecordEntry& e) { return !e.write.empty() && e.write != kWriteNotSent; }
// The run wrote, or was about to write, to this station and quantity.
bool Wrote(const CalRecordEntry& e) { return e.result == CalVerdictName(CalVerdict::Writing) || Sent(e); }

// A record time as seconds on the wall clock and, when it carries one, its UTC offset in seconds.
struct Moment {
    // Seconds since 1970 as the local clock showed them, with the offset not yet applied. UTC is
    // wall minus offset.
    long long wall = 0;
    std::optional<long long> offset;
};

// Years are counted from March, which puts the leap day at the end and makes January and February
// part of the year before. For the epoch itself y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4 * 146097 + 135080 - 719468 is 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Howard Hinnant's days_from_civil: days since 1970-01-01 of a proleptic Gregorian date.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is shifted by 399 to round down: January
    // of year 0 has become year -1 and belongs to era -1.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes date, hour and minute, then optionally seconds, a fraction, and "Z" or an offset such as
// "+02:00". Anything left over at the end refuses the whole text.
std::optional<Moment> ParseMoment(const std::string& t)
{
    // Checks the length itself, so it can be called at any position, and sets *out only when all n
    // characters are digits.
    auto digits = [&t](std::size_t at, std::size_t n, int* out) {
        if (at + n > t.size())
            return false;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            v = v * 10 + (t[i] - '0');
        }
        *out = v;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The size test stands before the first fixed index; the conditions run left to right, so a
    // short text is refused before t[4] to t[13] are read.
    if (!digits(0, 4, &y) || t.size() < 16 || t[4] != '-' || !digits(5, 2, &mo) || t[7] != '-' || !digits(8, 2, &d) ||
        (t[10] != 'T' && t[10] != ' ') || !digits(11, 2, &h) || t[13] != ':' || !digits(14, 2, &mi))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59)
        return std::nullopt;
    std::size_t at = 16;
    if (at < t.size() && t[at] == ':') {
        // 60 is allowed for a leap second.
        if (!digits(at + 1, 2, &sec) || sec > 60)
            return std::nullopt;
        at += 3;
        if (at < t.size() && t[at] == '.') {
            ++at;
            while (at < t.size() && t[at] >= '0' && t[at] <= '9')
                ++at;  // a fraction orders nothing that the second does not
        }
    }
    Moment m;
    m.wall =
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600LL + mi * 60LL + sec;
    if (at == t.size())
        return m;
    if (t[at] == 'Z' && at + 1 == t.size()) {
        m.offset = 0;
        return m;
    }
    int oh = 0, om = 0;
    // The text must end exactly six characters after the sign's position, which is tested before
    // t[at + 3] is read.
    if ((t[at] != '+' && t[at] != '-') || !digits(at + 1, 2, &oh) || at + 6 != t.size() || t[at + 3] != ':' ||
        !digits(at + 4, 2, &om))
        return std::nullopt;
    // The sign covers hours and minutes together: "-05:30" is -19800.
    m.offset = (t[at] == '-' ? -1 : 1) * (oh * 3600LL + om * 60LL);
    return m;
}

// Whether the line's time lies before the limit.
bool Before(const std::string& time, const Moment& limit)
{
    // A line whose time cannot be read never counts as before the limit, so it cannot be chosen
    // under one.
    const std::optional<Moment> m = ParseMoment(time);
    if (!m)
        return false;
    // With both offsets known the comparison is in UTC: 10:00+02:00 lies before 09:00Z.
    if (m->offset && limit.offset)
        return m->wall - *m->offset < limit.wall - *limit.offset;
    // Without an offset on one side the clock readings are compared as they stand, so a limit
    // typed without one means the local time written in each line.
    return m->wall < limit.wall;
}

}  // namespace

std::string CalReportNumber(const CalRecordContext& c, int station)
{
    std::string digits;
    // The first 19 characters reach to the seconds, so a fraction or UTC offset adds no digits.
    for (const char ch : c.runStart.substr(0, 19))
        if (ch >= '0' && ch <= '9')
            digits += ch;
    // The number below is cut into 8 digits of date and the rest as time, so anything but 14
    // digits is replaced by zeros to keep its shape.
    if (digits.size() != 14)
        digits = std::string(14, '0');
    std::uint32_t hash = 2166136261u;  // FNV-1a: two chambers on two ports started in one second differ
    for (const unsigned char ch : c.port)
        hash = (hash ^ ch) * 16777619u;
    char text[64];
    // Only the low 16 bits of the hash are printed, so different ports usually, though not
    // certainly, give different numbers. The station is padded to two digits.
    std::snprintf(text, sizeof text, "ZT-%s-%s-%04X-%02d", digits.substr(0, 8).c_str(), digits.substr(8).c_str(),
                  static_cast<unsigned>(hash & 0xFFFF), station);
    return text;
}

bool CalDateValid(const std::string& d)
{
    if (d.size() != 10 || d[4] != '-' || d[7] != '-')
        return false;
    // The digits are checked first because std::stoi throws on text that holds no number.
    for (const int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[static_cast<std::size_t>(i)] < '0' || d[static_cast<std::size_t>(i)] > '9')
            return false;
    const int y = std::stoi(d.substr(0, 4)), m = std::stoi(d.substr(5, 2)), day = std::stoi(d.substr(8, 2));
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table of days.
    return y >= 1900 && m >= 1 && m <= 12 && day >= 1 && day <= days[m - 1];
}

std::string CalLocalNow(const char* format)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64];
    // strftime returns 0 when the result does not fit the buffer, whose contents are then
    // unspecified, so an empty string is returned instead.
    return std::strftime(text, sizeof text, format, &local) ? text : "";
}

std::string CalToday() { return CalLocalNow("%Y-%m-%d"); }

std::string CalibrationRecordLine(const CalResult& r, const CalRecordContext& c)
{
    const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
    std::string line = Field(r.time);
    // The order here and in the second list must match the columns of kCalibrationRecordHeader,
    // since the reader places each field by its header name. A new field needs its column in the
    // same place.
    for (const std::string& f : {Field(c.port),
                                 std::to_string(r.station),
                                 std::string(q.name),
                                 std::string(q.unit),
                                 Number(r.reference),
                                 Field(r.referenceSource),
                                 Number(r.asFound),
                                 Number(r.oldOffset),
                                 Number(r.newOffset),
                                 Number(r.asLeft),
                                 Number(r.errorAfter),
                                 Number(r.tolerance),
                                 std::string(CalVerdictName(r.verdict)),
                                 Field(r.why),
                                 Field(c.operatorName),
                                 Field(c.instrument),
                                 Field(c.run),
                                 Number(r.plannedOffset),
                                 r.write,
                                 r.restore,
                                 Number(r.referenceAfter)})
        line += ',' + f;
    const auto tag = c.tags.find(r.station);
    auto window = [](const std::optional<CalWindow>& w, auto part) -> std::string {
        return w ? part(*w) : std::string();
    };
    auto n = [](const CalWindow& w) { return std::to_string(w.n); };
    // Four decimals, because these values can be only a few thousandths: the resolution term,
    // about 0.0029, would round to 0.003 with three.
    auto sd = [](const CalWindow& w) { return Number(w.sd, 4); };
    auto slope = [](const CalWindow& w) { return Number(w.slopePerMin); };
    const std::optional<CalUncertainty>& u = r.uncertainty;
    auto part = [&u](double CalUncertainty::*m) { return u ? Number((*u).*m, 4) : std::string(); };
    // A value that does not exist still writes an empty field, so the fields after it keep their
    // columns.
    for (const std::string& f :
         {Field(tag == c.tags.end() ? std::string() : tag->second), Field(c.certificate), Field(c.due),
          Field(c.ambient), Field(r.foundTime), window(r.foundWindow, n), window(r.foundWindow, sd),
          window(r.foundWindow, slope),
          std::string(!r.foundInTolerance ? "" : *r.foundInTolerance ? "in tolerance" : "out of tolerance"),
          Field(r.leftTime), window(r.leftWindow, n), window(r.leftWindow, sd), window(r.leftWindow, slope),
          part(&CalUncertainty::reference), part(&CalUncertainty::resolution), part(&CalUncertainty::repeatability),
          part(&CalUncertainty::stability), u ? Number(u->Expanded(), 4) : std::string(),
          c.runStart.empty() ? std::string() : CalReportNumber(c, r.station)})
        line += ',' + f;
    return line;
}

// The same check AppendCalibrationRecord makes, available on its own so that a refusal can be
// learned before there is a result to write.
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
    // Decided before the stream is opened, since opening for append creates a missing file. An
    // existing empty file gets the header too.
    const bool fresh = !std::filesystem::exists(file, ec) || std::filesystem::file_size(file, ec) == 0;
    // Cleared so that an error left by an earlier call is not given as the reason; if the open
    // sets none, the general text is used.
    errno = 0;
    // Binary mode keeps '\n' a single byte on Windows as well.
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
    // The stream buffers, so a failed write may show only once it is flushed; the test has to come
    // after. On failure some of the lines may already be in the file.
    out.flush();
    if (!out) {
        *why = "the write failed";
        return false;
    }
    return true;
}

}  // namespace zt

namespace zt {

std::vector<CalRecordEntry> ParseCalibrationRecord(std::string_view text)
{
    std::vector<CalRecordEntry> entries;
    // Looking columns up by name lets a record whose header lacks some of them still be read, with
    // those fields empty.
    std::map<std::string, std::size_t> column;
    bool first = true;
    std::vector<std::string> f;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line break is still parsed, and the loop then ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A line with an open quote is skipped whole; the first line that splits properly is taken
        // as the header.
        if (!SplitCsv(line, &f))
            continue;
        if (first) {
            first = false;
            for (std::size_t i = 0; i < f.size(); ++i)
                column[f[i]] = i;
            continue;
        }
        // A column the header lacks and a line too short to reach it both give an empty string.
        auto at = [&](const char* name) -> std::string {
            const auto it = column.find(name);
            return it != column.end() && it->second < f.size() ? f[it->second] : std::string();
        };
        CalRecordEntry e;
        const std::optional<int> row = CalQuantityRow(at("quantity"));
        const std::optional<double> station = NumberField(at("station"));
        // A station lies within a byte; checked before it becomes an int, which a number beyond
        // int's range (or no number, "nan") cannot become at all.
        if (!row || !station || !(*station >= 0 && *station <= 255) || !CalVerdictFromName(at("result")))
            continue;
        e.row = *row;
        e.station = static_cast<int>(*station);
        e.time = at("time");
        e.run = at("run");
        e.port = at("port");
        e.referenceSource = at("reference_source");
        e.result = at("result");
        e.write = at("write");
        e.restore = at("restore");
        e.why = at("why");
        e.oldOffset = NumberField(at("old_offset"));
        e.plannedOffset = NumberField(at("planned_offset"));
        e.newOffset = NumberField(at("new_offset"));
        entries.push_back(e);
    }
    return entries;
}

// Gives at most one entry for each station and row asked for, in the order of `stations` and then
// by row: the last line that left the offset open.
std::vector<CalRecordEntry> UnfinishedWrites(const std::vector<CalRecordEntry>& entries, const std::string& port,
                                             const std::vector<int>& stations)
{
    std::vector<CalRecordEntry> open;
    for (int station : stations)
        for (int row = 0; row < 3; ++row) {
            // Open from a line that leaves what it holds unknown until one that tells it again.
            const CalRecordEntry* unfinished = nullptr;
            for (const CalRecordEntry& e : entries) {
                if (e.port != port || e.station != station || e.row != row)
                    continue;
                // "writing", "adjusted", then "pass" with a new offset ends closed. A record that
                // stops after "writing" stays open, and so does one followed by a sent write whose
                // read-back brought no value. A line that sent nothing and knows no offset changes
                // nothing.
                if (Interim(e.result) || (Sent(e) && !e.newOffset))
                    unfinished = &e;
                else if (e.newOffset)
                    unfinished = nullptr;
            }
            if (unfinished)
                open.push_back(*unfinished);
        }
    return open;
}

bool FindRestorePoint(const std::vector<CalRecordEntry>& entries, const std::string& port, int station,
                      const std::string& before, CalRestorePoint* out, std::string* why)
{
    std::optional<Moment> limit;
    if (!before.empty()) {
        limit = ParseMoment(before);
        if (!limit) {
            *why = RecordTimeProblem(before);
            return false;
        }
    }
    // The last run that sent a write to the station, not counting a restore's own lines.
    std::string run;
    // The last match wins. Lines from a restore are passed over by the prefix of their source;
    // otherwise a second restore would pick the first one and bring back the offsets it had just
    // replaced.
    for (const CalRecordEntry& e : entries) {
        if (e.port != port || e.station != station || e.run.empty() ||
            e.referenceSource.rfind(kRestoreSourcePrefix, 0) == 0)
            continue;
        // Wrote also counts a "writing" line, so a run cut short before its outcome was recorded
        // can still be undone.
        if (Wrote(e) && (!limit || Before(e.time, *limit)))
            run = e.run;
    }
    if (run.empty()) {
        *why = "the record holds no calibration that wrote to station " + std::to_string(station) + " on " + port +
               (before.empty() ? std::string() : " before " + before);
        return false;
    }
    // Each quantity that run wrote to, as it held it before.
    CalRestorePoint p;
    p.run = run;
    // Collected in a pass of its own, because an old offset may stand on a line before the one
    // that shows the write. A quantity the run only measured gets no offset to restore.
    std::array<bool, 3> wrote{};
    for (const CalRecordEntry& e : entries)
        if (e.port == port && e.station == station && e.run == run && Wrote(e))
            wrote[static_cast<std::size_t>(e.row)] = true;
    // The first old offset for each row is kept, since later lines of the run may follow a change.
    // The time limit only chose the run; its lines at or after the limit are used too.
    for (const CalRecordEntry& e : entries) {
        if (e.port != port || e.station != station || e.run != run || !e.oldOffset)
            continue;
        // The time of the run's first line for this station that carries an old offset, whichever
        // quantity it is for.
        if (p.time.empty())
            p.time = e.time;
        auto& slot = p.offsets[static_cast<std::size_t>(e.row)];
        if (!slot && wrote[static_cast<std::size_t>(e.row)])
            slot = e.oldOffset;
    }
    *out = p;
    return true;
}

bool RecordTimeValid(const std::string& text) { return ParseMoment(text).has_value(); }

// Empty for a valid time, so a caller can use the text itself as the test.
std::string RecordTimeProblem(const std::string& text)
{
    if (RecordTimeValid(text))
        return std::string();
    return "--before needs a time as the record writes it, e.g. 2024-05-06T10:00 or 2024-05-06T10:00:00+02:00, "
           "not '" +
           text + "'";
}

}  // namespace zt
