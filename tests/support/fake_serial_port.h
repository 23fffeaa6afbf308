#pragma once

#include "port_events.h"
#include "serial_port.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace zt {

// A SerialPort for tests: records every call, lets the test play the line.
//
// Calls are recorded in order as text:
//   "CommPort=3"  "Settings=9600,N,8,1"  "Open"  "Close"  "ClearInput"  "ClearOutput"
//   "InputLen=0"  "InputMode=1"  "RThreshold=11"  "SThreshold=0"
//   "Output=01 03 00 00 00 03 05 CB"  "Input=01 03 06 ..." (the bytes returned; "Input=" if none)
// Reads of state (PortOpen, CommPort, CommEvent, LastOpenError) are recorded as
// "PortOpen?" etc. only after RecordReads(true), so that most tests see just the actions.
//
// Like the real port: an open can fail (SetOpenFails), a closed port refuses writes and
// receives nothing, a read drains the buffer, and closing drops what was waiting.
// Like the real port, no call of the SerialPort interface ever raises OnComm itself; only the
// Simulate* calls of the test do, delivered as SetDelivery() says.
// demo/sim_serial_port.h overrides the same interface but is the sensor itself (timing, answers)
// for --demo; this one answers nothing and records everything, so the two stay apart.
class FakeSerialPort : public SerialPort {
    Q_OBJECT
public:
    enum class Delivery {
        kImmediate,  // OnComm is emitted inside the Simulate* call (the default)
        kManual,     // events wait until DeliverEvents()
        kQueued,     // posted to the event loop, as the real port does
    };

    explicit FakeSerialPort(QObject* parent = nullptr);

    // SerialPort
    void SetCommPort(std::int16_t n) override;  // 1..16 taken, others keep the number
    std::int16_t CommPort() const override;
    void SetSettings(const QString& settings) override;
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

    // Bytes arrive from the line: appended to the input buffer (dropped while closed); a
    // receive event is raised when the threshold is above 0 and reached.
    void SimulateReceivedData(const QByteArray& bytes);
    // Bytes that arrive while the next Input() runs, after it took what was waiting: the rest of
    // a reply coming in as the receive handler reads its start. Like the real port, they raise
    // the receive event from the event loop once the threshold is met.
    void SimulateArrivingDuringNextRead(const QByteArray& bytes) { arriving_ = bytes; }
    // Raises an event of any code. kEvDeviceLost also closes the port, as the real one does.
    void SimulateEvent(int code);
    // The next opens fail with `reason` (true) or succeed (false).
    void SetOpenFails(bool fails, const QString& reason = QStringLiteral("busy"));

    void SetDelivery(Delivery delivery) { delivery_ = delivery; }
    // Emits the events held back under Delivery::kManual, in order; returns how many.
    int DeliverEvents();
    int PendingEvents() const { return int(pending_.size()); }

    void RecordReads(bool on) { recordReads_ = on; }
    QStringList Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    // Every frame that went out on an open port, in order.
    QList<QByteArray> WrittenData() const { return written_; }
    void ClearWrittenData() { written_.clear(); }

    QString Settings() const { return settings_; }
    int RThreshold() const { return events_.Threshold(); }
    int InputLen() const { return inputLen_; }
    int InputMode() const { return inputMode_; }
    int SThreshold() const { return sThreshold_; }
    // Bytes waiting in the input buffer (the InBufferCount of the line).
    int InBufferCount() const { return int(input_.size()); }
    int OpenCount() const { return openCount_; }

private:
    void Raise(int code);
    void Record(const QString& call) const;

    mutable QStringList calls_;
    QList<QByteArray> written_;
    QByteArray input_;
    QByteArray arriving_;
    QList<int> pending_;
    Delivery delivery_ = Delivery::kImmediate;
    bool recordReads_ = false;
    bool open_ = false;
    bool openFails_ = false;
    QString openFailReason_;
    QString lastOpenError_;
    QString settings_;
    std::int16_t commPort_ = 1;
    int sThreshold_ = 0;
    int inputLen_ = 0;
    int inputMode_ = 0;
    int openCount_ = 0;
    PortEvents events_{*this, [this] { return input_.size(); }, [this] { return open_; }};
};

}  // namespace zt
