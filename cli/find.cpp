#include "find.h"

#include <cstdio>

#include "cli_output.h"
#include "console.h"
#include "reply_check.h"
#include "requests.h"
#include "serial_line.h"

namespace zt {

namespace {

// A sensor answers within about 100 ms; the address query's reply is 6 bytes, 13 ms at 4800
// baud. Twice that keeps a whole run of four rates under a second with one sensor.
constexpr int kDefaultFindTimeoutMs = 200;

bool WellFormed(ReplyStatus st)
{
    return st == ReplyStatus::Ok || st == ReplyStatus::Exception || st == ReplyStatus::WrongByteCount;
}

}  // namespace

int RunFind(const CliOptions& o, const FindArgs& find, SerialLine& line)
{
    StopRequests stops;
    const bool progress = ProgressLineWorks();
    const int timeoutMs = o.timeoutMs.value_or(kDefaultFindTimeoutMs);
    const std::size_t perRate = find.stations.empty() ? 1 : find.stations.size();
    const std::size_t total = perRate * find.bauds.size();
    std::size_t done = 0;
    int found = 0;
    int lastExit = kExitNoAnswer;
    std::string lastOpenFailure;
    bool anyOpened = false;
    const auto clearProgress = [progress] {
        if (progress)
            std::fputs("\r\033[K", stderr);
    };
    const auto report = [&](int baud, int station) {
        ++found;
        clearProgress();
        PrintLine(o.json ? JsonText({{"baud", baud}, {"station", station}})
                         : "found at " + std::to_string(baud) + " baud: station " + std::to_string(station));
    };
    // The time it will take, at most: each question waits its timeout when nothing answers.
    std::fprintf(stderr, "zt55w31-cli: trying %zu rate%s%s, at most %.1f s\n", find.bauds.size(),
                 find.bauds.size() == 1 ? "" : "s",
                 find.stations.empty() ? " with the address query"
                                       : (" with " + std::to_string(perRate) + " stations each").c_str(),
                 double(total) * (timeoutMs + 10) / 1000.0);
    for (const int baud : find.bauds) {
        if (stops.Wait(0))
            break;
        std::string why;
        bool permission = false;
        if (!line.Open(o.port, baud, &why, &permission)) {
            lastOpenFailure = why;
            done += perRate;
            continue;
        }
        anyOpened = true;
        const auto showProgress = [&](const std::string& what) {
            if (!progress)
                return;
            const int width = 20;
            const int filled = int(width * done / (total ? total : 1));
            std::fprintf(stderr, "\r[%s%s] %d baud, %s, %.1f s left ", std::string(std::size_t(filled), '#').c_str(),
                         std::string(std::size_t(width - filled), '.').c_str(), baud, what.c_str(),
                         double(total - done) * (timeoutMs + 10) / 1000.0);
            std::fflush(stderr);
        };
        if (find.stations.empty()) {
            showProgress("address query");
            const Exchange ex = line.Transact(BuildReadDeviceAddress().frame, timeoutMs, o.retries);
            ++done;
            if (ex.ok() && !ex.words.empty()) {
                report(baud, ex.words.at(0));
            } else if (!ex.reply.empty()) {
                // Bytes that no one sensor sent: several answering at once, or noise at a wrong rate.
                lastExit = kExitBadReply;
                clearProgress();
                Say("at " + std::to_string(baud) +
                    " baud bytes came that are no reply of one sensor (several sensors on the bus? then give "
                    "--stations)");
                // The rest of such replies may still come: let it, so that it is stale at the next rate.
                stops.Wait(timeoutMs);
            }
            continue;
        }
        for (const std::uint8_t s : find.stations) {
            if (stops.Wait(0))
                break;
            showProgress("station " + std::to_string(s));
            const Exchange ex = line.Transact(MeasurementRequest(s), timeoutMs, o.retries);
            ++done;
            if (WellFormed(ex.verdict.status))
                report(baud, s);
        }
    }
    clearProgress();
    if (!anyOpened) {
        Say(lastOpenFailure);
        if (o.json)
            PrintLine(JsonText({{"error", lastOpenFailure}, {"exit", kExitPort}}));
        return kExitPort;
    }
    std::fprintf(stderr, "zt55w31-cli: %d sensor%s found\n", found, found == 1 ? "" : "s");
    return found > 0 ? kExitOk : lastExit;
}

}  // namespace zt
