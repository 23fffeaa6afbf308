// The poller's run: its options read, the broker reached, the spool sent, the fleet started,
// and at a stop signal the summary, the goodbye and what could not be published kept.

#include "poll_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calibration_record.h"
#include "cli_options.h"
#include "command_client.h"
#include "cli_output.h"
#include "console.h"
#include "fleet.h"
#include "fleet_config.h"
#include "fleet_spool.h"
#include "mqtt_publisher.h"
#include "poll_options.h"
#include "record_file.h"

namespace zt {

namespace {

constexpr int kConnectWaitMs = 10000;  // for the broker's answer to our first connect
// A probe of the disk for a few commands' lines, taken back at once.
constexpr std::size_t kRecordRoom = 64 * 512;

std::string StateFile(const char* name)
{
    const char* state = std::getenv("STATE_DIRECTORY");
    if (!state || !*state)
        return "";
    const std::string first(state, std::strcspn(state, ":"));  // one directory per StateDirectory= entry
    return first + (first.back() == '/' ? "" : "/") + name;
}

}  // namespace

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
    // Under the service, the state directory the unit gives is where a spool belongs.
    if (config.mqtt.spoolFile.empty())
        config.mqtt.spoolFile = StateFile("spool.jsonl");
    // Whatever writes to a sensor records what it is about to do before it does it: no commands
    // without a record that can be written.
    RecordFile record;
    if (config.mqtt.commands) {
        std::string& path = config.mqtt.commandRecord;
        if (path.empty())
            path = StateFile("commands.csv");
        if (path.empty()) {
            Say("commands need a record: set command_record in [mqtt] (or --command-record); as a service it is "
                "the state directory's commands.csv");
            return kExitConfig;
        }
        std::string why;
        if (!record.Open(path, kCalibrationRecordHeader, "command record", kRecordRoom, &why)) {
            Say("the command record " + path + " cannot be written: " + why);
            return kExitConfig;
        }
    }
    std::string& spoolFile = config.mqtt.spoolFile;
    if (!spoolFile.empty()) {
        // Said now, not at the stop, when what it should have kept is already lost.
        std::string why, warning;
        if (!CheckSpoolFolder(spoolFile, &why, &warning)) {
            Say("the spool file " + spoolFile + " cannot be written: " + why);
            return kExitConfig;
        }
        if (!warning.empty())
            Say("warning: " + warning);
    }
    const std::string clientId = config.mqtt.clientId.empty() ? DefaultClientId() : config.mqtt.clientId;
    const std::string statusTopic = FillTopic(config.mqtt.statusTopic, "", 0, clientId);

    // Before any thread starts, so that every thread inherits the blocked stop signals. Nothing
    // from here on blocks without looking at them: the files are regular ones (checked), the
    // connection is made on the publisher's thread, each line's transaction is cut short.
    StopRequests stops;
    const auto stopped = [&stops] { return stops.Wait(0); };
    SpoolContent spooled;
    if (!spoolFile.empty()) {
        std::string why;
        if (!ReadSpool(spoolFile, config.mqtt.buffer, &spooled, &why, stopped)) {
            Say("the spool file " + spoolFile + " cannot be read: " + why);
            return kExitConfig;
        }
        if (stops.Asked()) {
            Say("stopped while the spool file " + spoolFile + " was read; it is left as it was");
            return kExitOk;
        }
    }
    MqttPublisher publisher(config.mqtt, clientId, statusTopic);
    Fleet fleet(config, clientId, &publisher);
    publisher.OnNote([](const std::string& text) { Say(text); });
    publisher.OnConnect([&fleet, &statusTopic] { return fleet.StateMessages(statusTopic); });
    switch (publisher.Start(user, password, kConnectWaitMs, &error, stopped)) {
    case MqttPublisher::StartResult::Ok:
        break;
    case MqttPublisher::StartResult::Stopped:
        Say(error);
        return kExitOk;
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
    if (spooled.found) {
        // A spool from before the status was left out of it.
        spooled.messages.erase(std::remove_if(spooled.messages.begin(), spooled.messages.end(),
                                              [&](const MqttMessage& m) { return m.topic == statusTopic; }),
                               spooled.messages.end());
        if (!spooled.messages.empty() || spooled.damaged || spooled.unpublishable || spooled.dropped)
            Say("publishing " + std::to_string(spooled.messages.size()) + " messages from the spool file " +
                spoolFile +
                (spooled.damaged ? " (" + std::to_string(spooled.damaged) + " damaged lines skipped)" : "") +
                (spooled.unpublishable ? " (" + std::to_string(spooled.unpublishable) +
                                             " messages no broker would take dropped: a topic empty, with + or #)"
                                       : "") +
                (spooled.dropped ? " (" + std::to_string(spooled.dropped) + " older messages dropped: the buffer holds " +
                                       std::to_string(config.mqtt.buffer) + " readings)"
                                 : ""));
        // The file stays until the broker has acknowledged what it holds: a crash before
        // that finds it again at the next start.
        spoolPending = true;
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
    std::unique_ptr<CommandClient> commands;
    if (config.mqtt.commands) {
        fleet.SetCommandRecord(&record);
        commands = std::make_unique<CommandClient>(config.mqtt, clientId + "-commands", fleet.CommandTopics());
        commands->OnMessage([&fleet](const CommandMessage& m) { fleet.Command(m); });
        commands->OnNote([](const std::string& text) { Say(text); });
        if (!commands->Start(user, password, &error)) {
            Say(error);
            fleet.Stop();
            return kExitConfig;
        }
        Say("taking offset commands on " + config.mqtt.topic + "/set; every command is recorded in " +
            config.mqtt.commandRecord);
    }

    while (!stops.Wait(1000)) {
        if (spoolPending && publisher.SpooledHeld() == 0) {
            std::remove(spoolFile.c_str());
            spoolPending = false;
        }
    }

    if (commands)
        commands->Stop();  // no command taken that no line would carry out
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
        std::remove(spoolFile.c_str());
    if (!left.empty()) {
        std::string why;
        if (!spoolFile.empty() && WriteSpool(spoolFile, left, &why))
            end += "; " + std::to_string(left.size()) + " messages not published kept in " + spoolFile;
        else
            end += "; " + std::to_string(leftReadings) + " readings not published are lost" +
                   (spoolFile.empty() ? " (no spool_file)" : " (the spool file " + spoolFile + " cannot be written: " + why + ")");
    }
    Say(end);
    return kExitOk;
}

}  // namespace zt
