#pragma once

#include "qt_serial_port.h"
#include "serial_port.h"
#include "tcp_port.h"

namespace zt {

class PortMap;

// The window's port: each open takes the serial adapter or the network one, by what the
// port map names for the port number (a device, or a tcp:// or modbus-tcp:// endpoint).
// Settings go to both, so either is ready when picked; everything else goes to the one
// opened last.
class PortSwitch : public SerialPort {
    Q_OBJECT
public:
    // `ports` must outlive the switch.
    explicit PortSwitch(const PortMap& ports, QObject* parent = nullptr);

    void SetCommPort(std::int16_t n) override;
    std::int16_t CommPort() const override { return active_->CommPort(); }
    void SetSettings(const QString& settings) override;
    bool PortOpen() const override { return active_->PortOpen(); }
    void SetPortOpen(bool open) override;
    void ClearInput() override { active_->ClearInput(); }
    void ClearOutput() override { active_->ClearOutput(); }
    void SetInputLen(int n) override;
    void SetInputMode(int mode) override;
    void SetRThreshold(int n) override;
    void SetSThreshold(int n) override;
    void Output(const QByteArray& bytes) override { active_->Output(bytes); }
    QByteArray Input() override { return active_->Input(); }
    int CommEvent() const override { return active_->CommEvent(); }
    QString LastOpenError() const override { return active_->LastOpenError(); }
    QString LostReason() const override { return active_->LostReason(); }
    bool LineTimed() const override { return active_->LineTimed(); }
    bool TellsLateReplies() const override { return active_->TellsLateReplies(); }
    bool AdapterEchoes() const override;
    PortDrops DroppedSinceRequest() const override { return active_->DroppedSinceRequest(); }

private:
    const PortMap& ports_;
    QtSerialPort serial_;
    TcpPort net_;
    SerialPort* active_ = &serial_;
};

}  // namespace zt
