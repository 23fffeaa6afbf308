/*
 * Holds the state of each line's stations, runs a thread per line, and turns the results of
 * exchanges into counts, availability changes, published messages and log lines. Note is the
 * centre: it updates a sensor under mu_, publishes what changed, and passes the text to
 * SayLimited, which keeps the log from flooding. Counts and availability are shared between
 * threads and need mu_; limits_ and kindsSaid_ are used without it, by the line's own thread. The
 * per-line vectors share one index, the line's place in the configuration.
 */
#include "fleet.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>

#include "record_file.h"

#include "cli_output.h"
#include "fleet_payload.h"
#include "measurement_csv.h"
#include "reply_check.h"
#include "serial_line.h"

namespace zt {

Fleet::Fleet(const FleetConfig& config, std::string clientId, MqttPublisher* publisher)
    : config_(config), clientId_(std::move(clientId)), publisher_(publisher)
{
    for (const FleetLine& l : config_.lines) {
        std::vector<Sensor> sensors;
        for (const std::uint8_t s : l.stations) {
            Sensor x;
            x.station = s;
            x.stateTopic = FillTopic(config_.mqtt.topic, l.name, s, clientId_);
            x.availabilityTopic = FillTopic(config_.mqtt.availabilityTopic, l.name, s, clientId_);
            x.setTopic = x.stateTopic + "/set";
            x.resultTopic = x.stateTopic + "/result";
            x.driftTopic = x.stateTopic + "/drift";
            sensors.push_back(x);
        }
        sensors_.push_back(sensors);
    }
    // Sized here, before a thread exists: growing these vectors later would move elements the line
    // threads are using.
    limits_.resize(config_.lines.size());
    kindsSaid_.resize(config_.lines.size());
    commands_.resize(config_.lines.size());
}

void Fleet::Start()
{
    // The index is captured by value, since the loop goes on changing i while the new thread
    // starts.
    for (std::size_t i = 0; i < config_.lines.size(); ++i)
        threads_.emplace_back([this, i] { RunLine(i); });
}

void Fleet::Stop()
{
    {
        // The flags change under mu_, so a thread that has just tested stop_ and is about to wait
        // on wake_ cannot miss the notification.
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        lineStop_ = true;
    }
    wake_.notify_all();
    // Joined with mu_ released: a line thread may still need it, in Note for example, and would
    // otherwise never end.
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

std::vector<MqttMessage> Fleet::StateMessages(const std::string& statusTopic)
{
    std::vector<MqttMessage> out;
    const auto add = [&out](std::vector<MqttMessage> more) {
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    const std::string& prefix = config_.mqtt.haPrefix;
    // Held over the whole walk, so the availabilities form one snapshot; a Note on another thread
    // waits until it is done.
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t li = 0; li < sensors_.size(); ++li)
        for (const Sensor& s : sensors_[li]) {
            const FleetLine& l = config_.lines[li];
            if (config_.mqtt.haDiscovery) {
                add(DiscoveryMessages(prefix, clientId_, l.name, s.station, s.stateTopic, s.availabilityTopic,
                                      statusTopic));
                // The reference station gets no drift entry, and a reference of 0 means the line
                // has none. With reference 3, stations 1, 3 and 5 give entries for 1 and 5.
                if (l.referenceStation && s.station != l.referenceStation)
                    add(DriftDiscoveryMessages(prefix, clientId_, l.name, s.station, s.driftTopic, s.availabilityTopic,
                                               statusTopic));
                if (config_.mqtt.commands)
                    add(OffsetDiscoveryMessages(prefix, clientId_, l.name, s.station, s.setTopic, s.resultTopic,
                                                s.availabilityTopic, statusTopic));
            }
            // An Unknown sensor is left out, because AvailabilityMessage turns anything but Online
            // into "offline", which nothing has shown yet.
            if (s.availability != Availability::Unknown)
                out.push_back(AvailabilityMessage(s, s.availability));
        }
    return out;
}

// Belongs after Stop: a line still running could publish "online" after this.
void Fleet::PublishAllOffline()
{
    std::lock_guard<std::mutex> lock(mu_);
    for (std::vector<Sensor>& line : sensors_)
        for (const Sensor& s : line)
            publisher_->Publish(AvailabilityMessage(s, Availability::Offline));
}

void Fleet::PrintSummary(bool json)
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

MqttMessage Fleet::AvailabilityMessage(const Sensor& s, Availability a) const
{
    return {s.availabilityTopic, a == Availability::Online ? "online" : "offline", true, false};
}

// A null `ex` means there is no exchange to count: no try is added, but it is a failure towards
// going offline.
void Fleet::Note(std::size_t li, std::size_t si, const Exchange* ex, const std::string& why, const std::string& time)
{
    const FleetLine& l = config_.lines[li];
    std::optional<Availability> change;
    {
        std::lock_guard<std::mutex> lock(mu_);
        Sensor& s = sensors_[li][si];
        if (ex) {
            // Each try is counted, so an exchange of two silent tries and a good one adds 2
            // timeouts and 1 reply.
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
        // Failures are counted by exchange, not by try. With offlineAfter 3 the third failure in a
        // row publishes offline and the fourth changes nothing; a single success sets the count to
        // 0 and brings the sensor online at once.
        s.failuresInRow = ok ? 0 : s.failuresInRow + 1;
        if (ok && s.availability != Availability::Online)
            change = s.availability = Availability::Online;
        else if (!ok && s.failuresInRow >= l.offlineAfter && s.availability != Availability::Offline)
            change = s.availability = Availability::Offline;
        // Queued with mu_ still held, so StateMessages cannot see the new state before its message
        // is in the queue.
        if (change)
            publisher_->Publish(AvailabilityMessage(s, *change));
    }
    const Sensor& s = sensors_[li][si];  // topics and station never change
    // Said after mu_ is released, so slow log output does not keep the other lines from their
    // sensors.
    if (change)
        SayLimited(li,
                   time + " line " + l.name + " station " + std::to_string(s.station) +
                       (*change == Availability::Online ? " online" : " offline: " + why),
                   *change == Availability::Online ? "online" : why);
    if (ex && ex->ok())
        publisher_->Publish(
            {s.stateTopic, ReadingPayload(l.name, s.station, time, MeasuredFromWords(ex->words)), false, true});
}

void Fleet::SayLimited(std::size_t li, const std::string& text, const std::string& kind)
{
    // Reasons are few (the reply checks' words, the system's), but a peer's bytes could vary
    // them: past this many the limit alone holds.
    constexpr std::size_t kKindsKept = 64;
    std::set<std::string>& said = kindsSaid_[li];
    // The size is tested first, so the set stops growing at 64 kinds. A kind already in it, or a
    // new one once it is full, falls through to the limiter.
    if (said.size() < kKindsKept && said.insert(kind).second) {
        Say(text);
        return;
    }
    RepeatLimit& limit = limits_[li];
    const RepeatLimit::Verdict v = limit.Note(RepeatLimit::Clock::now());
    // The count of held messages goes out before the new text, which keeps the log in order. Both
    // may be said in one call, or neither.
    if (v.held)
        Say("line " + config_.lines[li].name + ": " + limit.HeldText(v.held) + " (sensors going offline or " +
            "online, line errors)");
    if (v.say)
        Say(text);
}

void Fleet::SayHeld(std::size_t li, bool force)
{
    // Tells the count of messages held back even when no further message comes along to carry it;
    // a count of 0 says nothing.
    RepeatLimit& limit = limits_[li];
    if (const std::uint64_t held = limit.TakeHeld(RepeatLimit::Clock::now(), force))
        Say("line " + config_.lines[li].name + ": " + limit.HeldText(held) + " (sensors going offline or " +
            "online, line errors)");
}

std::string Fleet::DistinctTime(std::string* last)
{
    std::string time = ReadingTime();
    // Waits in steps of 200 microseconds until the text differs, which for times in milliseconds
    // takes about five steps at most. The test is for equality alone, so a clock that was set back
    // passes.
    while (time == *last) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        time = ReadingTime();
    }
    *last = time;
    return time;
}

bool Fleet::Stopped()
{
    // stop_ is a plain bool written by another thread, so reading it takes the lock; lineStop_ is
    // its atomic twin.
    std::lock_guard<std::mutex> lock(mu_);
    return stop_;
}

}  // namespace zt
