#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calibration.h"
#include "reply_check.h"
#include "requests.h"

namespace zt {

class Link;

// A calibration from the window: the one procedure (calibration.h, blocking) on a worker
// thread, while the window's cycle and trend go on. Each of its requests is handed to the
// user-interface thread and submitted to the window's link, which runs it in its turn like
// any other request (requests already held go first) and hands it back with its verdict, so the window's boxes, the
// trend and the traffic log see it as they see a click. Waits end early at Stop; the write waits for the operator's
// answer.
class CalibrationRun : public QObject {
    Q_OBJECT
public:
    explicit CalibrationRun(Link& link, QObject* parent = nullptr);
    // A run still going is stopped and waited for; its results are lost (StopAndWait keeps them).
    ~CalibrationRun() override;

    // False while a run is going. `record` (on the worker thread) keeps each line as it happens.
    bool Start(const CalibrationPlan& plan, std::function<bool(const CalResult&)> record = {});
    // Puts a station's offsets back (RestoreOffsets) on the same worker; Finished brings the results.
    bool StartRestore(int station, const std::array<std::optional<double>, 3>& offsets, const std::string& source,
                      std::function<bool(const CalResult&)> record);
    bool Running() const { return worker_.joinable(); }
    // Ends the run at its next wait and declines a pending write; an exchange under way ends
    // as the link ends it.
    void Stop();
    // The answer to WriteAsked; `large` also makes the corrections beyond the plan's limit.
    void AnswerWrite(bool write, bool large = false);
    // For a window that closes: stops the run without the event loop (every exchange still to
    // come fails at once) and returns its results; empty when none was going.
    std::vector<CalResult> StopAndWait();

signals:
    // Every measurement the run took, seconds since its start.
    void Measured(int station, double seconds, const std::array<double, 3>& values);
    void Progressed(const CalProgress& progress);
    // As-found taken and offsets computed; nothing is written until AnswerWrite(true).
    void WriteAsked(const std::vector<CalPlannedWrite>& writes);
    void Finished(const std::vector<CalResult>& results);
    // What each station and quantity the plan has a note for (an earlier run's unfinished write)
    // holds, read before anything else: the offset, or empty with the reply's problem.
    void HoldingsRead(const std::vector<std::pair<CalibrationPlan::Note, CalReply>>& holdings);
    // An offset write went on the line, seconds since the start (the clock of Measured).
    void OffsetSent(int station, int row, double seconds);

private:
    class WorkerLine;
    class WorkerClock;

    // Worker side.
    bool Begin(std::function<void()> work);
    void Work(CalibrationPlan plan, std::function<bool(const CalResult&)> record);
    CalReply Transact(const Frame& frame);
    bool Wait(double seconds);
    bool AskWrite(const std::vector<CalPlannedWrite>& writes);
    double Seconds() const;

    // User-interface side.
    void Submit(std::uint64_t serial, const Frame& frame);
    // False, with the turn answered, once another port was picked than the run began on.
    bool OnStartPort();
    void OnHandedBack(quint64 tag, const Request& request, const SensorReply& reply, const QString& problem, bool sent);
    void Answer(const CalReply& reply);
    void Deliver();

    Link& link_;
    int port_ = 0;       // the port number the run started on
    int otherPort_ = 0;  // the first other port seen since; the run sends nothing more
    std::thread worker_;
    std::chrono::steady_clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    bool stop_ = false;
    bool abandon_ = false;  // nothing reaches the line any more
    std::optional<bool> writeAnswer_;
    bool largeAllowed_ = false;
    bool writeAsked_ = false;
    std::uint64_t serial_ = 0;
    std::optional<CalReply> reply_;
    std::optional<std::vector<CalResult>> results_;

    // The request whose turn it is; user-interface thread only.
    struct Turn {
        std::uint64_t serial = 0;
        Frame frame{};
    };
    std::optional<Turn> turn_;
};

}  // namespace zt
