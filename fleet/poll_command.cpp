// The poller: one thread per line, one transaction at a time on each, the lines in
// parallel; every reading and every change of a sensor's availability goes to the
// broker through MqttPublisher's queue, which never blocks a line.

#include "poll_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli_options.h"
#include "cli_output.h"
#include "console.h"
#include "decimal_option.h"
#include "fleet_config.h"
#include "fleet_payload.h"
#include "fleet_spool.h"
#include "measurement_csv.h"
#include "mqtt_publisher.h"
#include "net_endpoint.h"
#include "repeat_limit.h"
#include "requests.h"
#include "sensor_bus.h"
#include "serial_line.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace zt {

namespace {

constexpr int kConnectWaitMs = 10000;  // for the broker's answer to our first connect

// ---- options --------------------------------------------------------------------

struct PollOptions {
    std::string configPath;
    FleetLine line;
    std::string stations;
    std::string broker;
    bool json = false;
    bool help = false;
};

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
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(26);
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
    app.add_flag("--json", o->json, "the summary at the end as JSON lines");
}

// A network port that cannot be parsed would fail only at run time, once per interval.
bool CheckEndpoints(const FleetConfig& c, std::string* error)
{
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

// 0 to run, or the exit code (help printed, or an error told).
int ParsePoll(const std::vector<std::string>& args, PollOptions* o, FleetConfig* c)
{
    CLI::App app;
    Declare(app, o, c);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        o->help = true;
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        Say(std::string("poll: ") + e.what());
        return kExitUsage;
    }
    std::string error;
    if (!o->configPath.empty()) {
        for (const char* flag : {"--port", "--stations", "--name", "--baud", "--interval", "--timeout", "--retries",
                                 "--offline-after", "--broker", "--client-id", "--topic", "--buffer", "--credentials",
                                 "--tls-ca", "--ha-discovery", "--spool"})
            if (app.count(flag)) {
                Say(std::string("poll: ") + flag + " belongs to the one-line form; with --config the file says it all");
                return kExitUsage;
            }
        if (!LoadFleetConfig(o->configPath, c, &error)) {
            Say(error);
            return kExitConfig;
        }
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
        if (c->mqtt.host.size() > 2 && c->mqtt.host.front() == '[' && c->mqtt.host.back() == ']')
            c->mqtt.host = c->mqtt.host.substr(1, c->mqtt.host.size() - 2);
    }
    c->lines = {o->line};
    if (!CheckFleetConfig(c, &error) || !CheckEndpoints(*c, &error)) {
        Say("poll: " + error);
        return kExitConfig;
    }
    return kExitOk;
}

// User name and password: the environment first, then the credentials file.
bool ReadCredentials(const MqttSettings& m, std::string* user, std::string* password, std::string* error)
{
    if (!m.credentialsFile.empty()) {
        std::ifstream in(m.credentialsFile);
        if (!in) {
            *error = m.credentialsFile + ": the credentials file cannot be read";
            return false;
        }
        std::getline(in, *user);
        std::getline(in, *password);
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
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return "zt55w31";
    std::string id = std::string("zt55w31-") + host;
    for (char& ch : id)
        if (ch == '/' || ch == '+' || ch == '#' || ch == ' ')
            ch = '_';
    return id;
}

// ---- the fleet --------------------------------------------------------------------

enum class Availability { Unknown, Online, Offline };

struct Sensor {
    int station = 0;
    std::string stateTopic;
    std::string availabilityTopic;
    std::uint64_t replies = 0, timeouts = 0, badReplies = 0;
    int failuresInRow = 0;
    Availability availability = Availability::Unknown;
};

class Fleet {
public:
    Fleet(const FleetConfig& config, std::string clientId, MqttPublisher* publisher)
        : config_(config), clientId_(std::move(clientId)), publisher_(publisher)
    {
        for (const FleetLine& l : config_.lines) {
            std::vector<Sensor> sensors;
            for (const std::uint8_t s : l.stations) {
                Sensor x;
                x.station = s;
                x.stateTopic = FillTopic(config_.mqtt.topic, l.name, s, clientId_);
                x.availabilityTopic = FillTopic(config_.mqtt.availabilityTopic, l.name, s, clientId_);
                sensors.push_back(x);
            }
            sensors_.push_back(sensors);
        }
        limits_.resize(config_.lines.size());
    }

    // Each line on a thread of its own: its transactions block, the other lines go on.
    void Start()
    {
        for (std::size_t i = 0; i < config_.lines.size(); ++i)
            threads_.emplace_back([this, i] { RunLine(i); });
    }

    // Each line cuts the transaction under way short (SerialLine::SetStop) and reads no further
    // station: a stop ends within a reply timeout, whatever the retries.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
            lineStop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    // What a broker that restarted may have forgotten: discovery, and each sensor's availability.
    std::vector<MqttMessage> StateMessages(const std::string& statusTopic)
    {
        std::vector<MqttMessage> out;
        std::lock_guard<std::mutex> lock(mu_);
        for (std::size_t li = 0; li < sensors_.size(); ++li)
            for (const Sensor& s : sensors_[li]) {
                if (config_.mqtt.haDiscovery)
                    for (MqttMessage& m : DiscoveryMessages(config_.mqtt.haPrefix, clientId_, config_.lines[li].name,
                                                            s.station, s.stateTopic, s.availabilityTopic, statusTopic))
                        out.push_back(std::move(m));
                if (s.availability != Availability::Unknown)
                    out.push_back(AvailabilityMessage(s, s.availability));
            }
        return out;
    }

    // At the end every sensor is offline: no one reads it any more. The summary keeps the last state seen.
    void PublishAllOffline()
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (std::vector<Sensor>& line : sensors_)
            for (const Sensor& s : line)
                publisher_->Publish(AvailabilityMessage(s, Availability::Offline));
    }

    void PrintSummary(bool json)
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (std::size_t li = 0; li < sensors_.size(); ++li)
            for (const Sensor& s : sensors_[li]) {
                const char* state = s.availability == Availability::Online    ? "online"
                                    : s.availability == Availability::Offline ? "offline"
                                                                              : "unknown";
                const std::string& name = config_.lines[li].name;
                std::string text;
                if (json)
                    text = JsonText({{"line", name},
                                     {"station", s.station},
                                     {"replies", s.replies},
                                     {"timeouts", s.timeouts},
                                     {"bad_replies", s.badReplies},
                                     {"last_state", state}});
                else
                    text = "line " + name + " station " + std::to_string(s.station) + ": " + std::to_string(s.replies) +
                           " replies, " + std::to_string(s.timeouts) + " timeouts, " + std::to_string(s.badReplies) +
                           " bad replies, last " + state;
                std::fputs((text + "\n").c_str(), stdout);
            }
        std::fflush(stdout);
    }

private:
    MqttMessage AvailabilityMessage(const Sensor& s, Availability a) const
    {
        return {s.availabilityTopic, a == Availability::Online ? "online" : "offline", true, false};
    }

    // Counts the exchange; a change of availability is published before the reading.
    void Note(std::size_t li, std::size_t si, const Exchange* ex, const std::string& why, const std::string& time)
    {
        const FleetLine& l = config_.lines[li];
        std::optional<Availability> change;
        {
            std::lock_guard<std::mutex> lock(mu_);
            Sensor& s = sensors_[li][si];
            if (ex) {
                for (const ReplyStatus st : ex->tries) {
                    if (st == ReplyStatus::Ok)
                        ++s.replies;
                    else if (st == ReplyStatus::NoReply)
                        ++s.timeouts;
                    else
                        ++s.badReplies;
                }
            }
            const bool ok = ex && ex->ok();
            s.failuresInRow = ok ? 0 : s.failuresInRow + 1;
            if (ok && s.availability != Availability::Online)
                change = s.availability = Availability::Online;
            else if (!ok && s.failuresInRow >= l.offlineAfter && s.availability != Availability::Offline)
                change = s.availability = Availability::Offline;
            if (change)
                publisher_->Publish(AvailabilityMessage(s, *change));
        }
        const Sensor& s = sensors_[li][si];  // topics and station never change
        if (change)
            SayLimited(li, time + " line " + l.name + " station " + std::to_string(s.station) +
                               (*change == Availability::Online ? " online" : " offline: " + why));
        if (ex && ex->ok())
            publisher_->Publish(
                {s.stateTopic, ReadingPayload(l.name, s.station, time, MeasuredFromWords(ex->words)), false, true});
    }

    // A sensor that flaps or a line that fails at every transaction could fill the log at line
    // speed: each line says a few such messages per interval of its limiter, then a count.
    void SayLimited(std::size_t li, const std::string& text)
    {
        RepeatLimit& limit = limits_[li];
        const RepeatLimit::Verdict v = limit.Note(RepeatLimit::Clock::now());
        if (v.held)
            Say("line " + config_.lines[li].name + ": " + limit.HeldText(v.held) + " (sensors going offline or " +
                "online, line errors)");
        if (v.say)
            Say(text);
    }
    void SayHeld(std::size_t li, bool force)
    {
        RepeatLimit& limit = limits_[li];
        if (const std::uint64_t held = limit.TakeHeld(RepeatLimit::Clock::now(), force))
            Say("line " + config_.lines[li].name + ": " + limit.HeldText(held) + " (sensors going offline or " +
                "online, line errors)");
    }

    bool Stopped()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return stop_;
    }

    void RunLine(std::size_t li)
    {
        const FleetLine& l = config_.lines[li];
        std::vector<Frame> requests;
        for (const std::uint8_t s : l.stations)
            requests.push_back(MeasurementRequest(s));
        std::unique_ptr<SerialLine> line;
        std::string lastOpenError;
        const auto start = std::chrono::steady_clock::now();
        const auto elapsed = [start] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        };
        std::int64_t due = 0;
        while (!Stopped()) {
            if (!line) {
                auto opened = std::make_unique<SerialLine>();
                std::string why;
                bool permission = false;
                if (opened->Open(l.port, l.baud, &why, &permission)) {
                    opened->SetStop(&lineStop_);
                    if (!lastOpenError.empty())
                        SayLimited(li, "line " + l.name + ": " + l.port + " is open again");
                    lastOpenError.clear();
                    line = std::move(opened);
                } else {
                    if (why != lastOpenError)
                        SayLimited(li, "line " + l.name + ": " + why + "; trying again every interval");
                    lastOpenError = why;
                    const std::string time = ReadingTime();
                    for (std::size_t si = 0; si < requests.size(); ++si)
                        Note(li, si, nullptr, why, time);
                }
            }
            for (std::size_t si = 0; line && si < requests.size() && !Stopped(); ++si) {
                const std::string time = ReadingTime();
                const Exchange ex = line->Transact(requests[si], l.timeoutMs, l.retries);
                if (lineStop_)
                    break;  // cut short by the stop: no verdict on the sensor
                std::string why;
                if (!ex.ok()) {
                    const ReplyVerdict& v = ex.verdict;
                    why = ReplyProblem(requests[si].data(), v, reinterpret_cast<const std::uint8_t*>(ex.reply.data()),
                                       ex.reply.size(), l.timeoutMs);
                }
                Note(li, si, &ex, why, time);
                if (!ex.portError.empty()) {
                    // The device went away or the connection ended: opened again next interval.
                    SayLimited(li, "line " + l.name + ": " + ex.portError);
                    lastOpenError = ex.portError;
                    line.reset();
                }
            }
            SayHeld(li, false);
            // Late cycles are not made up: a slow line shifts its schedule.
            due += l.intervalMs;
            if (due < elapsed())
                due = elapsed();
            std::unique_lock<std::mutex> lock(mu_);
            wake_.wait_for(lock, std::chrono::milliseconds(due - elapsed()), [this] { return stop_; });
        }
        SayHeld(li, true);
    }

    const FleetConfig& config_;
    const std::string clientId_;
    MqttPublisher* publisher_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> lineStop_{false};  // stop_ for the lines' transactions, read without the lock
    std::vector<std::vector<Sensor>> sensors_;
    std::vector<std::thread> threads_;
    std::vector<RepeatLimit> limits_;  // one per line, used by its thread alone
};

}  // namespace

std::string PollUsage()
{
    PollOptions o;
    FleetConfig c;
    CLI::App app;
    Declare(app, &o, &c);
    return app.help();
}

int RunPollCommand(const std::vector<std::string>& args)
{
    PollOptions o;
    FleetConfig config;
    if (const int code = ParsePoll(args, &o, &config); code != kExitOk || o.help)
        return code;
    std::string user, password, error;
    if (!ReadCredentials(config.mqtt, &user, &password, &error)) {
        Say(error);
        return kExitConfig;
    }
    const std::string clientId = config.mqtt.clientId.empty() ? DefaultClientId() : config.mqtt.clientId;
    const std::string statusTopic = FillTopic(config.mqtt.statusTopic, "", 0, clientId);

    // Before any thread starts, so that every thread inherits the blocked stop signals.
    StopRequests stops;
    MqttPublisher publisher(config.mqtt, clientId, statusTopic);
    Fleet fleet(config, clientId, &publisher);
    publisher.OnNote([](const std::string& text) { Say(text); });
    publisher.OnConnect([&fleet, &statusTopic] { return fleet.StateMessages(statusTopic); });
    switch (publisher.Start(user, password, kConnectWaitMs, &error)) {
    case MqttPublisher::StartResult::Ok:
        break;
    case MqttPublisher::StartResult::Refused:
        Say(error);
        return kExitBrokerRefused;
    case MqttPublisher::StartResult::Unreachable:
        Say(error);
        return kExitBrokerUnreachable;
    case MqttPublisher::StartResult::Failed:
        Say(error);
        return kExitConfig;
    }
    bool spoolPending = false;
    if (!config.mqtt.spoolFile.empty()) {
        SpoolContent spooled = ReadSpool(config.mqtt.spoolFile);
        // A spool from before the status was left out of it.
        spooled.messages.erase(std::remove_if(spooled.messages.begin(), spooled.messages.end(),
                                              [&](const MqttMessage& m) { return m.topic == statusTopic; }),
                               spooled.messages.end());
        if (!spooled.messages.empty() || spooled.damaged || spooled.unpublishable)
            Say("publishing " + std::to_string(spooled.messages.size()) + " messages from the spool file " +
                config.mqtt.spoolFile +
                (spooled.damaged ? " (" + std::to_string(spooled.damaged) + " damaged lines skipped)" : "") +
                (spooled.unpublishable ? " (" + std::to_string(spooled.unpublishable) +
                                             " messages no broker would take dropped: a topic empty, with + or #)"
                                       : ""));
        // The file stays until the broker has acknowledged what it holds: a crash before
        // that finds it again at the next start.
        spoolPending = spooled.found;
        if (!spooled.messages.empty())
            publisher.PublishFront(std::move(spooled.messages));
    }
    std::size_t sensors = 0;
    for (const FleetLine& l : config.lines)
        sensors += l.stations.size();
    Say("polling " + std::to_string(sensors) + (sensors == 1 ? " sensor" : " sensors") + " on " +
        std::to_string(config.lines.size()) + (config.lines.size() == 1 ? " line" : " lines") + "; publishing to " +
        config.mqtt.host + ":" + std::to_string(config.mqtt.port) + " as " + clientId);
    fleet.Start();

    while (!stops.Wait(1000)) {
        if (spoolPending && publisher.SpooledHeld() == 0) {
            std::remove(config.mqtt.spoolFile.c_str());
            spoolPending = false;
        }
    }

    fleet.Stop();
    fleet.PrintSummary(o.json);
    fleet.PublishAllOffline();
    publisher.Publish({statusTopic, "offline", true, false});
    std::vector<MqttMessage> left = publisher.Finish(config.mqtt.flushMs);
    // The poller's own status is never kept: replayed at the next start it would say "offline"
    // after that start's "online", for as long as the poller then runs.
    left.erase(std::remove_if(left.begin(), left.end(), [&](const MqttMessage& m) { return m.topic == statusTopic; }),
               left.end());
    const MqttPublisher::Counts counts = publisher.GetCounts();
    std::size_t leftReadings = 0;
    for (const MqttMessage& m : left)
        leftReadings += m.reading ? 1 : 0;
    std::string end = std::to_string(counts.acknowledged) + " messages acknowledged by the broker, " +
                      std::to_string(counts.dropped) + " readings dropped by the full buffer";
    if (counts.unpublishable)
        end += ", " + std::to_string(counts.unpublishable) + " messages dropped as unpublishable";
    if (left.empty() && spoolPending)
        std::remove(config.mqtt.spoolFile.c_str());
    if (!left.empty()) {
        std::string why;
        if (!config.mqtt.spoolFile.empty() && WriteSpool(config.mqtt.spoolFile, left, &why))
            end += "; " + std::to_string(left.size()) + " messages not published kept in " + config.mqtt.spoolFile;
        else
            end += "; " + std::to_string(leftReadings) + " readings not published are lost" +
                   (config.mqtt.spoolFile.empty() ? " (no spool_file)" : " (" + why + ")");
    }
    Say(end);
    return kExitOk;
}

}  // namespace zt
