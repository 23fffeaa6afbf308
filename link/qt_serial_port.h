#pragma once

#include "port_events.h"
#include "serial_port.h"

#include <QSerialPort>

#include <functional>
#include <memory>

namespace zt {

class PortMap;

// Why an open failed, in the operator's words ("busy", "no such device", ...), with Qt's own
// text in brackets when it says more; the window and the companion word it alike.
QString OpenFailure(QSerialPort::SerialPortError error, const QString& detail);

// Sets `port` to `device` at `baud`, 8 data bits, no parity, 1 stop bit, no flow control, as
// the window and the companion open every line. A path is opened through its final target, so
// the lock file is the same for a by-id link and its tty: two programs reaching one adapter by
// different names still exclude each other.
void PrepareLine(QSerialPort& port, const QString& device, qint32 baud);

// SerialPort on QSerialPort, always 8 data bits, no parity, 1 stop bit, no flow control.
//
// Events (OnComm, with CommEvent() telling which):
//  - kEvReceive: on arrival of bytes, when the threshold is above 0 and at least that many
//    bytes wait. The check runs only when bytes arrive, so a threshold set while bytes wait
//    raises nothing until more come, and a handler that leaves bytes waiting gets the next
//    event only with new bytes.
//    On Linux the driver itself holds the bytes until the threshold can be reached (VMIN on
//    the descriptor), so a reply wakes the program once, not once per byte. Bytes count as
//    arrived when they leave the driver: a threshold lowered while the driver holds bytes
//    takes them in at once and may raise the event. Input() and ClearInput() reach the
//    bytes the driver holds as well as those already taken in. While the threshold is 0 the
//    port takes nothing in from the driver (on Linux) once the first bytes have come, so a device
//    that streams costs nothing.
//  - kEvDeviceLost: the device went away (read or resource error); the port is closed before
//    the event is delivered, once, and can be opened again when the device is back.
//  - kEvIoError: any other error of an open port (write error, ...); errors that repeat
//    before the event is delivered raise it once.
// At most kInputBound received bytes are held: a babbling device's oldest bytes are dropped
// at each read, so it costs no memory.
// Errors of a failed open raise no event; LastOpenError() tells why, and the reason is also
// printed once on stderr for the operator.
// Every event comes from the event loop: events raised while one of the calls below runs are
// queued, never emitted inside it.
class QtSerialPort : public SerialPort {
    Q_OBJECT
public:
    using DeviceLookup = std::function<QString(int)>;

    // `ports` must outlive the adapter; it is asked at each open, so a Refresh() in between
    // is seen by the next open.
    explicit QtSerialPort(const PortMap& ports, QObject* parent = nullptr);
    explicit QtSerialPort(DeviceLookup deviceForPort, QObject* parent = nullptr);
    ~QtSerialPort() override;

    void SetCommPort(std::int16_t n) override;  // 1..16; others keep the number in effect
    std::int16_t CommPort() const override;
    void SetSettings(const QString& settings) override;  // "<rate>,N,8,1"; others ignored
    bool PortOpen() const override;
    void SetPortOpen(bool open) override;
    void ClearInput() override;
    void ClearOutput() override;
    void SetInputLen(int n) override;      // 0: Input() returns all; n > 0: at most n bytes
    void SetInputMode(int mode) override;  // bytes only; kept for the interface
    void SetRThreshold(int n) override;
    void SetSThreshold(int n) override;  // no transmit events are raised
    void Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    int CommEvent() const override;
    QString LastOpenError() const override;

    // The baud rate the next open uses.
    qint32 BaudRate() const { return baud_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct DriverThreshold;

    void Open();
    void Close();
    void FailOpen(const QString& reason);
    void OnReadyRead();
    void OnError(QSerialPort::SerialPortError error);
    void ArmDriverThreshold();
    void UpdateDriverThreshold();
    void TakeHeldBytes(QByteArray& bytes);
    void SetJustDrained(bool drained);
    void RestNotifier(bool rest);

    DeviceLookup deviceForPort_;
    QSerialPort port_;
    std::int16_t commPort_ = 1;
    qint32 baud_ = 9600;
    int inputLen_ = 0;
    QString lastOpenError_;
    bool opening_ = false;  // errors while opening are the open's failure, not events
    bool closing_ = false;  // errors while closing a lost device add nothing
    std::unique_ptr<DriverThreshold> driver_;  // null where the driver cannot hold bytes for us
    PortEvents events_{*this, [this] { return qsizetype(port_.bytesAvailable()); }, [this] { return port_.isOpen(); }};
};

}  // namespace zt
