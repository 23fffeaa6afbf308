#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

#include "link_state.h"
#include "link_view.h"
#include "reply_check.h"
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
// Before a dump that shows only the last bytes that came: how many were left out.
inline QString DroppedBytes(qint64 n) { return QStringLiteral("[已丢弃 %1 字节]").arg(n); }
}  // namespace texts

// How long a reply may take after the request's last byte is on the line before
// the line is given up on. Sensors on RS-485 take 20 to 100 ms to answer, a USB
// adapter holds received bytes up to its latency timer (16 ms on FTDI chips), and
// a 7-register reply takes 40 ms on the line at 4800 baud; a second covers all of
// it with room to spare, as mbpoll's and Modbus Poll's default does, and still
// tries a silent sensor again every second.
constexpr int kDefaultReplyTimeoutMs = 1000;

// The receive box shows at most the last this many bytes of what came: the longest reply
// (268 bytes) with stray bytes around it. A device or peer that streams without end would
// otherwise make the box lay out megabytes of text at every event and freeze the window.
constexpr int kShownBytes = 512;

// Bytes that no request awaits are shown, but a peer that streams them must not keep the
// window busy: after this many receive events of them within kUnawaitedQuietMs the receive
// threshold is off for that long, so the port takes nothing in (the driver's queue and TCP's
// window hold the bytes back) and the event loop sleeps.
constexpr int kUnawaitedBurst = 5;
constexpr int kUnawaitedQuietMs = 200;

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
    // One transaction at a time: until the reply to the last request is whole
    // (its length known from its function code and byte count) or the reply
    // timeout has passed, both sequences hold their request back and run, in
    // order, once the line is free. A reply is then judged against the request
    // that asked for it, and a request never collides with a reply on a
    // two-wire bus. After a timeout the line stays quiet for one more timeout,
    // or until the late reply is whole.
    bool LineBusy() const { return pending_ || late_ || !held_.empty(); }
    int HeldRequests() const { return static_cast<int>(held_.size()); }
    void SetReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms > 0 ? ms : kDefaultReplyTimeoutMs; }
    // Why the last finished exchange gave no usable reply, as the view was told; empty when it
    // did. Set before ReplyTaken, for those that take the reply from that signal.
    const QString& LastReplyProblem() const { return lastProblem_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }

    void FormLoad();
    void PortPick();
    void SaveSettings();
    void OpenOnComm();

public slots:
    void OnComm();

signals:
    // Every finished exchange, once the view has shown it: the reply judged
    // against its request (refused, or none within the timeout, included). The
    // window's history takes its measurements from it.
    void ReplyTaken(const Request& request, const SensorReply& reply);

private:
    struct Held {
        bool sequenceB = false;
        Request request;
    };
    void RunSequenceA(const Request& request);
    void RunSequenceB(const Request& request);
    void AwaitReply(const Request& request);
    void ShowReceived(const QByteArray& bytes);
    void TakeReplyBytes(const QByteArray& bytes);
    void ReplyTimedOut();
    // Judges what has come for the pending request, once per arrival; the exchange
    // finishes on that same verdict.
    SensorReply JudgePending() const;
    void FinishExchange(bool timedOut, const SensorReply& reply);
    void ReleaseLine();
    void NoteUnawaited();
    void SendHeld();
    void ApplyCrc(const Request& request);
    void PrepareForReply();
    void Arm(int threshold);  // the receive threshold, kept to be restored after a quiet time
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

    int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    QTimer replyTimer_;
    std::optional<Request> pending_;  // the request whose reply is awaited
    std::optional<Request> late_;     // timed out; its reply may still come
    QTimer lateTimer_;
    QByteArray reply_;  // what has come for the request so far
    QString lastProblem_;
    std::deque<Held> held_;
    bool sendHeldQueued_ = false;
    QTimer quietTimer_;             // the threshold is off until it fires
    QElapsedTimer unawaitedSince_;  // the first of the receive events counted below
    int unawaitedEvents_ = 0;
    int armed_ = 0;
    int armedBeforeQuiet_ = 0;
};

}  // namespace zt
