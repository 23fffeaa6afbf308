#pragma once

// The fleet: one thread per line, one transaction at a time on each, the lines in parallel;
// every reading and every change of a sensor's availability goes to the broker through
// MqttPublisher's queue, which never blocks a line.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calibration_record.h"
#include "command_client.h"
#include "fleet_commands.h"
#include "fleet_config.h"
#include "mqtt_publisher.h"
#include "repeat_limit.h"

namespace zt {

struct Exchange;
class RecordFile;
class SerialLine;

enum class Availability { Unknown, Online, Offline };

// One station of a line: its topics, what its exchanges gave, and its availability.
struct Sensor {
    int station = 0;
    std::string stateTopic;
    std::string availabilityTopic;
    std::string setTopic, resultTopic, driftTopic;  // {stateTopic}/set, /result, /drift
    std::uint64_t replies = 0, timeouts = 0, badReplies = 0;
    int failuresInRow = 0;
    Availability availability = Availability::Unknown;
};

class Fleet {
public:
    Fleet(const FleetConfig& config, std::string clientId, MqttPublisher* publisher);

    // Each line on a thread of its own: its transactions block, the other lines go on.
    void Start();

    // Each line cuts the transaction under way short (SerialLine::SetStop) and reads no further
    // station: a stop ends within a reply timeout, whatever the retries.
    void Stop();

    // What a broker that restarted may have forgotten: discovery, and each sensor's availability.
    std::vector<MqttMessage> StateMessages(const std::string& statusTopic);

    // At the end every sensor is offline: no one reads it any more. The summary keeps the last state seen.
    void PublishAllOffline();

    void PrintSummary(bool json);

    // With commands on: the topics to take them from, and where each one lands (on the command
    // client's thread). `record` is held for the fleet's life; every write is recorded there first.
    std::vector<std::string> CommandTopics() const;
    void SetCommandRecord(RecordFile* record) { record_ = record; }
    void Command(const CommandMessage& m);

private:
    MqttMessage AvailabilityMessage(const Sensor& s, Availability a) const;

    // Counts the exchange; a change of availability is published before the reading.
    void Note(std::size_t li, std::size_t si, const Exchange* ex, const std::string& why, const std::string& time);

    // A sensor that flaps or a line that fails at every transaction could fill the log at line
    // speed: each line says a few such messages per interval of its limiter, then a count.
    // Said within the line's repeat limit, except the first message of its `kind` (a reason: "no
    // reply within 200 ms", "Input/output error"), which is said at once: a new reason is what
    // the operator needs, and a flapping sensor must not hide it behind a count.
    void SayLimited(std::size_t li, const std::string& text, const std::string& kind);
    void SayHeld(std::size_t li, bool force);

    // A reading's time, never the same as the station's last one: a store of readings keys them by
    // sensor and time, and would keep one of two that share a millisecond. That happens when a
    // round right after a late one (the line's thread held up) is done within a millisecond, as on
    // a network line to a device that answers at once.
    static std::string DistinctTime(std::string* last);

    bool Stopped();

    struct PendingCommand {
        std::size_t sensor = 0;
        FleetCommand command;
    };
    struct LineRun;  // a line's thread's own state: its port, its schedule, the rounds for the drift
    void PollRound(LineRun& run, bool commandsBetween);
    void DropIfLost(LineRun& run, const Exchange& ex);  // a port error closes the line till its next round
    bool TakeCommand(std::size_t li, PendingCommand* p);
    void RunCommand(LineRun& run, const PendingCommand& p);
    void WaitFor(LineRun& run, std::int64_t untilMs, bool polling);
    bool RecordCommand(const CalResult& r, const CalRecordContext& context);
    void Answer(const Sensor& s, const std::string& key, const std::string& payload);
    void PublishDrift(LineRun& run);

    // A line's thread: opens its port (again after a failure, each interval), reads its stations
    // in turn once per interval, until the stop.
    void RunLine(std::size_t li);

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
    std::vector<std::set<std::string>> kindsSaid_;  // per line, by its thread alone

    std::vector<std::deque<PendingCommand>> commands_;  // per line, with mu_
    // Answers by "topic id", so that an id seen again within a while is answered, not carried
    // out again; an empty answer: still under way. With mu_.
    std::map<std::string, std::string> answers_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> answerAge_;
    RepeatLimit commandNotes_;  // retained or refused commands may come at any rate
    RecordFile* record_ = nullptr;
    std::mutex recordMu_;
};

}  // namespace zt
