/*
 * Carries out the calibrate and restore commands and turns their outcome into printed results and
 * an exit code. Both build the same adapters as locals (a stop watcher, a clock that waits on it,
 * a line that forwards frames to the caller's transact function) and hand them, with a set of
 * hooks, to the shared calibration procedure. A record that is passed in has to be opened through
 * TakeCalibrationRecord first, because both commands search its earlier text before lines are
 * added. Progress, questions and the list of unfinished writes go to standard error, while results
 * go through PrintLine as text or JSON.
 */
#include "calibrate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "calibration_record.h"
#include "cli_output.h"
#include "console.h"
#include "serial_line.h"

namespace zt {

namespace {

// A line of the record is about 300 bytes; the probe asks for more than that.
constexpr std::size_t kLineRoom = 512;

// Returns `code` unchanged so that a caller can report and leave in one statement. With JSON
// output the message also goes out as an object, so a program reading the results learns why there
// are none.
int Fail(const CliOptions& o, int code, const std::string& message)
{
    Say(message);
    if (o.json)
        PrintLine(JsonText({{"error", message}, {"exit", code}}));
    return code;
}

std::string Fixed(const std::optional<double>& v, int decimals = 2)
{
    if (!v)
        return "-";
    char text[48];
    // Adding 0.0 turns a negative zero into a plain one, so -0.0 shows as 0.00 and not as -0.00;
    // other values stay as they are. A text longer than the buffer is cut, not written past its
    // end.
    std::snprintf(text, sizeof text, "%.*f", decimals, *v + 0.0);
    return text;
}

// The run's name in the record: when it began, and a few random digits for two runs begun in
// the same second.
std::string NewRunId()
{
    char suffix[8];
    // The mask leaves 16 bits, so the suffix has exactly four hex digits: a draw of 0x1A2B3
    // becomes "-a2b3", five characters and a terminator in a buffer of eight.
    std::snprintf(suffix, sizeof suffix, "-%04x", static_cast<unsigned>(std::random_device()() & 0xFFFF));
    return CalLocalNow("%Y%m%dT%H%M%S") + suffix;
}

// Waits end early at a stop; an exchange is never cut in half.
class WallClock : public CalibrationClock {
public:
    explicit WallClock(StopRequests& stops) : stops_(stops) {}
    double Seconds() override
    {
        // Counted from construction on the steady clock, so setting the system time during a run
        // cannot stretch or shorten the measured intervals.
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // True when the full time passed, false when a stop ended it. The wait is rounded to whole
    // milliseconds: 0.25 s gives 250, and 0.0004 s gives 0.
    bool Wait(double seconds) override { return !stops_.Wait(static_cast<long>(std::lround(seconds * 1000))); }
    std::string Timestamp() override { return ReadingTime(); }

private:
    StopRequests& stops_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class Line : public CalibrationLine {
public:
    explicit Line(const CalTransact& transact) : transact_(transact) {}
    CalReply Transact(const Frame& request) override { return transact_(request); }

private:
    // A reference, not a copy: the function must outlive this object. Both commands receive it as
    // a parameter and keep their Line as a local, which meets that.
    const CalTransact& transact_;
};

void ShowProgress(const CalProgress& p, bool redraw)
{
    std::string stable, settling, failed;
    for (const CalStationProgress& s : p.stations) {
        const std::string name = std::to_string(s.station) + (s.reference ? " (reference)" : "");
        // Failure is tested first, so a station marked both failed and stable is listed as failed,
        // and each station lands in exactly one list.
        std::string& list = s.failed ? failed : s.stable ? stable : settling;
        list += (list.empty() ? "" : ", ") + name;
    }
    std::string line = std::string(p.phase) + ": " + std::to_string(static_cast<int>(p.elapsedS)) + " s of at most " +
                       std::to_string(static_cast<int>(p.limitS)) + "; stable: " + (stable.empty() ? "none" : stable);
    if (!settling.empty())
        line += "; settling: " + settling;
    if (!failed.empty())
        line += "; failed: " + failed;
    if (redraw) {
        // The carriage return and erase sequence clear the old text, so a shorter line leaves no
        // tail of a longer one. No newline follows, so whatever prints next has to clear this line
        // first, as RunCalibrate does.
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
    } else {
        // The comparison starts at the first semicolon and so leaves out the seconds: "59 s of at
        // most 600; stable: 1" and the same at 60 s count as equal, and the second is not printed.
        // Being static, the text is kept between calls for the life of the program.
        static std::string last;
        // Without a redrawn line, only a change is worth a line of its own.
        const std::string state = line.substr(line.find(';'));
        if (state == last)
            return;
        last = state;
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

// The question at the terminal; Ctrl-C (or any stop) ends it as a no.
bool Confirm(const std::vector<CalPlannedWrite>& writes, StopRequests& stops)
{
    std::fputs("\n", stderr);
    for (const CalPlannedWrite& w : writes) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(w.row)];
        std::fprintf(stderr, "station %d %s offset %s -> %s %s%s\n", w.station, q.name, Fixed(w.oldOffset).c_str(),
                     Fixed(w.newOffset).c_str(), q.unit, w.large ? " (beyond --max-correction)" : "");
    }
    std::fputs("write these offsets? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    // Without a line there was no Enter from the operator, so the newline below closes the prompt
    // before anything else is printed. An empty answer also counts as a no.
    const bool got = stops.ReadLine(&answer);
    if (!got)
        std::fputs("\n", stderr);
    return got && (answer == "y" || answer == "Y" || answer == "yes");
}

// What the record says an earlier run left unfinished on these stations, and what each
// sensor holds now; the notes go beside this run's as-found.
std::vector<CalibrationPlan::Note> SayUnfinished(const CliOptions& o, const RecordFile& record,
                                                 const std::vector<int>& stations, const std::vector<int>& rows,
                                                 const CalTransact& transact)
{
    std::vector<CalibrationPlan::Note> notes;
    // The search is by port and station, not by quantity. An unfinished write of a quantity
    // outside this run is therefore still shown to the operator, and only kept out of the notes by
    // the loop over `rows` below.
    const std::vector<CalRecordEntry> open = UnfinishedWrites(ParseCalibrationRecord(record.Text()), o.port, stations);
    if (open.empty())
        return notes;
    Say("the record shows " + std::to_string(open.size()) + " write" + (open.size() == 1 ? "" : "s") +
        " an earlier run left unfinished on " + o.port + ":");
    for (const CalRecordEntry& e : open) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(e.row)];
        // Asked directly, ahead of the calibration procedure, because the value has to be seen
        // before this run can write over it.
        const CalReply now = transact(CalOffsetReadRequest(e.station, e.row));
        // The offset is a signed 16-bit word in hundredths: 0xFFCE is 65486 unsigned but -50 after
        // the cast, and shows as -0.50. Without the cast it would show as 654.86. A failed or
        // empty reply becomes "unknown" with its reason, and the loop goes on to the next entry.
        const std::string holds =
            now.ok && !now.words.empty()
                ? Fixed(static_cast<std::int16_t>(now.words[0]) / 100.0) + " " + q.unit
                : std::string("unknown (") + (now.ok ? "no offset in the reply" : now.problem) + ")";
        const std::string what = "run " + e.run + " ended at \"" + e.result + "\" (" + e.time + ", offset " +
                                 Fixed(e.oldOffset) + " -> " + Fixed(e.plannedOffset) + ")";
        std::fprintf(stderr, "  station %d %s: %s; it holds %s now\n", e.station, q.name, what.c_str(), holds.c_str());
        if (o.json)
            PrintLine(JsonText({{"unfinished", what}, {"station", e.station}, {"quantity", q.name}, {"holds", holds}}));
        for (int row : rows)
            if (row == e.row)
                notes.push_back({e.station, e.row,
                                 "as found after " + what + ", holding " + holds +
                                     " at the start: not the state before that calibration"});
    }
    std::fflush(stderr);
    return notes;
}

void PrintResults(const CliOptions& o, const std::vector<CalResult>& results)
{
    if (!o.json)
        PrintLine("station  quantity     reference  as found  old offset  new offset  as left  error  result");
    for (const CalResult& r : results) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
        if (o.json) {
            auto number = [](const std::optional<double>& v) {
                // Rounds to three decimals, so 1.23456 becomes 1.235. A missing value gives a
                // default Json instead of 0, which would read as a real measurement.
                return v ? Json(std::round(*v * 1000) / 1000) : Json();
            };
            PrintLine(JsonText({{"time", r.time},
                                {"station", r.station},
                                {"quantity", q.name},
                                {"unit", q.unit},
                                {"reference", number(r.reference)},
                                {"reference_source", r.referenceSource},
                                {"as_found", number(r.asFound)},
                                {"old_offset", number(r.oldOffset)},
                                {"planned_offset", number(r.plannedOffset)},
                                {"new_offset", number(r.newOffset)},
                                {"write", r.write},
                                {"restore", r.restore},
                                {"as_left", number(r.asLeft)},
                                {"reference_after", number(r.referenceAfter)},
                                {"error_after", number(r.errorAfter)},
                                {"tolerance", r.tolerance},
                                {"result", CalVerdictName(r.verdict)},
                                {"why", r.why}}));
            continue;
        }
        char row[256];
        std::snprintf(row, sizeof row, "%7d  %-11s  %9s  %8s  %10s  %10s  %7s  %5s  %s", r.station, q.name,
                      Fixed(r.reference).c_str(), Fixed(r.asFound, 3).c_str(), Fixed(r.oldOffset).c_str(),
                      Fixed(r.newOffset).c_str(), Fixed(r.asLeft, 3).c_str(), Fixed(r.errorAfter, 3).c_str(),
                      CalVerdictName(r.verdict));
        // The reason is joined outside the fixed buffer, so a long one is not cut at 256 bytes.
        PrintLine(std::string(row) + (r.why.empty() ? "" : ": " + r.why));
    }
}

// Each line goes to the disk as it happens; a failure is said at once.
std::function<bool(const CalResult&)> RecordHook(RecordFile* record, const std::string& path,
                                                 const CalRecordContext& context)
{
    // The closure is used after this function has returned, so path and context are copied into
    // it. The record is only pointed to and must outlive the hook. The false returned on failure
    // tells the procedure that the line was not kept.
    return [record, path, context](const CalResult& r) {
        std::string why;
        if (record->Append(CalibrationRecordLine(r, context) + "\n", &why))
            return true;
        Say("the record " + path + " could not be written: " + why + "; nothing more is written to the sensors");
        return false;
    };
}

}  // namespace

int TakeCalibrationRecord(const CliOptions& o, const std::string& path, int lines, RecordFile* record)
{
    std::string why;
    // Asks for room for one line more than `lines`: for 12 lines that is 13 * 512 = 6656 bytes.
    if (!record->Open(path, kCalibrationRecordHeader, "calibration record",
                      static_cast<std::size_t>(lines + 1) * kLineRoom, &why))
        return Fail(o, kExitUsage, "cannot write the record " + path + ": " + why);
    return kExitOk;
}

int RunCalibrate(const CliOptions& o, const CalibrateArgs& cal, RecordFile* record, const CalTransact& transact)
{
    // Declared before the clock and the hooks because they hold references to it, so it is
    // destroyed after them.
    StopRequests stops;
    CalibrationPlan plan = cal.plan;
    // `plan` is a copy, so the notes do not reach the caller's arguments. With a null record there
    // is no look back at earlier runs, and the record hook below stays unset.
    if (record)
        plan.notes = SayUnfinished(o, *record, plan.stations, plan.rows, transact);
    Line line(transact);
    WallClock clock(stops);
    const bool redraw = ProgressLineWorks();
    CalibrationHooks hooks;
    hooks.progress = [redraw](const CalProgress& p) { ShowProgress(p, redraw); };
    hooks.confirm = [&cal, &stops, redraw](const std::vector<CalPlannedWrite>& writes) {
        // Clears the progress line, or the list of offsets would start behind its text. This
        // happens even when cal.yes skips the question.
        if (redraw)
            std::fputs("\r\033[K", stderr);
        return cal.yes || Confirm(writes, stops);
    };
    // The context is filled by position, so the values must keep the order of CalRecordContext's
    // fields. The run name and the timestamp are made once here, which gives all lines of the run
    // the same ones.
    if (record)
        hooks.record = RecordHook(record, cal.recordPath,
                                  {o.port, cal.operatorName, cal.instrument, NewRunId(), cal.tags, cal.certificate,
                                   cal.due, cal.ambient, clock.Timestamp()});
    const std::vector<CalResult> results = RunCalibration(plan, line, clock, hooks);
    if (redraw)
        std::fputs("\r\033[K", stderr);
    PrintResults(o, results);
    // One verdict other than Pass is enough for kExitCalibrationFailed. A stop does not set the
    // code by itself; the verdicts decide.
    bool all = true;
    for (const CalResult& r : results)
        all = all && r.verdict == CalVerdict::Pass;
    if (stops.Asked())
        Say("stopped; what was done is in the results above" + std::string(record ? " and in the record" : ""));
    return all ? kExitOk : kExitCalibrationFailed;
}

int RunRestore(const CliOptions& o, const RestoreArgs& args, RecordFile& record, const CalTransact& transact)
{
    std::string why;
    CalRestorePoint point;
    // The search comes before the line is used, so when no restore point is found the command ends
    // with nothing sent to the station.
    if (!FindRestorePoint(ParseCalibrationRecord(record.Text()), o.port, o.station, args.before, &point, &why))
        return Fail(o, kExitUsage, why);
    StopRequests stops;  // a stop waits for the write under way and its read-back
    Line line(transact);
    WallClock clock(stops);
    // Only the record hook is set below: a restore shows no progress and asks no question here.
    CalibrationHooks hooks;
    CalRecordContext context;
    context.port = o.port;
    context.operatorName = args.operatorName;
    context.run = NewRunId();
    hooks.record = RecordHook(&record, args.recordPath, context);
    const std::vector<CalResult> results =
        RestoreOffsets(o.station, point.offsets, std::string(kRestoreSourcePrefix) + point.run, line, clock, hooks);
    int code = kExitOk;
    for (const CalResult& r : results) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(r.row)];
        const bool held = r.verdict == CalVerdict::Pass;
        if (o.json)
            PrintLine(JsonText({{"station", r.station},
                                {"quantity", q.name},
                                {"restored", held},
                                {"offset", r.newOffset ? Json(*r.newOffset) : Json()},
                                {"run", point.run},
                                {"why", r.why}}));
        else
            PrintLine("station " + std::to_string(r.station) + " " + q.name + " offset " + Fixed(r.oldOffset) + " -> " +
                      Fixed(r.newOffset) + " " + q.unit + ": " + r.why + " (as before run " + point.run + ")");
        // The first offset that was not held decides the exit code, and later failures do not
        // change it. A read-back mismatch gives kExitVerifyFailed. A write that was not sent gives
        // kExitUsage if its reason contains the word "record", so rewording that reason changes
        // the exit code. Other cases give kExitNoAnswer.
        if (!held && code == kExitOk)
            code = r.write == kWriteReadbackMismatch                                       ? kExitVerifyFailed
                   : r.write == kWriteNotSent && r.why.find("record") != std::string::npos ? kExitUsage
                                                                                           : kExitNoAnswer;
    }
    return code;
}

}  // namespace zt
