#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calibration.h"
#include "requests.h"

namespace zt {

// Exit codes of zt55w31-cli; scripts rely on them.
enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitPort = 2,
    kExitNoAnswer = 3,
    kExitBadReply = 4,
    kExitVerifyFailed = 5,
    // poll
    kExitConfig = 6,             // the configuration file (or a file it names) is wrong or unreadable
    kExitBrokerUnreachable = 7,  // the MQTT broker could not be reached at the start
    kExitBrokerRefused = 8,      // the broker refused the user name or password
    // calibrate
    kExitCalibrationFailed = 9,  // a station or quantity did not pass (see its result)
    // watch
    kExitSomeReadingsFailed = 10,  // some readings were answered, others not
};

struct CliOptions {
    std::string port;
    int baud = 9600;
    int station = 1;
    std::optional<int> timeoutMs;  // empty: the command's default
    int retries = 0;
    bool echo = false;  // the adapter hands back every byte it sends
    std::string rs485;  // direction control by the driver: on-send|after-send[,BEFORE,AFTER]
    bool json = false;
    std::string logPath;
    bool help = false;
    bool version = false;

    std::string command;            // read, watch, offsets, offset, address, scan, raw, ports
    std::vector<std::string> args;  // words after the command

    // Options that belong to one command.
    std::optional<std::string> interval;  // watch; checked like the window's cyclic interval
    std::optional<int> count;             // watch
    std::string csvPath;                  // watch
    std::optional<std::string> from;      // address set (present address), scan (first station)
    std::optional<int> to;                // scan
    bool byQuery = false;                 // address set: verify by the address query (one sensor on the line)
    std::string bauds;  // find
    // calibrate, find
    std::string stations;
    std::vector<std::string> references, tolerances, spreads, slopes;  // QUANTITY=VALUE (or QUANTITY alone)
    std::optional<int> referenceStation;
    std::optional<std::string> window, every, limit;  // seconds of the stability rule
    bool verifyOnly = false;
    bool yes = false;
    std::string recordPath, operatorName, instrument;
    std::vector<std::string> maxCorrections;  // QUANTITY=VALUE
    bool allowLarge = false;
    bool keepFailed = false;
    std::string before;  // offsets restore
    std::vector<std::string> tags, uncertainties;  // STATION=TEXT; QUANTITY=VALUE
    std::string certificate, due, ambient;
    bool acceptOverdue = false;
};

// The words and options of one command as the command uses them, checked as the window
// checks its fields. Commands that take nothing (read, offsets, address, ports) have none.
struct WatchArgs {
    int intervalMs = 1000;
    std::optional<int> count;  // empty: until Ctrl-C
    std::string csvPath;       // empty: no CSV file
};
struct OffsetSetArgs {
    int row = 0;        // 0 temperature, 1 humidity, 2 pressure
    std::string value;  // as typed: the request carries it, the result line repeats it
};
struct AddressSetArgs {
    Frame request{};  // the change, from the present address to the new one
    int present = 0;
    int next = 0;
    bool byQuery = false;  // verified by the address query instead of reads of both addresses
};
struct ScanArgs {
    int from = 1;
    int to = 247;
};
struct FindArgs {
    std::vector<int> bauds;              // tried in this order
    std::vector<std::uint8_t> stations;  // empty: the address query (one sensor on the line)
};
struct RawArgs {
    Frame frame{};
    std::string crcNote;  // "; the request's CRC was wrong ...", for the error of an unanswered request
};
struct CalibrateArgs {
    CalibrationPlan plan;
    std::string recordPath;  // empty: no record
    std::string operatorName;
    std::string instrument;
    // The certificate's fields: the units' tags, the reference's certificate and due date, the room.
    std::map<int, std::string> tags;
    std::string certificate, due, ambient;
    bool yes = false;
};
// offsets restore: what a station held before a recorded calibration, written back.
struct RestoreArgs {
    std::string recordPath;
    std::string before;  // empty: the last calibration in the record
    std::string operatorName;
};
using CommandArgs = std::variant<std::monostate, WatchArgs, OffsetSetArgs, AddressSetArgs, ScanArgs, RawArgs,
                                 CalibrateArgs, RestoreArgs, FindArgs>;

// Reads the command line (without the program name). False with *error set on
// a usage error; --help and --version succeed without a command.
bool ParseCliArgs(const std::vector<std::string>& args, CliOptions* options, std::string* error);

// The command's arguments of a parsed line, typed. False with *error set when one is
// wrong (exit 1). Apart from ParseCliArgs because the log file is opened between the
// two: a log that cannot be written is the first thing said, and no wrong argument
// ever touches the port.
bool ReadCommandArgs(const CliOptions& options, CommandArgs* args, std::string* error);

std::string CliUsage();

// Whether --json is among the options of a command line, whatever else is wrong with it.
bool AsksForJson(const std::vector<std::string>& args);

// The JSON line of a usage error: {"error":"...","exit":1}.
std::string UsageErrorJson(const std::string& error);

}  // namespace zt
