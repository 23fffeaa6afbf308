#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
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

// Allowance for the reply to a request, counted from the moment the request is
// written: the 8 request bytes and `replyBytes` on the wire at `baud` (10 bits
// a byte), plus the sensor's turnaround. 35 ms for a measurement at 9600 baud.
constexpr int kTurnaroundAllowanceMs = 15;
int ReplyAllowanceMs(int replyBytes, int baud);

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

    // The reads: port tested first; a closed port is told in a message box.
    void SequenceA(const Request& request);
    // The writes and the address requests: built and shown first, written
    // only if the port is open, never a message.
    void SequenceB(const Request& request);
    // One transaction at a time: while the reply to the last request may
    // still be on its way (until its receive event, or until its allowance
    // has passed), both sequences hold their request back and run, in order,
    // once the line is free. A reply is then never read as another kind, and
    // a request never collides with a reply on a two-wire bus.
    bool LineBusy() const { return awaiting_ || !held_.empty(); }

    void FormLoad();
    void PortPick();
    void SaveSettings();
    void OpenOnComm();

public slots:
    void OnComm();

signals:
    // Every receive event's decoded updates, after they have been applied;
    // the window's history takes its measurements from them.
    void Decoded(const std::vector<DisplayUpdate>& updates);

private:
    struct Held {
        bool sequenceB = false;
        Request request;
    };
    void RunSequenceA(const Request& request);
    void RunSequenceB(const Request& request);
    void AwaitReply(const Request& request);
    void ReplyDone();
    void SendHeld();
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

    QTimer allowance_;
    bool awaiting_ = false;
    int awaitedBytes_ = 0;
    int receivedBytes_ = 0;
    std::deque<Held> held_;
    bool sendHeldQueued_ = false;
};

}  // namespace zt
