/*
 * Turns byte arrivals and posted codes into the port's OnComm signal. An arrival outside the
 * port's own calls is delivered at once; one inside them leaves a single queued check, which runs
 * from the event loop. Each path ends in Deliver, which stores the code before emitting, so a
 * handler can read it through Code().
 */
#include "port_events.h"

#include "serial_port.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace zt {

PortEvents::PortEvents(SerialPort& port, Waiting waiting, Open open)
    : port_(port), waiting_(std::move(waiting)), open_(std::move(open))
{
}

bool PortEvents::Arrived(qsizetype waiting)
{
    if (!Reached(waiting))
        return false;
    if (callDepth_ == 0) {
        Deliver(kEvReceive);
        return true;
    }
    QueueCheck();
    return false;
}

void PortEvents::QueueCheck()
{
    if (checkQueued_)
        return;
    checkQueued_ = true;
    QMetaObject::invokeMethod(
        &port_,
        [this] {
            // Cleared before the handler runs, so bytes it leaves waiting can queue another check.
            checkQueued_ = false;
            if (!open_())
                return;
            // A handler may delete the port.
            const QPointer<SerialPort> alive(&port_);
            // Counted afresh, as bytes may have been read since queuing: with threshold 5 and 3
            // left, nothing is raised.
            if (Reached(waiting_()))
                Deliver(kEvReceive);
            if (alive && afterCheck_)
                afterCheck_();
        },
        Qt::QueuedConnection);
}

void PortEvents::Post(int code, bool once)
{
    if (once) {
        if (std::find(pendingOnce_.begin(), pendingOnce_.end(), code) != pendingOnce_.end())
            return;
        pendingOnce_.push_back(code);
    }
    QMetaObject::invokeMethod(
        &port_,
        [this, code, once] {
            // Removed before Deliver, so a handler that posts the same code again gets a new
            // event.
            if (once)
                pendingOnce_.erase(std::remove(pendingOnce_.begin(), pendingOnce_.end(), code), pendingOnce_.end());
            Deliver(code);
        },
        Qt::QueuedConnection);
}

void PortEvents::Deliver(int code)
{
    code_ = code;
    emit port_.OnComm();
}

}  // namespace zt
