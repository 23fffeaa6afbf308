#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "link_state.h"
#include "link_view.h"
#include "requests.h"
#include "serial_port.h"
#include "settings_text.h"

namespace zt {

class TrafficLog;

// Texts the link shows the operator.
namespace texts {
inline const QString kPortClosed = QStringLiteral("打开串口出错，请确定串口是否已被占用");
inline const QString kSelectPort = QStringLiteral("请选择端口");
inline const QString kPortInUse = QStringLiteral("所选的串行端口已被其他设备所使用!");
inline const QString kSystemInfo = QStringLiteral("系统信息");
inline const QString kSaved = QStringLiteral("串口设置保存成功");
inline const QString kSystemHint = QStringLiteral("系统提示");
inline const QString kSaveFailed = QStringLiteral("串口设置保存失败：");
}  // namespace texts

// The serial side of the window: the link state, the port, the two send
// sequences, receive processing, start-up, the port pick and save settings.
// Everything runs on the user-interface thread.
class Link : public QObject {
    Q_OBJECT
public:
    Link(std::unique_ptr<SerialPort> port, LinkView& view, QString settingsDir, QObject* parent = nullptr);
    ~Link() override;

    LinkState& State() { return state_; }
    const LinkState& State() const { return state_; }
    SerialPort& Port() { return *port_; }
    const QString& SettingsDir() const { return settingsDir_; }
    void SetTrafficLog(TrafficLog* log) { log_ = log; }
    // Used by start-up when the settings file names no port (the demo runs
    // as if "1,9600" were saved, without writing it).
    void SetFallbackSettings(const CommSettings& s) { fallback_ = s; }

    // The reads: port tested first; a closed port is told in a message box.
    void SequenceA(const Request& request);
    // The writes and the address requests: built and shown first, written
    // only if the port is open, never a message.
    void SequenceB(const Request& request);

    void FormLoad();
    void PortPick();
    void SaveSettings();
    void OpenOnComm();

public slots:
    void OnComm();

private:
    void Record(const Request& request, bool withStartOrIndex);
    void ApplyCrc(const Request& request);
    void PrepareForReply();
    void Write(const Request& request);
    void ShowCommand(const Request& request);
    QString LineSettings() const;
    bool CloseAndTakeSelectedPort();
    void OpenAndArm();

    LinkState state_;
    std::unique_ptr<SerialPort> port_;
    LinkView& view_;
    QString settingsDir_;
    TrafficLog* log_ = nullptr;
    CommSettings fallback_;
};

}  // namespace zt
