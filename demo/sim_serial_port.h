#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <deque>

#include "sensor_core.h"
#include "port_events.h"
#include "serial_port.h"

namespace zt {

// The simulated sensor behind the program's own serial-port interface, inside
// the process: no pseudo-terminal, no thread, the same on every platform. The
// sensor hangs on one port number; opening any other fails as a missing device.
//
// Timing as on a real line at the rate of the last SetSettings before the open:
// a request reaches the sensor when its last byte is through (10 bits a byte),
// the reply starts after the sensor's turnaround and arrives byte by byte.
// Events as QtSerialPort raises them: kEvReceive when bytes arrive and at least
// the threshold (above 0) wait, always from the event loop, never inside a call.
class SimSerialPort : public SerialPort {
    Q_OBJECT
public:
    using Clock = SensorCore::Clock;

    SimSerialPort(const SimOptions& options, int sensorPort, QObject* parent = nullptr);

    void SetCommPort(std::int16_t n) override;  // 1..16; others keep the number in effect
    std::int16_t CommPort() const override;
    void SetSettings(const QString& settings) override;  // "<rate>,N,8,1"; others ignored
    bool PortOpen() const override;
    void SetPortOpen(bool open) override;
    void ClearInput() override;
    void ClearOutput() override;
    void SetInputLen(int n) override;
    void SetInputMode(int mode) override;
    void SetRThreshold(int n) override;
    void SetSThreshold(int n) override;
    void Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    int CommEvent() const override;
    QString LastOpenError() const override;
    void CalibrationUnderWay(bool underWay) override { sensor_.Hold(underWay, Clock::now()); }

    int SensorPort() const { return sensorPort_; }
    SensorCore& Sensor() { return sensor_; }
    const SensorCore& Sensor() const { return sensor_; }
    // Bytes waiting to be read.
    int InBufferCount() const { return int(input_.size()); }
    // The adapter pulled out (false) and put back: an open port is lost as an unplugged
    // adapter's is (kEvDeviceLost once, from the event loop), and opens fail meanwhile.
    void SetPlugged(bool plugged);

private:
    // Bytes on their way: to the sensor (a request) or back to the port (a reply).
    struct InFlight {
        Clock::time_point at;
        QByteArray bytes;
        bool toSensor = false;
        bool endsReply = false;
    };
    void Insert(InFlight item);  // keeps line_ in time order
    void Arm();
    void OnTimer();

    SensorCore sensor_;
    const int sensorPort_;
    std::int16_t commPort_ = 1;
    int baud_ = 9600;
    bool open_ = false;
    bool plugged_ = true;
    int inputLen_ = 0;
    QString lastOpenError_;
    QByteArray input_;
    std::deque<InFlight> line_;     // in time order
    Clock::time_point sendFree_{};  // when our last request byte is off the line
    QTimer timer_;
    PortEvents events_{*this, [this] { return input_.size(); }, [this] { return open_; }};
};

}  // namespace zt
