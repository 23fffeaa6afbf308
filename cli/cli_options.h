#pragma once

#include <optional>
#include <string>
#include <vector>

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
    kExitConfig = 6,              // the configuration file (or a file it names) is wrong or unreadable
    kExitBrokerUnreachable = 7,   // the MQTT broker could not be reached at the start
    kExitBrokerRefused = 8,       // the broker refused the user name or password
};

struct CliOptions {
    std::string port;
    int baud = 9600;
    int station = 1;
    std::optional<int> timeoutMs;  // empty: the command's default
    int retries = 0;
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
};

// Reads the command line (without the program name). False with *error set on
// a usage error; --help and --version succeed without a command.
bool ParseCliArgs(const std::vector<std::string>& args, CliOptions* options, std::string* error);

std::string CliUsage();

// Whether --json is among the options of a command line, whatever else is wrong with it.
bool AsksForJson(const std::vector<std::string>& args);

// The JSON line of a usage error: {"error":"...","exit":1}.
std::string UsageErrorJson(const std::string& error);

// Whole decimal number in min..max, nothing else around it.
std::optional<int> ParseWhole(const std::string& text, int min, int max);

}  // namespace zt
