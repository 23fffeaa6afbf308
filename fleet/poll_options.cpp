/*
 * Turns the poller's command-line words into a filled FleetConfig and fetches the broker login.
 * Declare binds each option to a field of PollOptions or FleetConfig, so parsing writes straight
 * into the caller's structs, and ParsePoll then takes one of two paths: a TOML file, or a single
 * line built from the options. Both paths end in the same check of network ports, and a failure is
 * said on the spot and returned as an exit code. ReadCredentials needs the parsed MqttSettings, so
 * it comes after ParsePoll.
 */
#include "poll_options.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <CLI/CLI.hpp>

#include "cli_options.h"
#include "checked_file.h"
#include "cli_output.h"
#include "net_endpoint.h"
#include "poll_command.h"
#include "station_list.h"
#include "whole_option.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace zt {

namespace {

constexpr std::size_t kMaxCredentialsBytes = 64 * 1024;  // two lines; a token may be long

// CLI11 keeps references to the fields bound here, so `o` and `c` must outlive `app`. Whatever the
// fields hold when this runs is what capture_default_str prints as the default.
void Declare(CLI::App& app, PollOptions* o, FleetConfig* c)
{
    app.name("zt55w31-cli poll");
    app.description(
        "Polls ZT55W31 sensors on one or more lines and publishes every reading to an MQTT broker.\n"
        "Several lines: --config FILE (TOML). One line: --port and --stations. The MQTT user name\n"
        "and password come from ZT_MQTT_USERNAME and ZT_MQTT_PASSWORD or from a credentials file,\n"
        "never from the command line. Runs until Ctrl-C or SIGTERM.");
    app.footer(
        "\nExit codes: 0 stopped by a signal, 1 usage, 6 bad configuration, 7 broker unreachable at the\n"
        "start, 8 broker refused the user name or password. See docs/cli.md.\n");
    app.set_help_flag("-h,--help", "this text");
    // Has to come before the options: each one copies these defaults when it is added. With
    // TakeLast a repeated option is no error; in "--baud 9600 --baud 19200" the 19200 counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(26);
    // The one line's options collect in o->line; ParsePoll copies it into c->lines only once the
    // station list has been parsed.
    FleetLine& l = o->line;
    MqttSettings& m = c->mqtt;
    app.add_option("--config", o->configPath, "the lines and the broker from a TOML file")->type_name("FILE");
    app.add_option("--port", l.port, "one line: serial device, tcp://HOST:PORT or modbus-tcp://HOST:PORT")
        ->type_name("DEVICE");
    app.add_option("--stations", o->stations, "one line: its stations, e.g. 1-8 or 1,3,5")->type_name("LIST");
    app.add_option("--name", l.name, "one line: its name in the topics (default line1)")->type_name("NAME");
    app.add_option("--baud", l.baud, "one line: baud rate, 8N1")
        ->type_name("N")
        ->transform(WholeOption(50, 4000000))
        ->capture_default_str();
    app.add_option("--interval", l.intervalMs, "one line: each station is read once per MS")
        ->type_name("MS")
        ->transform(WholeOption(50, 3600000))
        ->capture_default_str();
    app.add_option("--timeout", l.timeoutMs, "one line: time allowed for each reply")
        ->type_name("MS")
        ->transform(WholeOption(10, 60000))
        ->capture_default_str();
    app.add_option("--retries", l.retries, "one line: send again after no answer or a bad reply")
        ->type_name("N")
        ->transform(WholeOption(0, 10))
        ->capture_default_str();
    app.add_flag("--echo", l.echo, "one line: the adapter hands back every byte it sends");
    app.add_option_function<std::string>(
           "--rs485",
           [&l](const std::string& t) {
               // `why` can be ignored here: the check below has parsed the same text first, and a
               // bad value ends the parse before this function is called.
               std::string why;
               ParseRs485(t, &l.rs485, &why);
           },
           "one line: the driver switches the transmitter by RTS: on-send|after-send[,BEFORE,AFTER]")
        ->type_name("MODE")
        ->check(CLI::Validator(
            [](std::string& t) {
                // Parses into a throwaway Rs485 only to get the reason. CLI11 takes an empty
                // string as valid and other text as the error to show.
                Rs485 r;
                std::string why;
                return ParseRs485(t, &r, &why) ? std::string() : why;
            },
            "MODE"));
    app.add_option("--offline-after", l.offlineAfter, "one line: failed reads in a row before a sensor is offline")
        ->type_name("N")
        ->transform(WholeOption(1, 1000))
        ->capture_default_str();
    app.add_option("--broker", o->broker, "one line: the broker, HOST or HOST:PORT (default 127.0.0.1:1883)")
        ->type_name("HOST:PORT");
    app.add_option("--client-id", m.clientId, "one line: MQTT client id (default zt55w31-<host name>)")
        ->type_name("ID");
    app.add_option("--topic", m.topic, "one line: topic of the readings")->type_name("PATTERN")->capture_default_str();
    app.add_option("--buffer", m.buffer, "one line: readings kept while the broker is away")
        ->type_name("N")
        ->transform(WholeOption(1, 10000000))
        ->capture_default_str();
    app.add_option("--credentials", m.credentialsFile, "one line: user name and password, one per line")
        ->type_name("FILE");
    app.add_option("--tls-ca", m.tlsCaFile, "one line: TLS to the broker, checked with this CA file")
        ->type_name("FILE");
    app.add_flag("--ha-discovery", m.haDiscovery, "one line: Home Assistant discovery messages");
    app.add_option("--spool", m.spoolFile, "one line: keeps what the end could not publish, for the next start")
        ->type_name("FILE");
    // Kept in `o` rather than bound to c->mqtt.commands, so that ParsePoll can combine it with the
    // file's own setting after loading.
    app.add_flag("--commands", o->commands,
                 "takes offset commands from the broker on {topic}/set (with --config too); off by default");
    app.add_option("--command-record", m.commandRecord, "one line: where every command is recorded before its write")
        ->type_name("FILE");
    app.add_flag("--json", o->json, "the summary at the end as JSON lines");
}

// A network port that cannot be parsed would fail only at run time, once per interval.
bool CheckEndpoints(const FleetConfig& c, std::string* error)
{
    // Serial devices pass untouched, and the first bad network port ends the check. Keys count
    // from 1, as in "line[2].port" for c.lines[1]. With a config path the message starts with it,
    // plus the line number if keyLines knows the key, e.g. "fleet.toml:14: line[2].port: ...";
    // without one it starts at the key.
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const std::string& port = c.lines[i].port;
        NetEndpoint endpoint;
        std::string why;
        if (!IsNetworkDevice(port) || ParseEndpoint(port, &endpoint, &why))
            continue;
        const std::string key = "line[" + std::to_string(i + 1) + "].port";
        std::string where;
        if (!c.path.empty()) {
            const auto it = c.keyLines.find(key);
            where = c.path + (it != c.keyLines.end() ? ":" + std::to_string(it->second) : "") + ": ";
        }
        *error = where + key + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

// Help and a good parse both return kExitOk, so the caller has to look at o->help as well before
// it goes on. After any other code the reason has been said already, and `o` and `c` may be partly
// filled.
int ParsePoll(const std::vector<std::string>& args, PollOptions* o, FleetConfig* c)
{
    CLI::App app;
    Declare(app, o, c);
    // CLI11's vector form of parse takes its words from the back, so they must be handed over in
    // reverse; in the given order a value would be met before its option.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must stand first, or --help would
        // end as a usage error.
        std::fputs(app.help().c_str(), stdout);
        o->help = true;
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        Say(std::string("poll: ") + e.what());
        return kExitUsage;
    }
    std::string error;
    if (!o->configPath.empty()) {
        // count() looks at what was typed, so even an option given its default value is refused.
        // --commands and --json are left out because they go with either form. A new one-line
        // option belongs in this list too, or it would be accepted beside --config; a name Declare
        // does not add makes count() throw outside the try.
        for (const char* flag : {"--port", "--stations", "--name", "--baud", "--interval", "--timeout", "--retries",
                                 "--echo", "--rs485", "--offline-after", "--broker", "--client-id", "--topic", "--buffer", "--credentials",
                                 "--tls-ca", "--ha-discovery", "--spool", "--command-record"})
            if (app.count(flag)) {
                Say(std::string("poll: ") + flag + " belongs to the one-line form; with --config the file says it all");
                return kExitUsage;
            }
        if (!LoadFleetConfig(o->configPath, c, &error)) {
            Say(error);
            return kExitConfig;
        }
        // The flag can only switch commands on: without it, a file that enables them still does.
        c->mqtt.commands = c->mqtt.commands || o->commands;
        if (!CheckEndpoints(*c, &error)) {
            Say(error);
            return kExitConfig;
        }
        return kExitOk;
    }
    if (o->line.port.empty() || o->stations.empty()) {
        Say("poll: give --config FILE, or --port DEVICE and --stations LIST for one line (try poll --help)");
        return kExitUsage;
    }
    if (!ParseStationList(o->stations, &o->line.stations, &error)) {
        Say("poll: --stations: " + error);
        return kExitUsage;
    }
    if (!o->broker.empty()) {
        const std::size_t colon = o->broker.rfind(':');
        const bool bracketed = o->broker.front() == '[';
        // A colon inside brackets belongs to an IPv6 address, so it splits off a port only when it
        // follows the ']'. "[::1]:1884" gives host "[::1]" and port 1884; in "[::1]" the last
        // colon follows another colon, so the whole text is the host and the port keeps its
        // default. The index colon - 1 is valid because a bracketed text has '[' at 0.
        if (colon != std::string::npos && (!bracketed || o->broker[colon - 1] == ']')) {
            const std::optional<unsigned long long> port = ParseDecimal(o->broker.substr(colon + 1), 1, 65535);
            if (!port) {
                Say("poll: --broker: '" + o->broker.substr(colon + 1) + "' is no port (1..65535)");
                return kExitUsage;
            }
            c->mqtt.port = static_cast<int>(*port);
            c->mqtt.host = o->broker.substr(0, colon);
        } else {
            c->mqtt.host = o->broker;
        }
        // The brackets only set the address apart from the port, so "[::1]" is stored as "::1".
        if (c->mqtt.host.size() > 2 && c->mqtt.host.front() == '[' && c->mqtt.host.back() == ']')
            c->mqtt.host = c->mqtt.host.substr(1, c->mqtt.host.size() - 2);
    }
    c->lines = {o->line};
    c->mqtt.commands = o->commands;
    if (!CheckFleetConfig(c, &error) || !CheckEndpoints(*c, &error)) {
        Say("poll: " + error);
        return kExitConfig;
    }
    return kExitOk;
}

// The file is read first, then each environment variable that is set replaces its own value, even
// with an empty one. A credentials file that cannot be read is an error even if both variables are
// set. With neither source the strings stay as passed in and the result is still true.
bool ReadCredentials(const MqttSettings& m, std::string* user, std::string* password, std::string* error)
{
    if (!m.credentialsFile.empty()) {
        std::string text, why;
        if (!ReadCheckedFile(m.credentialsFile, kMaxCredentialsBytes, &text, &why)) {
            *error = m.credentialsFile + ": the credentials file cannot be read: " + why;
            return false;
        }
        std::istringstream in(text);
        std::getline(in, *user);
        std::getline(in, *password);
        // getline strips only the '\n', so a file with Windows line ends would leave a '\r' in the
        // name and password. Other white space is kept as part of them.
        for (std::string* s : {user, password})
            if (!s->empty() && s->back() == '\r')
                s->pop_back();
    }
    if (const char* u = std::getenv("ZT_MQTT_USERNAME"))
        *user = u;
    if (const char* p = std::getenv("ZT_MQTT_PASSWORD"))
        *password = p;
    return true;
}

std::string DefaultClientId()
{
    // One byte less than the buffer is offered, so a host name cut short still ends in a zero.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "zt55w31";
    std::string id = std::string("zt55w31-") + host;
    // The id also goes into the status topic, where '/' would add a level and '+' or '#' are
    // wildcards not allowed in publishing. A host "plant/a 1" gives "zt55w31-plant_a_1".
    for (char& ch : id)
        if (ch == '/' || ch == '+' || ch == '#' || ch == ' ')
            ch = '_';
    return id;
}

std::string PollUsage()
{
    // Nothing is parsed into these; they supply the defaults that the help text shows.
    PollOptions o;
    FleetConfig c;
    CLI::App app;
    Declare(app, &o, &c);
    return app.help();
}

}  // namespace zt
