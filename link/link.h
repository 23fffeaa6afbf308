#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

#include "exchange_core.h"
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

// How long a submitted request waits for its reply, and how often it is repeated.
struct SubmitTiming {
    int timeoutMs = 0;  // 0: the link's reply timeout
    int retries = -1;   // below 0: the link's retries
};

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
    // two-wire bus. The exchange core (line/exchange_core.h) holds these rules
    // for the companion too: after a timeout the line stays quiet for one more
    // timeout, or until the late reply is whole, unless the port tells late
    // replies apart (Modbus TCP); a request waits for the silent interval.
    // A request of a caller that wants it back (the calibration): it takes its turn as the
    // window's own requests do, and comes back once, through HandedBack with the caller's `tag`
    // (not 0), finished with its reply or with why it has none, in the order submitted. It is
    // not sent once another port was picked than the one it was submitted on, nor opens the
    // closed-port box.
    // The caller gives only the frame: what the window needs to await and show its reply is the
    // link's to derive (RequestForFrame), and HandedBack brings it along.
    // `timing` sets how long this request waits for its reply and how often it is repeated (a
    // search that asks many silent stations); by default the link's own.
    void Submit(const Frame& frame, quint64 tag, SubmitTiming timing = {});
    // Reopens the picked port at `baud` for the requests that follow (the finder's), without
    // saving it: the settings file keeps what 保存设置 saved. False when no port is picked or it
    // did not open (LastOpenError tells why).
    bool UseRate(int baud);
    // Whether a cycle's tick that falls due now waits for the line rather than being dropped: a
    // caller's request (a calibration reading at an interval of its own) is on the line and
    // nothing is held, so ticks would otherwise be dropped one after another.
    bool TickWaits() const { return currentTag_ != 0 && held_.empty(); }
    // The receive-event counter starts again at 1, as the cycle's start has it.
    void RestartEventCount() { state_.EventCount = 1; }
    bool LineBusy() const { return core_.Pending() || core_.Quiet() || !held_.empty(); }
    int HeldRequests() const { return static_cast<int>(held_.size()); }
    void SetReplyTimeoutMs(int ms) { replyTimeoutMs_ = ms > 0 ? ms : kDefaultReplyTimeoutMs; }
    // Why the last finished exchange gave no usable reply, as the view was told; empty when it
    // did. Set before ReplyTaken, for those that take the reply from that signal.
    const QString& LastReplyProblem() const { return lastProblem_; }
    // What the last finished exchange says of the adapter's echo (set but missing, or seen
    // though not set); empty when nothing.
    const QString& LastEchoNote() const { return lastEchoNote_; }
    int ReplyTimeoutMs() const { return replyTimeoutMs_; }
    // Attempts after the first for a request that got no reply, an incomplete one or one with a
    // bad CRC; each attempt is written, shown and logged as the first was.
    void SetRetries(int n) { retries_ = n > 0 ? n : 0; }
    int Retries() const { return retries_; }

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
    // A submitted request, finished: `problem` is empty when the reply is good; `sent` tells
    // whether it went out at all.
    void HandedBack(quint64 tag, const zt::Request& request, const zt::SensorReply& reply, const QString& problem,
                    bool sent);
    // A submitted request goes out on the line now (it waited for the line until then).
    void Sending(quint64 tag);

private:
    struct Held {
        bool sequenceB = false;
        Request request;
        quint64 tag = 0;        // Submit's; 0 for the window's own requests
        std::int16_t port = 0;  // the port it was submitted on
        SubmitTiming timing;
    };
    void Run(const Held& held);
    void HandBack(quint64 tag, const Request& request, const SensorReply& reply, const QString& problem,
                  bool sent = false);
    void RunSequenceA(const Request& request);
    void RunSequenceB(const Request& request);
    void ShowReceived(const QByteArray& bytes);
    // Does what the exchange core says next: write, wait (the timer), or finish.
    void Drive(LineTime now);
    void OnTimer();
    void WakeAt(LineTime until, LineTime now);
    void FinishExchange();
    // A port closed or taken away: the exchange underway ends without its reply, and no quiet.
    void DropExchange();
    void ReleaseLine();
    void NoteUnawaited();
    void SendHeld();
    LineRules Rules() const;
    LineTime Now() const { return clock_.nsecsElapsed() / 1000; }
    void PrepareForReply();
    void Arm(int threshold);  // the receive threshold, kept to be restored after a quiet time
    void Write(const Request& request);
    // Drops what waits in the port; the log still records that it came.
    void DropStale();
    void ShowCommand(const Request& request);
    QString LineSettings() const;
    void ClosePort();
    bool CloseAndTakeSelectedPort();
    void OpenAndArm();

    LinkState state_;
    std::unique_ptr<SerialPort> port_;
    LinkView& view_;
    QString settingsDir_;
    TrafficLog* log_ = nullptr;

    int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    SubmitTiming timing_;  // of the submitted request being written, while Run writes it
    int retries_ = kDefaultRetries;
    ExchangeCore core_;
    QElapsedTimer clock_;
    QTimer timer_;                    // the core's next deadline: the reply's, the quiet's, the silent interval's
    LineTime waitUntil_ = 0;          // that deadline
    LineTime timerDue_ = 0;           // when the timer falls due, at or before it
    std::optional<Request> current_;  // the request of the exchange underway
    quint64 currentTag_ = 0;          // its Submit tag
    bool writeDelayed_ = false;       // its write waits for the silent interval
    QByteArray shown_;                // what has come for the request, or in the quiet after it, as shown
    QString lastProblem_;
    QString lastEchoNote_;
    std::deque<Held> held_;
    bool sendHeldQueued_ = false;
    QTimer quietTimer_;             // the threshold is off until it fires
    QElapsedTimer unawaitedSince_;  // the first of the receive events counted below
    int unawaitedEvents_ = 0;
    int armed_ = 0;
    int armedBeforeQuiet_ = 0;
};

}  // namespace zt
