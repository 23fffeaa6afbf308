/*
 * Plays the serial line for tests: calls of the interface are logged as text, and the test
 * supplies the received bytes and events itself. Received bytes gather in input_, which Input()
 * drains and which closing or ClearInput() empties. The Simulate* calls for data and events end in
 * Raise(), which delivers the code at once, holds it in pending_ or posts it, as the delivery mode
 * says. Bytes set to arrive during a read bypass Raise() and are checked through events_ instead.
 */
#include "fake_serial_port.h"

namespace zt {

namespace {

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

}  // namespace

FakeSerialPort::FakeSerialPort(QObject* parent) : SerialPort(parent) {}

// Const, with calls_ mutable, so that the const getters can log too.
void FakeSerialPort::Record(const QString& call) const { calls_ << call; }

void FakeSerialPort::SetCommPort(std::int16_t n)
{
    Record(QStringLiteral("CommPort=%1").arg(n));
    // A refused number is still logged: 17 after 3 records "CommPort=17" and leaves 3 in effect.
    if (n >= 1 && n <= 16)
        commPort_ = n;
}

std::int16_t FakeSerialPort::CommPort() const
{
    if (recordReads_)
        Record(QStringLiteral("CommPort?"));
    return commPort_;
}

void FakeSerialPort::SetSettings(const QString& settings)
{
    Record(QStringLiteral("Settings=%1").arg(settings));
    settings_ = settings;
}

bool FakeSerialPort::PortOpen() const
{
    if (recordReads_)
        Record(QStringLiteral("PortOpen?"));
    return open_;
}

void FakeSerialPort::SetPortOpen(bool open)
{
    Record(open ? QStringLiteral("Open") : QStringLiteral("Close"));
    if (!open) {
        open_ = false;
        input_.clear();
        return;
    }
    // Opening an open port keeps its buffer and is not counted, even when opens are set to fail.
    if (open_)
        return;
    if (openFails_) {
        lastOpenError_ = openFailReason_;
        return;
    }
    lastOpenError_.clear();
    open_ = true;
    ++openCount_;
}

void FakeSerialPort::ClearInput()
{
    Record(QStringLiteral("ClearInput"));
    input_.clear();
}

void FakeSerialPort::ClearOutput() { Record(QStringLiteral("ClearOutput")); }

void FakeSerialPort::SetInputLen(int n)
{
    Record(QStringLiteral("InputLen=%1").arg(n));
    inputLen_ = n;
}

void FakeSerialPort::SetInputMode(int mode)
{
    Record(QStringLiteral("InputMode=%1").arg(mode));
    inputMode_ = mode;
}

void FakeSerialPort::SetRThreshold(int n)
{
    Record(QStringLiteral("RThreshold=%1").arg(n));
    events_.SetThreshold(n);
}

void FakeSerialPort::SetSThreshold(int n)
{
    Record(QStringLiteral("SThreshold=%1").arg(n));
    sThreshold_ = n;
}

void FakeSerialPort::Output(const QByteArray& bytes)
{
    Record(QStringLiteral("Output=%1").arg(Hex(bytes)));
    if (open_)
        written_ << bytes;
}

QByteArray FakeSerialPort::Input()
{
    QByteArray bytes;
    // With 11 bytes waiting, a length of 3 returns 3 and leaves 8; zero or less takes them all.
    if (inputLen_ > 0) {
        bytes = input_.left(inputLen_);
        input_.remove(0, bytes.size());
    } else {
        bytes.swap(input_);
    }
    Record(QStringLiteral("Input=%1").arg(Hex(bytes)));
    // Added after the read took its bytes, so this call does not return them. While the port is
    // closed they stay held for a later read.
    if (!arriving_.isEmpty() && open_) {
        input_ += arriving_;
        arriving_.clear();
        events_.QueueCheck();
    }
    return bytes;
}

int FakeSerialPort::CommEvent() const
{
    if (recordReads_)
        Record(QStringLiteral("CommEvent?"));
    return events_.Code();
}

QString FakeSerialPort::LastOpenError() const
{
    if (recordReads_)
        Record(QStringLiteral("LastOpenError?"));
    return lastOpenError_;
}

void FakeSerialPort::SimulateReceivedData(const QByteArray& bytes)
{
    if (!open_)
        return;
    input_ += bytes;
    // The whole buffer counts, not just the new bytes: at threshold 11, 6 bytes and then 5 raise
    // one event, on the second call.
    if (events_.Reached(input_.size()))
        Raise(kEvReceive);
}

void FakeSerialPort::SimulateEvent(int code)
{
    // The state changes before the event goes out, so a handler already finds the port closed and
    // empty.
    if (code == kEvDeviceLost) {
        open_ = false;
        input_.clear();
    }
    Raise(code);
}

void FakeSerialPort::SetOpenFails(bool fails, const QString& reason)
{
    openFails_ = fails;
    openFailReason_ = reason;
}

int FakeSerialPort::DeliverEvents()
{
    int delivered = 0;
    // Each code leaves the list before its delivery, so one that a handler adds meanwhile is
    // delivered and counted in this same call.
    while (!pending_.isEmpty()) {
        events_.Deliver(pending_.takeFirst());
        ++delivered;
    }
    return delivered;
}

void FakeSerialPort::Raise(int code)
{
    switch (delivery_) {
    case Delivery::kImmediate:
        events_.Deliver(code);
        break;
    case Delivery::kManual:
        pending_ << code;
        break;
    case Delivery::kQueued:
        events_.Post(code);
        break;
    }
}

}  // namespace zt
