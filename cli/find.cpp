/*
 * Searches one port for sensors by asking question after question, each with a baud rate and a
 * station, until the finder has none left or a stop is asked for. The finder picks the question,
 * the line sends it, and the finder then judges the reply, which decides what is printed. The port
 * is opened again only when the rate changes or an open failed.
 */
#include "find.h"

#include <cstdio>

#include "cli_output.h"
#include "console.h"
#include "reply_check.h"
#include "sensor_finder.h"
#include "serial_line.h"

namespace zt {

namespace {

// A sensor answers within about 100 ms; the address query's reply is 6 bytes, 13 ms at 4800
// baud. Twice that keeps a whole run of four rates under a second with one sensor.
constexpr int kDefaultFindTimeoutMs = 200;

}  // namespace

int RunFind(const CliOptions& o, const FindArgs& find, SerialLine& line)
{
    // From here to the return Ctrl-C only sets a flag, so an interrupted search still clears its
    // progress line and reports what it found.
    StopRequests stops;
    const StopCutsReads<SerialLine> cut(line, stops);
    const bool progress = ProgressLineWorks();
    const int timeoutMs = o.timeoutMs.value_or(kDefaultFindTimeoutMs);
    // Each question waits its timeout when nothing answers, and the request takes its time.
    const int perQuestionMs = timeoutMs + 10;
    SensorFinder finder(find.bauds, find.stations);
    int lastExit = kExitNoAnswer;
    std::string lastOpenFailure;
    bool anyOpened = false;
    int openBaud = 0;
    const auto clearProgress = [progress] {
        if (progress)
            std::fputs("\r\033[K", stderr);
    };
    const auto showProgress = [&](const SensorFinder::Question& q) {
        if (!progress)
            return;
        const int width = 20;
        // With 3 of 8 questions done, 20 * 3 / 8 gives 7 marks, and 13 dots fill the rest. A total
        // of 0 is replaced by 1 to keep the division defined.
        const int filled = int(width * finder.Done() / (finder.Total() ? finder.Total() : 1));
        const std::string what = q.station == 0 ? "address query" : "station " + std::to_string(q.station);
        std::fprintf(stderr, "\r[%s%s] %d baud, %s, %.1f s left ", std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(width - filled), '.').c_str(), q.baud, what.c_str(),
                     finder.SecondsLeft(perQuestionMs));
        std::fflush(stderr);
    };
    std::fprintf(stderr, "zt55w31-cli: trying %zu rate%s%s, at most %.1f s\n", find.bauds.size(),
                 find.bauds.size() == 1 ? "" : "s",
                 finder.AddressQuery() ? " with the address query"
                                       : (" with " + std::to_string(finder.QuestionsPerRate()) + " stations each").c_str(),
                 finder.SecondsLeft(perQuestionMs));
    while (const std::optional<SensorFinder::Question> q = finder.Next()) {
        // On POSIX the stop signals are blocked outside the waits, so a wait of 0 ms is needed to
        // let a pending one in; Asked would only read the flag.
        if (stops.Wait(0))
            break;
        if (q->baud != openBaud) {
            std::string why;
            bool permission = false;
            if (!line.Open(o.port, q->baud, &why, &permission)) {
                lastOpenFailure = why;
                // 0 means no port is open: the next question must open it, even at the rate that
                // worked before this failure.
                openBaud = 0;
                finder.SkipRate();
                continue;
            }
            anyOpened = true;
            openBaud = q->baud;
        }
        showProgress(*q);
        const Exchange ex = line.Transact(q->frame, timeoutMs, o.retries);
        // A question the stop cut short tells nothing.
        if (stops.Wait(0))
            break;
        const SensorReply reply{ex.verdict, ex.words};
        switch (finder.Take(reply, !ex.reply.empty())) {
        case SensorFinder::Heard::Sensor: {
            const FoundSensor& f = finder.Found().back();
            clearProgress();
            PrintLine(o.json ? JsonText({{"baud", f.baud}, {"station", f.station}})
                             : "found at " + std::to_string(f.baud) + " baud: station " + std::to_string(f.station));
            break;
        }
        case SensorFinder::Heard::NoOneSensor:
            lastExit = kExitBadReply;
            clearProgress();
            Say("at " + std::to_string(q->baud) +
                " baud bytes came that are no reply of one sensor (several sensors on the bus? then give "
                "--stations)");
            // The rest of such replies may still come: let it, so that it is stale at the next rate.
            stops.Wait(timeoutMs);
            break;
        case SensorFinder::Heard::Nothing:
            break;
        }
    }
    clearProgress();
    // A rate that does not open is skipped without a message as long as another one opens; the
    // last failure is told only here.
    if (!anyOpened) {
        Say(lastOpenFailure);
        if (o.json)
            PrintLine(JsonText({{"error", lastOpenFailure}, {"exit", kExitPort}}));
        return kExitPort;
    }
    const std::size_t found = finder.Found().size();
    std::fprintf(stderr, "zt55w31-cli: %zu sensor%s found\n", found, found == 1 ? "" : "s");
    // Any sensor found gives success, even after a stop or stray bytes; otherwise stray bytes at
    // one rate outweigh silence at the others.
    return found > 0 ? kExitOk : lastExit;
}

}  // namespace zt
