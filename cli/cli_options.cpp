#include "cli_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <CLI/CLI.hpp>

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

constexpr int kNoValue = -1;  // an int option not given, for the ranges that start at 0 or 1

// Every command with its arguments, as the help lists them; their checks live with the
// commands (commands.cpp), where the window's own checks are applied.
constexpr const char* kCommandsHelp = R"(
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
  poll --config FILE | poll --port DEVICE --stations LIST ...
                                many sensors on many lines, every reading to an MQTT
                                broker; poll first, its own options (poll --help)

Exit codes:
  0  success
  1  usage: bad options or arguments, a value the sensor's checks refuse, a file that
     cannot be written
  2  the port could not be opened (or the connection could not be made)
  3  no answer (timeout)
  4  bad reply: incomplete, bad CRC, wrong station, function or byte count, or a
     Modbus exception
  5  verification after a write failed
  6  poll: bad configuration
  7  poll: the MQTT broker could not be reached at the start
  8  poll: the broker refused the user name or password
)";

// Decimal only: CLI11's own conversion takes 010 as octal and 0x10 as hex, and a station
// typed with a leading zero must stay what it reads as. A transform, as it rewrites the text.
CLI::Validator Whole(int min, int max)
{
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            if (const std::optional<int> v = ParseWhole(text, min, max)) {
                text = std::to_string(*v);  // what the conversion after this reads
                return "";
            }
            return "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not '" +
                   text + "'";
        },
        std::to_string(min) + ".." + std::to_string(max));
}

// One declaration of every option: its type, range, default and help.
void Declare(CLI::App& app, CliOptions* o, std::vector<std::string>* words, int* timeout, int* count, int* to,
             std::string* interval, std::string* from)
{
    app.name("zt55w31-cli");
    app.description("Talks Modbus RTU to a ZT55W31 environmental sensor, checking every reply.");
    app.footer(kCommandsHelp);
    app.set_help_flag("-h,--help", "this text");
    // The last of an option given twice counts, as a script that appends an override expects.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(22);

    app.add_option("--port", o->port,
                   "serial device (/dev/ttyUSB0, COM3), or tcp://HOST:PORT (RTU over TCP) or "
                   "modbus-tcp://HOST:PORT (unit id = --station); IPv6 in brackets: tcp://[::1]:4001")
        ->type_name("DEVICE");
    app.add_option("--baud", o->baud, "baud rate; 8 data bits, no parity, 1 stop bit; unused on the network")
        ->type_name("N")
        ->transform(Whole(50, 4000000))
        ->capture_default_str();
    app.add_option("--station", o->station, "station address of the sensor")
        ->type_name("N")
        ->transform(Whole(1, 255))
        ->capture_default_str();
    app.add_option("--timeout", *timeout, "time allowed for each reply (default 1000; 100 for scan)")
        ->type_name("MS")
        ->transform(Whole(1, 600000));
    app.add_option("--retries", o->retries, "send again after no answer or a bad reply, N times")
        ->type_name("N")
        ->transform(Whole(0, 100))
        ->capture_default_str();
    app.add_flag("--json", o->json, "one JSON object per result line, errors too");
    app.add_option("--log", o->logPath, "append every request and reply to FILE with a timestamp")
        ->type_name("FILE");
    app.add_flag("--version", o->version, "the program's version");
    // The command's own options; CheckCommand tells which command takes which.
    app.add_option("--interval", *interval, "watch: milliseconds between readings (50..60000, default 1000)")
        ->type_name("MS");
    app.add_option("--count", *count, "watch: stop after N readings")->type_name("N")->transform(Whole(1, 2147483647));
    app.add_option("--csv", o->csvPath, "watch: append each reading to FILE")->type_name("FILE");
    app.add_option("--from", *from, "scan: first station (default 1); address set: present address")
        ->type_name("N");
    app.add_option("--to", *to, "scan: last station (default 247)")->type_name("N")->transform(Whole(1, 255));
    app.add_option("COMMAND", *words, "the command and its arguments, as listed below")->type_name("");
}

// Which command takes which option, and what no option can say.
bool CheckCommand(CliOptions* o, std::string* error)
{
    static const char* const kCommands[] = {"read", "watch", "offsets", "offset", "address", "scan", "raw", "ports"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || o->command == c;
    if (o->command == "poll") {
        *error = "poll comes first, with its own options: zt55w31-cli poll --help";
        return false;
    }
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

// CLI11 reads "-.5" as the short option '.'; an offset typed so is the number -0.5.
std::vector<std::string> WithLeadingZeros(std::vector<std::string> args)
{
    for (std::string& a : args)
        if (a.size() > 2 && a[0] == '-' && a[1] == '.' && a[2] >= '0' && a[2] <= '9')
            a.insert(1, "0");
    return args;
}

}  // namespace

bool ParseCliArgs(const std::vector<std::string>& args, CliOptions* o, std::string* error)
{
    CLI::App app;
    std::vector<std::string> words;
    int timeout = kNoValue, count = kNoValue, to = kNoValue;
    std::string interval, from;
    Declare(app, o, &words, &timeout, &count, &to, &interval, &from);
    // CLI11 takes the words last first.
    std::vector<std::string> reversed = WithLeadingZeros(args);
    std::reverse(reversed.begin(), reversed.end());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        o->help = true;
        return true;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    if (timeout != kNoValue)
        o->timeoutMs = timeout;
    if (count != kNoValue)
        o->count = count;
    if (to != kNoValue)
        o->to = to;
    if (app.count("--interval"))
        o->interval = interval;
    if (app.count("--from"))
        o->from = from;
    if (o->version)
        return true;
    if (words.empty()) {
        *error = "no command given (try --help)";
        return false;
    }
    o->command = words.front();
    o->args.assign(words.begin() + 1, words.end());
    return CheckCommand(o, error);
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
    CliOptions o;
    CLI::App app;
    std::vector<std::string> words;
    int n = 0;
    std::string text;
    Declare(app, &o, &words, &n, &n, &n, &text, &text);
    return app.help();
}

}  // namespace zt
