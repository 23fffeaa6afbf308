/*
 * Shows the state of a calibration on standard error and asks for the go-ahead before offsets are
 * written. CalFixed formats the offsets listed in the question. The progress function remembers
 * its last printed state between calls, so it serves one run at a time.
 */
#include "calibrate_terminal.h"

#include <cstdio>
#include <iostream>

namespace zt {

std::string CalFixed(const std::optional<double>& v, int decimals)
{
    if (!v)
        return "-";
    char text[48];
    // Adding 0.0 makes a negative zero print as 0.00 instead of -0.00.
    std::snprintf(text, sizeof text, "%.*f", decimals, *v + 0.0);
    return text;
}

void ShowCalibrationProgress(const CalProgress& p, bool redraw)
{
    std::string stable, settling, failed;
    for (const CalStationProgress& s : p.stations) {
        const std::string name = std::to_string(s.station) + (s.reference ? " (reference)" : "");
        // A failed station is listed as failed even if it is also marked stable.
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
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
    } else {
        // Compared from the first semicolon on, so passing seconds alone print nothing.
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

bool ConfirmCalibrationWrites(const std::vector<CalPlannedWrite>& writes)
{
    std::fputs("\n", stderr);
    for (const CalPlannedWrite& w : writes) {
        const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(w.row)];
        std::fprintf(stderr, "station %d %s offset %s -> %s %s\n", w.station, q.name, CalFixed(w.oldOffset).c_str(),
                     CalFixed(w.newOffset).c_str(), q.unit);
    }
    std::fputs("write these offsets? [y/N] ", stderr);
    std::fflush(stderr);
    std::string answer;
    // End of input or a read error counts as a no, so a run without anyone at the keyboard writes
    // nothing on the strength of this question.
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace zt
