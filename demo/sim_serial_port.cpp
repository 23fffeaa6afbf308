/*
 * Acts as a serial port whose far end is a simulated sensor in the same process. Written bytes
 * wait in a time-ordered queue until their last byte would be through, then go to the sensor, and
 * its reply bytes come back through the same queue into the input buffer. A single-shot timer is
 * armed for the earliest item, so whatever changes the front of the queue has to arm it again.
 * Closing the port empties queue and buffer.
 */
#include "sim_serial_port.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace zt {

namespace {
constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;
}  // namespace

SimSerialPort::SimSerialPort(const SimOptions& options, int sensorPort, QObject* parent)
    : SerialPort(parent), sensor_(options, Clock::now()), sensorPort_(sensorPort), baud_(std::max(1, options.baud))
{
    timer_.setSingleShot(true);
    // Byte times are about a millisecond; a coarse timer would bunch a reply into one arrival.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SimSerialPort::OnTimer);
}

void SimSerialPort::SetCommPort(std::int16_t n)
{
    if (n >= kFirstPort && n <= kLastPort)
        commPort_ = n;
}

std::int16_t SimSerialPort::CommPort() const { return commPort_; }

// Text of another shape leaves the rate as it was. Nine digits at most keep the number within an
// int. The sensor takes the new rate at the next opening.
void SimSerialPort::SetSettings(const QString& settings)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(\\d{1,9})\\s*,\\s*[Nn]\\s*,\\s*8\\s*,\\s*1\\s*$"));
    const QRegularExpressionMatch match = shape.match(settings);
    if (!match.hasMatch())
        return;
    const int rate = match.captured(1).toInt();
    if (rate > 0)
        baud_ = rate;
}

bool SimSerialPort::PortOpen() const { return open_; }

void SimSerialPort::SetPortOpen(bool open)
{
    if (open == open_)
        return;
    if (!open) {
        // What was still on the line is lost with the port.
        open_ = false;
        input_.clear();
        line_.clear();
        timer_.stop();
        return;
    }
    lastOpenError_.clear();
    if (commPort_ != sensorPort_ || !plugged_) {
        lastOpenError_ = plugged_ ? QStringLiteral("no such device (the simulated sensor is on COM%1)").arg(sensorPort_)
                                  : QStringLiteral("no such device (unplugged)");
        std::fprintf(stderr, "zt55w31: cannot open COM%d: %s\n", commPort_, qPrintable(lastOpenError_));
        std::fflush(stderr);
        return;
    }
    open_ = true;
    // The simulated sensor follows whatever rate the port is opened at.
    sensor_.SetBaud(baud_);
}

// The port is closed before the event is posted, so whoever handles it finds the port shut.
// Unplugging a closed port posts nothing; the next opening fails instead.
void SimSerialPort::SetPlugged(bool plugged)
{
    plugged_ = plugged;
    if (plugged || !open_)
        return;
    SetPortOpen(false);
    events_.Post(kEvDeviceLost);
}

void SimSerialPort::ClearInput() { input_.clear(); }

// Requests still on their way are dropped, but replies already under way stay. sendFree_ returns
// to now so that the next request does not wait for the dropped ones.
void SimSerialPort::ClearOutput()
{
    line_.erase(std::remove_if(line_.begin(), line_.end(), [](const InFlight& i) { return i.toSensor; }), line_.end());
    sendFree_ = Clock::now();
    Arm();
}

void SimSerialPort::SetInputLen(int n) { inputLen_ = n > 0 ? n : 0; }

void SimSerialPort::SetInputMode(int) {}

void SimSerialPort::SetRThreshold(int n) { events_.SetThreshold(n); }

void SimSerialPort::SetSThreshold(int) {}

void SimSerialPort::Output(const QByteArray& bytes)
{
    if (!open_ || bytes.isEmpty())
        return;
    // The request reaches the sensor when its last byte is through, after any request still going out.
    const Clock::time_point start = std::max(Clock::now(), sendFree_);
    // Eight bytes at 9600 baud take about 8.3 ms; a second request written meanwhile starts only
    // after that.
    sendFree_ = start + sensor_.ByteTime() * bytes.size();
    Insert({sendFree_, bytes, true, false});
    Arm();
}

QByteArray SimSerialPort::Input()
{
    if (!open_)
        return QByteArray();
    const int n = inputLen_ > 0 ? std::min(inputLen_, int(input_.size())) : int(input_.size());
    const QByteArray taken = input_.left(n);
    input_.remove(0, n);
    return taken;
}

int SimSerialPort::CommEvent() const { return events_.Code(); }

QString SimSerialPort::LastOpenError() const { return lastOpenError_; }

void SimSerialPort::Insert(InFlight item)
{
    // upper_bound puts an item behind those with the same time, so bytes due together keep their
    // order.
    const auto later = std::upper_bound(line_.begin(), line_.end(), item.at,
                                        [](Clock::time_point t, const InFlight& i) { return t < i.at; });
    line_.insert(later, std::move(item));
}

void SimSerialPort::Arm()
{
    if (line_.empty()) {
        timer_.stop();
        return;
    }
    const auto wait = line_.front().at - Clock::now();
    // Rounded up: a timer that fires early only finds nothing due and waits again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    // An overdue item gives a wait of 0. A wait beyond a minute is cut short, and OnTimer then
    // arms again.
    timer_.start(static_cast<int>(std::clamp<long long>(ms, 0, 60'000)));
}

void SimSerialPort::OnTimer()
{
    const Clock::time_point now = Clock::now();
    bool arrived = false;
    while (!line_.empty() && line_.front().at <= now) {
        InFlight item = std::move(line_.front());
        line_.pop_front();
        if (item.toSensor) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(item.bytes.constData());
            // The sensor is given the due time, not the wake-up time, so a late timer does not
            // shift the reply. The item was moved out first because Insert changes the queue;
            // replies already due are delivered in this same loop.
            for (SensorCore::Outgoing& o : sensor_.Receive(data, std::size_t(item.bytes.size()), item.at)) {
                const QByteArray reply(reinterpret_cast<const char*>(o.bytes.data()), int(o.bytes.size()));
                Insert({o.at, reply, false, o.endsReply});
            }
        } else {
            input_ += item.bytes;
            arrived = true;
            if (item.endsReply)
                sensor_.NoteReplyWritten(item.at);
        }
    }
    Arm();
    // One notice per pass, with the whole count waiting in the buffer.
    if (arrived)
        events_.Arrived(input_.size());
}

}  // namespace zt
