/*
 * Runs the blocking calibration procedure on a worker thread while requests to the sensor and
 * signals to the window stay on the user-interface thread. A request travels from Transact as a
 * queued call to Submit, on to the link, back through OnHandedBack, and Answer then wakes the
 * worker that waits for it. The two threads share the stop flags, the write answer, the reply and
 * the results under mutex_, with wake_ announcing changes; turn_ belongs to the user-interface
 * thread alone. A run starts in Begin and ends in Deliver, or in StopAndWait when the event loop
 * can't be waited for.
 */
#include "calibration_run.h"

#include <QCoreApplication>
#include <string>

#include "link.h"
#include "traffic_log.h"

namespace zt {

namespace {

CalReply Failure(const std::string& problem)
{
    CalReply r;
    r.problem = problem;
    return r;
}

}  // namespace

// Gives the procedure its line to the sensor: a call here blocks the worker until the
// user-interface thread has answered.
class CalibrationRun::WorkerLine : public CalibrationLine {
public:
    explicit WorkerLine(CalibrationRun& run) : run_(run) {}
    CalReply Transact(const Frame& request) override { return run_.Transact(request); }

private:
    CalibrationRun& run_;
};

class CalibrationRun::WorkerClock : public CalibrationClock {
public:
    explicit WorkerClock(CalibrationRun& run) : run_(run) {}
    double Seconds() override { return run_.Seconds(); }
    bool Wait(double seconds) override { return run_.Wait(seconds); }
    std::string Timestamp() override { return TrafficLog::Timestamp().toStdString(); }

private:
    CalibrationRun& run_;
};

CalibrationRun::CalibrationRun(Link& link, QObject* parent) : QObject(parent), link_(link)
{
    connect(&link_, &Link::HandedBack, this, &CalibrationRun::OnHandedBack);
    // The link carries other requests too, so the tag must equal the serial of the current turn.
    // Bytes 2 and 3 of the frame are the register, high byte first (0x01, 0x02 give 258);
    // subtracting the register of row 0 leaves the row.
    connect(&link_, &Link::Sending, this, [this](quint64 tag) {
        if (turn_ && turn_->serial == tag && RequestForFrame(turn_->frame).kind == RequestKind::WriteOneOffset)
            emit OffsetSent(turn_->frame[0], (turn_->frame[2] << 8 | turn_->frame[3]) - OffsetWriteRegister(0),
                            Seconds());
    });
}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined before
// the members go.
CalibrationRun::~CalibrationRun() { StopAndWait(); }

bool CalibrationRun::Start(const CalibrationPlan& plan, std::function<bool(const CalResult&)> record)
{
    return Begin([this, plan, record] { Work(plan, record); });
}

// The lambda captures copies, because the worker may still read them after the caller's arguments
// are gone. The only hook set is record, so no WriteAsked goes out for a restore.
bool CalibrationRun::StartRestore(int station, const std::array<std::optional<double>, 3>& offsets,
                                  const std::string& source, std::function<bool(const CalResult&)> record)
{
    return Begin([this, station, offsets, source, record] {
        WorkerLine line(*this);
        WorkerClock clock(*this);
        CalibrationHooks hooks;
        hooks.record = record;
        std::vector<CalResult> results = RestoreOffsets(station, offsets, source, line, clock, hooks);
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            results_ = results;
        }
        // A thread can't join itself, so the worker's last act is to post Deliver, after the
        // results are stored.
        QMetaObject::invokeMethod(this, &CalibrationRun::Deliver, Qt::QueuedConnection);
    });
}

// All state of the previous run is cleared before the thread exists. serial_ is left counting on,
// so a late hand-back for an earlier run's request can't match a new one.
bool CalibrationRun::Begin(std::function<void()> work)
{
    if (Running())
        return false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
        abandon_ = false;
        writeAnswer_.reset();
        writeAsked_ = false;
        reply_.reset();
        results_.reset();
    }
    start_ = std::chrono::steady_clock::now();
    port_ = link_.Port().CommPort();
    otherPort_ = 0;
    largeAllowed_ = false;
    worker_ = std::thread(std::move(work));
    return true;
}

void CalibrationRun::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void CalibrationRun::AnswerWrite(bool write, bool large)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // An answer counts only while AskWrite is waiting; a click before or after the question
        // changes nothing.
        if (writeAsked_) {
            writeAnswer_ = write;
            largeAllowed_ = large;
        }
    }
    wake_.notify_all();
}

std::vector<CalResult> CalibrationRun::StopAndWait()
{
    if (!Running())
        return {};
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // This thread is about to block in join and can deliver no more replies. Without abandon_,
        // a worker waiting in Transact would never wake; stop_ alone ends only Wait and AskWrite.
        abandon_ = true;
    }
    wake_.notify_all();
    worker_.join();
    turn_.reset();
    // What the worker posted and the event loop has not run yet: the run is over for its watchers.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    const std::lock_guard<std::mutex> lock(mutex_);
    return results_.value_or(std::vector<CalResult>{});
}

// ---- worker thread

void CalibrationRun::Work(CalibrationPlan plan, std::function<bool(const CalResult&)> record)
{
    WorkerLine line(*this);
    WorkerClock clock(*this);
    // An earlier run's unfinished writes: what the sensor holds now, before anything else.
    if (!plan.notes.empty()) {
        std::vector<std::pair<CalibrationPlan::Note, CalReply>> holdings;
        for (CalibrationPlan::Note& n : plan.notes) {
            const CalReply r = line.Transact(CalOffsetReadRequest(n.station, n.row));
            // The register is a signed count of hundredths: 65486 (0xFFCE) becomes -50, shown as
            // -0.50. A failed or empty read still extends the note, with the problem in place of
            // the value.
            n.text += r.ok && !r.words.empty()
                          ? ", holding " +
                                QString::number(static_cast<std::int16_t>(r.words[0]) / 100.0, 'f', 2).toStdString() +
                                " at the start"
                          : ", holding an unknown offset at the start (" + r.problem + ")";
            holdings.emplace_back(n, r);
        }
        QMetaObject::invokeMethod(
            this, [this, holdings] { emit HoldingsRead(holdings); }, Qt::QueuedConnection);
    }
    CalibrationHooks hooks;
    hooks.progress = [this](const CalProgress& p) {
        QMetaObject::invokeMethod(
            this, [this, p] { emit Progressed(p); }, Qt::QueuedConnection);
    };
    hooks.confirm = [this](const std::vector<CalPlannedWrite>& writes) { return AskWrite(writes); };
    // Stays false until AnswerWrite stores the operator's choice along with the answer itself.
    hooks.allowLarge = [this](const std::vector<CalPlannedWrite>&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return largeAllowed_;
    };
    hooks.record = std::move(record);
    std::vector<CalResult> results = RunCalibration(plan, line, clock, hooks);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_ = results;
    }
    QMetaObject::invokeMethod(this, &CalibrationRun::Deliver, Qt::QueuedConnection);
}

double CalibrationRun::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Worker side of one exchange, one at a time. The new serial makes any earlier request stale, so
// its reply is dropped. A reply that is already there is returned even if the run was abandoned
// meanwhile.
CalReply CalibrationRun::Transact(const Frame& frame)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (abandon_)
        return Failure("not sent: the window closed");
    const std::uint64_t serial = ++serial_;
    reply_.reset();
    lock.unlock();
    QMetaObject::invokeMethod(
        this, [this, serial, frame] { Submit(serial, frame); }, Qt::QueuedConnection);
    lock.lock();
    wake_.wait(lock, [this] { return reply_.has_value() || abandon_; });
    if (!reply_)
        return Failure("no verdict: the window closed");
    CalReply r = std::move(*reply_);
    reply_.reset();
    return r;
}

// True when the full time passed, false as soon as stop_ is set. The predicate also keeps the wait
// going through notifications meant for replies or answers.
bool CalibrationRun::Wait(double seconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_; });
    return !stop_;
}

bool CalibrationRun::AskWrite(const std::vector<CalPlannedWrite>& writes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_)
        return false;
    writeAnswer_.reset();
    // Set before the question is posted, so even an immediate answer is accepted.
    writeAsked_ = true;
    lock.unlock();
    QMetaObject::invokeMethod(
        this, [this, writes] { emit WriteAsked(writes); }, Qt::QueuedConnection);
    lock.lock();
    wake_.wait(lock, [this] { return writeAnswer_.has_value() || stop_; });
    writeAsked_ = false;
    // A stop overrides a yes that arrived before the worker woke.
    return writeAnswer_.value_or(false) && !stop_;
}

// ---- user-interface thread

void CalibrationRun::Deliver()
{
    // StopAndWait took the results already.
    if (!worker_.joinable())
        return;
    // Joined before Finished goes out, so Running() is already false in its slots and they can
    // start another run.
    worker_.join();
    turn_.reset();
    std::vector<CalResult> results;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        results = results_.value_or(std::vector<CalResult>{});
    }
    emit Finished(results);
}

void CalibrationRun::Submit(std::uint64_t serial, const Frame& frame)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (abandon_ || serial != serial_)
            return;
    }
    // Set before the port check, because Answer does nothing without a turn, and before the link
    // gets the request, because its signals are matched against it.
    turn_ = Turn{serial, frame};
    // Another port has another sensor at this station, perhaps one that is not in the chamber.
    if (!OnStartPort())
        return;
    link_.Submit(turn_->frame, serial);
}

bool CalibrationRun::OnStartPort()
{
    // The first other port is remembered until the next Begin. Starting on COM3, picking COM5 and
    // going back to COM3 still refuses every later request, naming COM5.
    if (otherPort_ == 0 && link_.Port().CommPort() != port_)
        otherPort_ = link_.Port().CommPort();
    if (otherPort_ == 0)
        return true;
    Answer(Failure(QStringLiteral("not sent: COM%1 was picked after the calibration began on COM%2")
                       .arg(otherPort_)
                       .arg(port_)
                       .toStdString()));
    return false;
}

void CalibrationRun::OnHandedBack(quint64 tag, const Request&, const SensorReply& reply, const QString& problem,
                                  bool sent)
{
    if (!turn_ || turn_->serial != tag)
        return;
    // A request that never went out after a port change is answered with the port message instead
    // of the link's. One that was sent keeps its own verdict.
    if (!sent && !OnStartPort())
        return;
    CalReply r;
    r.ok = reply.ok();
    r.words = reply.words;
    if (!r.ok)
        r.problem = problem.toStdString();
    Answer(r);
}

void CalibrationRun::Answer(const CalReply& reply)
{
    if (!turn_)
        return;
    const Turn turn = *turn_;
    // Cleared before the worker wakes, and the signal below is emitted without the lock, so a slot
    // may call Stop or AnswerWrite without deadlock.
    turn_.reset();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (turn.serial == serial_)
            reply_ = reply;
    }
    wake_.notify_all();
    // Values arrive in hundredths: 2350 is reported as 23.5. Failed or shorter replies and other
    // kinds of request reach the worker but give no Measured.
    if (reply.ok && reply.words.size() >= 3 && RequestForFrame(turn.frame).kind == RequestKind::MeasurementRead)
        emit Measured(turn.frame[0], Seconds(),
                      {reply.words[0] / 100.0, reply.words[1] / 100.0, reply.words[2] / 100.0});
}

}  // namespace zt
