#pragma once

// What the companion needs of its console and of the operator's Ctrl-C, with
// one implementation per platform: console_posix.cpp and console_windows.cpp.
// No Qt here, so both build with a plain cross-compiler.

#include <string>
#include <vector>

namespace zt {

// The arguments after the program name, as UTF-8. POSIX hands them over as
// bytes already; Windows' argv is in the ANSI code page and loses names outside
// it, so there they come from the wide command line.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Makes the console show UTF-8 output ("°C") as such.
void PrepareConsole();

// Whether standard error is a console that understands "\r" and the
// erase-line sequence ESC [ K, so that a progress line can be redrawn in place.
bool ProgressLineWorks();

// Whether standard input is a terminal an operator can answer a question at.
bool StandardInputIsTerminal();

// While one exists, Ctrl-C (and SIGTERM and SIGHUP on POSIX: a closed terminal or
// a service stopped) only sets a flag that the loops look at between exchanges,
// so a write is never cut in half and the summary is still printed. On POSIX
// the signals stay blocked except inside Wait and ReadLine, so none is missed
// between two looks. Loops that only read may cut the exchange under way short
// (StopCutsReads), so that a stop is obeyed within a tenth of a second.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Waits up to `ms` milliseconds (0: just looks) or until a stop comes;
    // true when a stop has been asked for.
    bool Wait(long ms);
    bool Asked() const;
    // Asked, or a stop signal that waits for the next Wait to be taken: safe to call at any
    // time, from any thread.
    bool Pending() const;
    // A line typed at standard input, without its newline; false at the end of the input
    // or when a stop comes while it waits (Ctrl-C at a question ends the question).
    bool ReadLine(std::string* line);
};

// While it lives, `line` ends its exchange under way once a stop is pending (a read's reply is
// not worth waiting out when the operator has asked to stop).
template <class Line>
class StopCutsReads {
public:
    StopCutsReads(Line& line, const StopRequests& stops) : line_(line)
    {
        line_.SetStopCheck([&stops] { return stops.Pending(); });
    }
    ~StopCutsReads() { line_.SetStopCheck(nullptr); }
    StopCutsReads(const StopCutsReads&) = delete;
    StopCutsReads& operator=(const StopCutsReads&) = delete;

private:
    Line& line_;
};

}  // namespace zt
