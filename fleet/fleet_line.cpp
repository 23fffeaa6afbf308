// A line's thread: its rounds of polls, the commands carried out between two polls, and the
// drift of its stations from its reference station.

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include "cli_output.h"
#include "fleet.h"
#include "measurement_csv.h"
#include "record_file.h"
#include "reply_check.h"
#include "serial_line.h"

namespace zt {

namespace {

// A command already running has left the queue, so one can be under way while eight more wait; the
// next one is refused with a reason instead of queued.
constexpr std::size_t kMaxWaitingCommands = 8;  // per line
// Counted from the moment a command is accepted, not from when it is answered.
constexpr auto kAnswerKept = std::chrono::minutes(10);
constexpr std::size_t kMaxAnswersKept = 1000;

// Adapts a function to the calibration code's line interface, so that RunCommand can put its own
// handling of a closed or lost line between that code and the port.
class FnLine : public CalibrationLine {
public:
    explicit FnLine(std::function<CalReply(const Frame&)> f) : f_(std::move(f)) {}
    CalReply Transact(const Frame& request) override { return f_(request); }

private:
    std::function<CalReply(const Frame&)> f_;
};

// The waits of a command poll the line's stations on their schedule meanwhile.
class FnClock : public CalibrationClock {
public:
    // The wait function's result is passed on as it is: RunCommand's returns false once the poller
    // is stopping, and the waiting command learns of the stop that way.
    FnClock(std::function<double()> seconds, std::function<bool(double)> wait) : seconds_(seconds), wait_(wait) {}
    double Seconds() override { return seconds_(); }
    bool Wait(double s) override { return wait_(s); }
    std::string Timestamp() override { return ReadingTime(); }

private:
    std::function<double()> seconds_;
    std::function<bool(double)> wait_;
};

using Measured = std::array<std::optional<double>, 3>;

// What a failed transaction got, in the words the window and the companion use.
std::string Problem(const Frame& request, const Exchange& ex, int timeoutMs)
{
    return ReplyProblem(request.data(), ex.verdict, reinterpret_cast<const std::uint8_t*>(ex.reply.data()),
                        ex.reply.size(), timeoutMs);
}

StabilityRule Rule(const FleetLine& l)
{
    StabilityRule r;
    r.windowS = l.stabilityWindowS;
    r.intervalS = l.stabilityIntervalS;
    r.limitS = l.stabilityLimitS;
    r.slopePerMin = l.stabilitySlopePerMin;
    return r;
}

// The index of the sensor taking commands on `topic`; the count when none does.
std::size_t FindSetTopic(const std::vector<Sensor>& sensors, const std::string& topic)
{
    std::size_t si = 0;
    while (si < sensors.size() && sensors[si].setTopic != topic)
        ++si;
    return si;
}

}  // namespace

// The state of one line's thread. It lives in RunLine and is handed on by reference, so it needs
// no lock; the command queue, shared with Command, is guarded by mu_. The vectors run parallel to
// the line's stations and to sensors_[li], so one index si serves them all.
struct Fleet::LineRun {
    std::size_t li = 0;
    std::vector<Frame> requests;
    std::vector<std::string> lastTime;  // of each station's last reading
    // Null while the port is not open. A poll or a command's transaction can reset it, so it has
    // to be tested again after either.
    std::unique_ptr<SerialLine> line;
    // Also tells a reopening from a first opening: when it is not empty, the next successful open
    // is announced.
    std::string lastOpenError;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::int64_t due = 0;         // the next round, in ms from the start
    std::int64_t nextVerify = 0;  // the next drift
    std::size_t reference = 0;    // its index among the stations, when the line has one
    // Per station and quantity, the sum of station minus reference since the last publication. The
    // counts are kept per quantity as well, since a reading can lack one of the three.
    std::vector<std::array<double, 3>> driftSum;
    std::vector<std::array<int, 3>> driftCount;

    std::int64_t Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
    // Late cycles are not made up: a slow line shifts its schedule.
    void NextRound(int intervalMs)
    {
        // With an interval of 1000 ms, a round due at 0 that ends at 300 puts the next at 1000;
        // one that ends at 1300 puts it at 1300, and later rounds count from there.
        due += intervalMs;
        if (due < Elapsed())
            due = Elapsed();
    }
};

void Fleet::RunLine(std::size_t li)
{
    const FleetLine& l = config_.lines[li];
    LineRun run;
    run.li = li;
    // The requests are built once, in the order of the stations, which is what makes a request's
    // index the station's index everywhere else.
    for (const std::uint8_t s : l.stations) {
        run.requests.push_back(MeasurementRequest(s));
        if (s == l.referenceStation)
            run.reference = run.requests.size() - 1;
    }
    run.lastTime.resize(run.requests.size());
    run.driftSum.assign(run.requests.size(), {});
    run.driftCount.assign(run.requests.size(), {});
    run.nextVerify = std::int64_t(l.verifyEveryS) * 1000;
    while (!Stopped()) {
        PollRound(run, true);
        SayHeld(li, false);
        run.NextRound(l.intervalMs);
        // The time left until the next round is also when queued commands are carried out, since
        // polling is false here.
        WaitFor(run, run.due, false);
    }
    SayHeld(li, true);
}

// One pass over the stations: opens the port if needed, reads each in turn and adds to the drift.
// With commandsBetween false it starts no command, which is how a round run from within a
// command's wait avoids starting a second one inside the first.
void Fleet::PollRound(LineRun& run, bool commandsBetween)
{
    const std::size_t li = run.li;
    const FleetLine& l = config_.lines[li];
    if (!run.line) {
        auto opened = std::make_unique<SerialLine>();
        opened->SetStop(&lineStop_);  // before the open: a network device's connect waits too
        opened->SetEcho(l.echo);
        opened->SetRs485(l.rs485);
        std::string why;
        bool permission = false;
        if (opened->Open(l.port, l.baud, &why, &permission)) {
            if (!run.lastOpenError.empty())
                SayLimited(li, "line " + l.name + ": " + l.port + " is open again", "open again");
            run.lastOpenError.clear();
            run.line = std::move(opened);
        } else if (lineStop_) {
            return;  // cut short by the stop: no verdict on the sensors
        } else {
            // The same reason twice running is told once, though the open is tried again each
            // round. The stations are still noted as failed every time, with one common time,
            // because the loop below is skipped without a line.
            if (why != run.lastOpenError)
                SayLimited(li, "line " + l.name + ": " + why + "; trying again every interval", why);
            run.lastOpenError = why;
            const std::string time = ReadingTime();
            for (std::size_t si = 0; si < run.requests.size(); ++si)
                Note(li, si, nullptr, why, time);
        }
    }
    // Stays empty for a station that failed or was not reached, which keeps it out of this round's
    // drift.
    std::vector<std::optional<Measured>> round(run.requests.size());
    // run.line is tested on each pass because DropIfLost, or a command run between two polls, can
    // close the port in the middle of the round.
    for (std::size_t si = 0; run.line && si < run.requests.size() && !Stopped(); ++si) {
        const std::string time = DistinctTime(&run.lastTime[si]);
        const Exchange ex = run.line->Transact(run.requests[si], l.timeoutMs, l.retries);
        if (lineStop_)
            return;  // cut short by the stop: no verdict on the sensor
        std::string why;
        if (!ex.ok()) {
            why = Problem(run.requests[si], ex, l.timeoutMs);
            const std::string note = EchoNote(ex, run.line->Rules());
            if (!note.empty())
                why += "; " + note;
        } else {
            Measured m;
            const auto words = MeasuredFromWords(ex.words);
            // The words are hundredths: 2315 becomes 23.15. A quantity without a word stays empty
            // and is skipped in the drift.
            for (std::size_t q = 0; q < 3; ++q)
                if (words[q])
                    m[q] = *words[q] / 100.0;
            round[si] = m;
        }
        Note(li, si, &ex, why, time);
        DropIfLost(run, ex);
        // Between two polls, one command at most: a backlog of them delays each poll by one command,
        // never the round by all of them.
        PendingCommand p;
        if (commandsBetween && run.line && !Stopped() && TakeCommand(li, &p))
            RunCommand(run, p);
    }
    // The setting has to be tested, not run.reference: that index is 0 both for a line without a
    // reference and for one whose first station is the reference.
    if (!l.referenceStation)
        return;
    // The drift: each station against the reference read in the same round.
    if (const std::optional<Measured>& ref = round[run.reference])
        for (std::size_t si = 0; si < round.size(); ++si)
            if (si != run.reference && round[si])
                for (std::size_t q = 0; q < 3; ++q)
                    if ((*round[si])[q] && (*ref)[q]) {
                        run.driftSum[si][q] += *(*round[si])[q] - *(*ref)[q];
                        ++run.driftCount[si][q];
                    }
    // Looked at only at the end of a round, so a period closes with the first round that ends at
    // or after its time. With 60 s, a round ending at 61 s leaves the next at 120 s; if one then
    // ends at 190 s, the missed 180 s is skipped and the next is at 250 s.
    if (run.Elapsed() >= run.nextVerify) {
        PublishDrift(run);
        run.nextVerify += std::int64_t(l.verifyEveryS) * 1000;
        if (run.nextVerify < run.Elapsed())
            run.nextVerify = run.Elapsed() + std::int64_t(l.verifyEveryS) * 1000;
    }
}

// Acts on a port error alone. A sensor that merely fails to answer leaves the port open, so the
// other stations are still read through it.
void Fleet::DropIfLost(LineRun& run, const Exchange& ex)
{
    if (ex.portError.empty())
        return;
    // The device went away or the connection ended: opened again next interval.
    const FleetLine& l = config_.lines[run.li];
    SayLimited(run.li, "line " + l.name + ": " + ex.portError, ex.portError);
    run.lastOpenError = ex.portError;
    run.line.reset();
}

void Fleet::PublishDrift(LineRun& run)
{
    const FleetLine& l = config_.lines[run.li];
    const std::string time = ReadingTime();
    for (std::size_t si = 0; si < run.driftSum.size(); ++si) {
        if (si == run.reference)
            continue;
        Measured d;
        bool any = false;
        for (std::size_t q = 0; q < 3; ++q)
            if (run.driftCount[si][q]) {
                // The mean over the rounds in which both sensors gave this quantity: differences
                // of 0.1, 0.2 and 0.3 give 0.2. A count of zero is skipped, which also avoids the
                // division by it.
                d[q] = run.driftSum[si][q] / run.driftCount[si][q];
                any = true;
            }
        // Cleared whether or not there was something to publish, so that every period starts from
        // nothing.
        run.driftSum[si] = {};
        run.driftCount[si] = {};
        if (any)  // a station that never answered with its reference has no drift to tell
            publisher_->Publish({sensors_[run.li][si].driftTopic,
                                 DriftPayload(time, l.referenceStation, d, l.driftTolerance), false, true});
    }
}

// Waits until untilMs, in ms from the line's start, or until the stop. With polling false it
// carries out queued commands meanwhile; with polling true, as a running command waits, it runs
// the rounds that fall due and leaves the queue alone, so commands do not nest.
void Fleet::WaitFor(LineRun& run, std::int64_t untilMs, bool polling)
{
    const FleetLine& l = config_.lines[run.li];
    while (!Stopped()) {
        if (polling && run.Elapsed() >= run.due) {
            PollRound(run, false);
            run.NextRound(l.intervalMs);
            continue;
        }
        const std::int64_t now = run.Elapsed();
        if (now >= untilMs)
            return;
        // Commands until the next round is due; one for a line that cannot be opened is answered at
        // once (nothing could be read first).
        PendingCommand p;
        if (!polling && TakeCommand(run.li, &p)) {
            RunCommand(run, p);
            continue;
        }
        // While polling, the sleep ends at the next round if that comes before the end of the
        // wait; the loop then decides again what is due.
        const std::int64_t next = polling ? std::min(untilMs, run.due) : untilMs;
        std::unique_lock<std::mutex> lock(mu_);
        // The condition is checked under mu_, the lock Command queues under, so a command added
        // just before the sleep is not missed. While polling, a new command does not end the
        // sleep, as it could not be taken yet.
        wake_.wait_for(lock, std::chrono::milliseconds(next - now),
                       [&] { return stop_ || (!polling && !commands_[run.li].empty()); });
    }
}

bool Fleet::TakeCommand(std::size_t li, PendingCommand* p)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (commands_[li].empty())
        return false;
    *p = std::move(commands_[li].front());
    commands_[li].pop_front();
    return true;
}

void Fleet::RunCommand(LineRun& run, const PendingCommand& p)
{
    const FleetLine& l = config_.lines[run.li];
    const Sensor& s = sensors_[run.li][p.sensor];  // topics and station never change
    FnLine line([this, &run, &l](const Frame& request) {
        CalReply r;
        // A round polled during the command's last wait may have closed the port. The command gets
        // a problem to report, and a later round may open the port again.
        if (!run.line) {
            r.problem = "the line is not open";
            return r;
        }
        const Exchange ex = run.line->Transact(request, l.timeoutMs, l.retries);
        r.ok = ex.ok();
        r.exception = ex.verdict.status == ReplyStatus::Exception;
        r.words = ex.words;
        if (!ex.ok())
            r.problem = Problem(request, ex, l.timeoutMs);
        DropIfLost(run, ex);
        return r;
    });
    FnClock clock([&run] { return run.Elapsed() / 1000.0; },
                  [this, &run](double seconds) {
                      // The wait is turned into a time on the line's own clock, the one the rounds
                      // are scheduled by: 2 s asked for at 5000 ms ends at 7000 ms.
                      WaitFor(run, run.Elapsed() + std::llround(seconds * 1000), true);
                      return !Stopped();
                  });
    CalRecordContext context;
    context.port = l.port;
    context.operatorName = "mqtt";
    context.run = p.command.id;
    context.runStart = ReadingTime();
    CommandContext x;
    x.line = &line;
    x.clock = &clock;
    x.station = s.station;
    x.source = "mqtt " + s.setTopic;
    x.record = [this, &context](const CalResult& r) { return RecordCommand(r, context); };
    const std::string what = p.command.adjust.empty() ? "offsets" : "adjust";
    Say("line " + l.name + " station " + std::to_string(s.station) + ": command " + p.command.id + " (" + what + ")");
    const std::string answer = p.command.adjust.empty()
                                   ? RunOffsetsCommand(p.command, x)
                                   : RunAdjustCommand(p.command, x, l.referenceStation, Rule(l));
    Say("line " + l.name + " station " + std::to_string(s.station) + ": command " + p.command.id + ": " + answer);
    // The key must be built just as in Command, topic, space, id. It replaces the empty entry made
    // there, and a repeat of the command then gets this answer.
    Answer(s, s.setTopic + " " + p.command.id, answer);
}

bool Fleet::RecordCommand(const CalResult& r, const CalRecordContext& context)
{
    // The record is shared by the threads of all lines, so one lock keeps their entries apart. It
    // is not mu_, so a slow write does not hold up the queues.
    std::lock_guard<std::mutex> lock(recordMu_);
    std::string why;
    if (record_ && record_->Append(CalibrationRecordLine(r, context) + "\n", &why))
        return true;
    Say("the command record could not be written: " + (record_ ? why : std::string("none is open")) +
        "; the command writes nothing more");
    return false;
}

void Fleet::Answer(const Sensor& s, const std::string& key, const std::string& payload)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Refusals come with an empty key and are not remembered, so the same id can be sent again
    // once the reason is gone.
    if (!key.empty())
        answers_[key] = payload;
    // As a reading, so that a flood of refused commands cannot grow the queue past its bound.
    publisher_->Publish({s.resultTopic, payload, false, true});
}

std::vector<std::string> Fleet::CommandTopics() const
{
    std::vector<std::string> out;
    for (const std::vector<Sensor>& line : sensors_)
        for (const Sensor& s : line)
            out.push_back(s.setTopic);
    return out;
}

void Fleet::Command(const CommandMessage& m)
{
    std::size_t li = 0, si = 0;
    // Stops with li and si at the sensor that owns the topic; li reaches the number of lines when
    // none does.
    for (; li < sensors_.size(); ++li) {
        si = FindSetTopic(sensors_[li], m.topic);
        if (si < sensors_[li].size())
            break;
    }
    if (li == sensors_.size())
        return;  // no topic of ours
    const FleetLine& l = config_.lines[li];
    const Sensor& s = sensors_[li][si];
    auto say = [&](const std::string& text) {
        // Messages about bad commands are limited in number, and the count of those held back is
        // told before the next one. The answers to the broker do not pass through this limit.
        const RepeatLimit::Verdict v = commandNotes_.Note(RepeatLimit::Clock::now());
        if (v.held)
            Say("commands: " + commandNotes_.HeldText(v.held));
        if (v.say)
            Say(text);
    };
    if (m.retained) {
        // It would be carried out again at every reconnect and every start.
        say("a retained command on " + m.topic + " is not carried out; commands are published without retain (" +
            "clear it: mosquitto_pub -r -n -t '" + m.topic + "')");
        return;
    }
    if (m.size == 0)
        return;  // what clears a retained message
    if (m.size > kMaxCommandBytes) {
        const std::string why =
            "the payload of " + std::to_string(m.size) + " bytes is larger than " + std::to_string(kMaxCommandBytes);
        say("a command on " + m.topic + " is refused: " + why);
        Answer(s, "", RefusalPayload("", why));
        return;
    }
    FleetCommand c;
    std::string id, why;
    if (!ParseFleetCommand(m.payload, &c, &id, &why)) {
        say("a command on " + m.topic + " is refused: " + why);
        Answer(s, "", RefusalPayload(id, why));
        return;
    }
    // Only noted here, not yet answered: an id seen before gets its earlier answer first, whatever
    // this check says.
    if (!c.adjust.empty() && !l.referenceStation)
        why = "nothing written: line " + l.name + " has no reference_station to adjust to";
    else if (!c.adjust.empty() && s.station == l.referenceStation)
        why = "nothing written: station " + std::to_string(s.station) + " is the line's reference";
    const std::string key = m.topic + " " + c.id;
    {
        // Looking up the id, checking for room and queueing happen under one lock, so the line's
        // thread cannot take or answer the command in between. The refusal waits until after the
        // block because Answer takes mu_ itself.
        std::lock_guard<std::mutex> lock(mu_);
        const auto now = std::chrono::steady_clock::now();
        while (!answerAge_.empty() &&
               (now - answerAge_.front().first > kAnswerKept || answerAge_.size() > kMaxAnswersKept)) {
            answers_.erase(answerAge_.front().second);
            answerAge_.pop_front();
        }
        if (const auto it = answers_.find(key); it != answers_.end()) {
            // Seen already: answered again (once it is done), never carried out twice.
            if (!it->second.empty())
                publisher_->Publish({s.resultTopic, it->second, false, true});
            return;
        }
        if (why.empty() && commands_[li].size() >= kMaxWaitingCommands)
            why = "nothing written: " + std::to_string(kMaxWaitingCommands) + " commands wait on line " + l.name +
                  " already";
        if (why.empty()) {
            // An empty answer marks a command accepted but not done. A repeat arriving in that
            // time is dropped silently, since RunCommand publishes the result when it finishes.
            answers_[key] = "";
            answerAge_.emplace_back(now, key);
            commands_[li].push_back({si, c});
        }
    }
    if (!why.empty()) {
        say("command " + c.id + " on " + m.topic + " is refused: " + why);
        Answer(s, "", RefusalPayload(c.id, why));
        return;
    }
    wake_.notify_all();
}

}  // namespace zt
