#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>

namespace zt {

// Codes of CommEvent. 2 is the only one that carries data; the others are
// counted by the receiver and otherwise ignored.
enum CommEventCode : int {
    kEvNone = 0,
    kEvReceive = 2,
    kEvBreak = 1001,       // a break condition on the line
    kEvFrame = 1004,       // framing error
    kEvOverrun = 1006,     // bytes lost by the driver
    kEvParity = 1009,      // parity error
    kEvDeviceLost = 1100,  // the device went away (unplugged adapter, pty closed); the port is closed
    kEvIoError = 1101,     // any other read or write error of the port
};

// The most received bytes a port holds for the program. The longest reply is 268 bytes
// with a few stray ones; a peer that streams bytes faster than they are read is held back
// (the driver's queue, TCP's window) rather than buffered without end.
constexpr int kInputBound = 4096;

// What a port dropped before the link could see it, since the last request was written: whole
// frames that answer no request of ours (Modbus TCP: another transaction id) and bytes that
// are no frame. Such a line brings the link nothing at all, so only this tells why no reply came.
struct PortDrops {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;  // of no frame
};

// The operations the program uses of a serial port. Setters that configure
// the line are used only while the port is closed; clearing buffers, input
// length/mode and thresholds are accepted whether open or closed.
// OnComm is emitted on the user-interface thread from the event loop, never
// from inside one of these calls.
class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPort() override = default;

    virtual void SetCommPort(std::int16_t n) = 0;
    virtual std::int16_t CommPort() const = 0;
    virtual void SetSettings(const QString& settings) = 0;  // "<rate>,N,8,1"
    virtual bool PortOpen() const = 0;
    virtual void SetPortOpen(bool open) = 0;
    virtual void ClearInput() = 0;   // InBufferCount = 0
    virtual void ClearOutput() = 0;  // OutBufferCount = 0
    virtual void SetInputLen(int n) = 0;
    virtual void SetInputMode(int mode) = 0;
    virtual void SetRThreshold(int n) = 0;
    virtual void SetSThreshold(int n) = 0;
    virtual void Output(const QByteArray& bytes) = 0;
    virtual QByteArray Input() = 0;
    virtual int CommEvent() const = 0;
    // Why the last open failed ("" when it did not); for the operator's terminal.
    virtual QString LastOpenError() const = 0;
    // Why the port was lost at the last kEvDeviceLost, "" when the port tells nothing more.
    virtual QString LostReason() const { return QString(); }
    // Whether bytes take their time on a line at the baud rate. A network port sends a
    // request at once, whatever the baud rate, so no line time may be waited for.
    virtual bool LineTimed() const { return true; }
    // Whether the port itself keeps only the replies to its last request (Modbus TCP's
    // transaction id), so that a late reply cannot pass for the next one.
    virtual bool TellsLateReplies() const { return false; }
    // Whether the adapter hands back every byte it sends before the reply (a pin's ",echo").
    virtual bool AdapterEchoes() const { return false; }
    virtual PortDrops DroppedSinceRequest() const { return {}; }
    // A calibration begins (true) or ends. A real port has nothing to do; the demo's simulated
    // sensor holds its slowly wandering readings still meanwhile, as a chamber holds its
    // conditions, so that a calibration in the demo can settle.
    virtual void CalibrationUnderWay(bool) {}

signals:
    void OnComm();
};

}  // namespace zt
