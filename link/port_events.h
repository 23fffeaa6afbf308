#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <vector>

namespace zt {

class SerialPort;

// How every port raises its events, written once for all of them: the receive threshold, the
// receive event once at least that many bytes wait (threshold above 0), and no event ever
// emitted inside one of the port's own calls; one that falls due there is checked again from
// the event loop. A port tells it when bytes arrive and, through `waiting`, how many wait now
// (taking in what has arrived meanwhile where it holds bytes apart).
class PortEvents {
public:
    using Waiting = std::function<qsizetype()>;
    using Open = std::function<bool()>;

    PortEvents(SerialPort& port, Waiting waiting, Open open);

    // Marks a call of the port's interface running.
    struct CallScope {
        explicit CallScope(PortEvents& e) : events(e) { ++events.callDepth_; }
        ~CallScope() { --events.callDepth_; }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        PortEvents& events;
    };

    void SetThreshold(int n) { threshold_ = n > 0 ? n : 0; }
    int Threshold() const { return threshold_; }
    bool Reached(qsizetype waiting) const { return threshold_ > 0 && waiting >= threshold_; }
    bool InCall() const { return callDepth_ > 0; }
    int Code() const { return code_; }

    // Bytes arrived and `waiting` wait: the receive event now, or from the event loop when
    // they came inside one of the port's calls. Returns whether it was emitted now.
    bool Arrived(qsizetype waiting);
    // Checks the threshold again from the event loop (bytes left waiting that raise no
    // arrival of their own); `after` runs once that check is done, delivered or not.
    void QueueCheck();
    void SetAfterCheck(std::function<void()> after) { afterCheck_ = std::move(after); }
    // Emits `code` from the event loop; `once` folds it into one of the same still to come
    // (an error that repeats on every turn of the loop is one event for the operator).
    void Post(int code, bool once = false);
    // Emits `code` now.
    void Deliver(int code);
    // A port just opened: a check queued for the port before starts no second one.
    void Reset() { checkQueued_ = false; }

private:
    SerialPort& port_;
    Waiting waiting_;
    Open open_;
    std::function<void()> afterCheck_;
    int threshold_ = 0;
    int callDepth_ = 0;
    int code_ = 0;
    bool checkQueued_ = false;
    std::vector<int> pendingOnce_;  // posted with `once`, not yet delivered
};

}  // namespace zt
