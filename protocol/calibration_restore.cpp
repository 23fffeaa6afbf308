// Putting a station's offsets back, as a restore after a recorded calibration does: the same
// rule as every write of the procedure, recorded first and read back after.

#include <cmath>
#include <cstdio>

#include "calibration.h"
#include "calibration_words.h"

namespace zt {

using cal::Fixed;
using cal::Problem;
using cal::Signed;
using cal::WordOf;

// Writes up to three given offsets back into one station, one quantity at a time, and returns one
// result per offset given. Each row reads the present offset, records an intent line, writes the
// word, then reads the register again; that second read, not the write's echo, decides pass or
// fail. A row that fails does not end the loop, but a record hook that once returns false blocks
// the writes of all later rows.
std::vector<CalResult> RestoreOffsets(int station, const std::array<std::optional<double>, 3>& offsets,
                                      const std::string& source, CalibrationLine& line, CalibrationClock& clock,
                                      const CalibrationHooks& hooks)
{
    std::vector<CalResult> results;
    // Shared by all rows and never set back to true. With no hook installed it stays true, so
    // writes then go ahead unrecorded.
    bool recordOk = true;
    auto note = [&](const CalResult& r) {
        if (hooks.record && recordOk)
            recordOk = hooks.record(r);
        return recordOk;
    };
    for (int row = 0; row < 3; ++row) {
        const std::optional<double> want = offsets[static_cast<std::size_t>(row)];
        if (!want)
            continue;
        CalResult r;
        r.station = station;
        r.row = row;
        r.referenceSource = source;
        r.plannedOffset = want;
        // Closes a row: the result is returned to the caller even when the record no longer takes
        // lines.
        auto finish = [&](CalVerdict v, const std::string& why) {
            r.verdict = v;
            r.why = why;
            r.time = clock.Timestamp();
            note(r);
            results.push_back(r);
        };
        // The value comes from a record file anyone may have edited: only what a word can carry.
        if (!std::isfinite(*want) || std::fabs(*want * 100) > kOffsetLimitHundredths + 0.5) {
            char text[32];  // %g: 1e300 as such, not 301 digits
            std::snprintf(text, sizeof text, "%g", *want);
            r.write = kWriteNotSent;
            finish(CalVerdict::NotAdjusted,
                   "not sent: the recorded offset " + std::string(text) + " is beyond what the sensor holds (-327.67 to 327.67)");
            continue;
        }
        const CalReply before = line.Transact(CalOffsetReadRequest(station, row));
        std::string notSent;
        if (!before.ok || before.words.empty())
            notSent = "not sent: the offset could not be read first: " + Problem(before);
        else if (!clock.Wait(0))
            notSent = "not sent: stopped by the operator";
        // Both start as the present value, so a row that is not sent still reports what the sensor
        // holds.
        if (before.ok && !before.words.empty())
            r.oldOffset = r.newOffset = Signed(before.words[0]) / 100.0;
        // The intent must be on record before the write goes out, so that a run cut short here
        // still shows the old and the planned offset.
        if (notSent.empty() && recordOk) {
            CalResult intent = r;
            intent.verdict = CalVerdict::Writing;
            intent.time = clock.Timestamp();
            if (!note(intent))
                notSent = "not sent: the record could not be written";
        } else if (notSent.empty()) {
            notSent = "not sent: the record could not be written";
        }
        if (!notSent.empty()) {
            r.write = kWriteNotSent;
            finish(CalVerdict::NotAdjusted, notSent);
            continue;
        }
        // Rounds because the product can fall just short: 0.29 * 100 gives 28.99..., which
        // truncation would make 28. For -1.50 this gives -150, sent as word 65386.
        const long hundredths = std::lround(*want * 100);
        const std::uint16_t word = WordOf(hundredths);
        const CalReply echo = line.Transact(CalOffsetWriteRequest(station, row, word));
        // Read even when the write got no valid echo, since the sensor may have taken the value
        // all the same.
        const CalReply back = line.Transact(CalOffsetReadRequest(station, row));
        const bool read = back.ok && !back.words.empty();
        if (read)
            r.newOffset = Signed(back.words[0]) / 100.0;
        else
            r.newOffset.reset();
        const bool held = read && back.words[0] == word;
        const bool echoed = echo.ok && echo.words.size() >= 2 && echo.words[1] == word;
        // A missing or differing echo is noted here, yet the row still passes if the read-back
        // matches.
        r.write = held   ? (echoed    ? kWriteWritten
                            : echo.ok ? kWriteEchoMismatch
                                      : kWriteNoEcho)
                  : read ? kWriteReadbackMismatch
                         : kWriteNoReadback;
        r.restore = held ? kRestoreDone : kRestoreFailed;
        finish(held ? CalVerdict::Pass : CalVerdict::Fail,
               held ? "put back to " + Fixed(*want) + ", read back"
                    : "could not put back " + Fixed(*want) + ": " +
                          (read ? "it holds " + Fixed(*r.newOffset) : "the read-back got " + Problem(back)));
    }
    return results;
}

}  // namespace zt
