#include "cli_options.h"

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace zt {

std::optional<int> ParseWhole(const std::string& text, int min, int max)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(i == 0 && c == '-' && text.size() > 1))
            return std::nullopt;
    }
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < min || v > max)
        return std::nullopt;
    return static_cast<int>(v);
}

namespace {

// A word that starts with '-' is an option unless it reads as a negative number
// (an offset such as -1.5 is an argument).
bool LooksLikeOption(const std::string& word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    const char c = word[1];
    return !((c >= '0' && c <= '9') || c == '.');
}

bool TakeWhole(const std::string& name, const std::string& value, int min, int max, int* out, std::string* error)
{
    const std::optional<int> v = ParseWhole(value, min, max);
    if (!v) {
        *error = name + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                 ", not '" + value + "'";
        return false;
    }
    *out = *v;
    return true;
}

}  // namespace

bool ParseCliArgs(const std::vector<std::string>& args, CliOptions* o, std::string* error)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || !LooksLikeOption(a)) {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o->help = true;
            continue;
        }
        if (a == "--version") {
            o->version = true;
            continue;
        }
        if (a == "--json") {
            o->json = true;
            continue;
        }
        // The rest take a value: "--name VALUE" or "--name=VALUE".
        std::string name = a;
        std::string value;
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        } else {
            static const char* const kValued[] = {"--port",     "--baud",  "--station", "--timeout", "--retries",
                                                  "--log",      "--interval", "--count", "--csv",     "--from",
                                                  "--to"};
            bool known = false;
            for (const char* k : kValued)
                known = known || name == k;
            if (!known) {
                *error = "unknown option " + a;
                return false;
            }
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        int n = 0;
        if (name == "--port") {
            o->port = value;
        } else if (name == "--baud") {
            if (!TakeWhole(name, value, 50, 4000000, &o->baud, error))
                return false;
        } else if (name == "--station") {
            if (!TakeWhole(name, value, 1, 255, &o->station, error))
                return false;
        } else if (name == "--timeout") {
            if (!TakeWhole(name, value, 1, 600000, &n, error))
                return false;
            o->timeoutMs = n;
        } else if (name == "--retries") {
            if (!TakeWhole(name, value, 0, 100, &o->retries, error))
                return false;
        } else if (name == "--log") {
            o->logPath = value;
        } else if (name == "--interval") {
            o->interval = value;
        } else if (name == "--count") {
            if (!TakeWhole(name, value, 1, 2147483647, &n, error))
                return false;
            o->count = n;
        } else if (name == "--csv") {
            o->csvPath = value;
        } else if (name == "--from") {
            o->from = value;
        } else if (name == "--to") {
            if (!TakeWhole(name, value, 1, 255, &n, error))
                return false;
            o->to = n;
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    if (o->help || o->version)
        return true;
    if (words.empty()) {
        *error = "no command given (try --help)";
        return false;
    }
    o->command = words.front();
    o->args.assign(words.begin() + 1, words.end());

    static const char* const kCommands[] = {"read", "watch", "offsets", "offset", "address", "scan", "raw", "ports"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || o->command == c;
    if (!known) {
        *error = "unknown command '" + o->command + "' (try --help)";
        return false;
    }
    if (o->command == "ports") {
        if (!o->args.empty()) {
            *error = "ports takes no arguments";
            return false;
        }
    } else if (o->port.empty()) {
        *error = "--port DEVICE is required";
        return false;
    }
    const bool watch = o->command == "watch";
    const bool scan = o->command == "scan";
    const bool addressSet = o->command == "address" && !o->args.empty() && o->args[0] == "set";
    if (!watch && (o->interval || o->count || !o->csvPath.empty())) {
        *error = "--interval, --count and --csv belong to watch";
        return false;
    }
    if (!scan && !addressSet && o->from) {
        *error = "--from belongs to scan and address set";
        return false;
    }
    if (!scan && o->to) {
        *error = "--to belongs to scan";
        return false;
    }
    return true;
}

bool AsksForJson(const std::vector<std::string>& args)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

std::string UsageErrorJson(const std::string& error)
{
    const nlohmann::ordered_json j{{"error", error}, {"exit", kExitUsage}};
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CliUsage()
{
    return R"(Usage: zt55w31-cli --port DEVICE [options] COMMAND [arguments]

Talks Modbus RTU to a ZT55W31 environmental sensor, checking every reply.

Commands:
  read                          temperature, humidity and pressure
  watch [--interval MS] [--count N] [--csv FILE]
                                read every MS milliseconds (50..60000, default 1000)
                                until N readings or Ctrl-C; prints a summary at the end
  offsets                       the three calibration offsets
  offset set temperature|humidity|pressure VALUE
                                write one offset, read it back and verify it
  address                       the sensor's address (asked at station 250; one sensor
                                on the line only)
  address set NEW [--from OLD]  change the address (OLD defaults to --station), verify it
  scan [--from 1] [--to 247]    which stations answer a measurement read
  raw HEX...                    send six bytes with the CRC appended (or eight as given)
                                and print the reply as hex
  ports                         the serial ports, in the window's order, with what tells
                                them apart (by-id link, USB ids, serial number); no --port

Options:
  --port DEVICE     serial device: a path such as /dev/ttyUSB0, or COM3 on Windows;
                    or a sensor on the network: tcp://HOST:PORT (RTU over TCP, e.g. a
                    serial device server) or modbus-tcp://HOST:PORT (Modbus TCP gateway,
                    unit id = --station); an IPv6 address in brackets: tcp://[::1]:4001
  --baud N          baud rate (default 9600); 8 data bits, no parity, 1 stop bit;
                    unused on the network
  --station N       station address of the sensor (default 1)
  --timeout MS      time allowed for each reply (default 1000; 100 for scan)
  --retries N       send again after no answer or a bad reply, N times (default 0)
  --json            one JSON object per result line
  --log FILE        append every request and reply to FILE with a timestamp
  --help            this text
  --version         the program's version

Exit codes:
  0  success
  1  usage: bad options or arguments, a value the sensor's checks refuse, a file that
     cannot be written
  2  the port could not be opened (or the connection could not be made)
  3  no answer (timeout)
  4  bad reply: incomplete, bad CRC, wrong station, function or byte count, or a
     Modbus exception
  5  verification after a write failed
)";
}

}  // namespace zt
