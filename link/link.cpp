#include "link.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hex_text.h"
#include "settings_file.h"
#include "traffic_log.h"

namespace zt {

namespace {
QByteArray FrameBytes(const Request& r)
{
    return QByteArray(reinterpret_cast<const char*>(r.frame.data()), static_cast<int>(r.frame.size()));
}

constexpr int kBitsPerByte = 10;  // start, 8 data, stop
constexpr int kRequestBytes = 8;

double ByteTimeMs(int baud) { return kBitsPerByte * 1000.0 / (baud > 0 ? baud : 9600); }

// The receive threshold a request arms: its own, which never waits past the reply the reader
// awaits (a write's echo is 8 bytes, armed at 6).
int ReceiveThreshold(const Request& r)
{
    const std::optional<std::size_t> awaited = AwaitedReplyLength(r.frame.data());
    return awaited ? std::min<int>(r.threshold, int(*awaited)) : r.threshold;
}
}  // namespace

Link::Link(std::unique_ptr<SerialPort> port, LinkView& view, QString settingsDir, QObject* parent)
    : QObject(parent), port_(std::move(port)), view_(view), settingsDir_(std::move(settingsDir))
{
    connect(port_.get(), &SerialPort::OnComm, this, &Link::OnComm);
    replyTimer_.setSingleShot(true);
    connect(&replyTimer_, &QTimer::timeout, this, &Link::ReplyTimedOut);
    lateTimer_.setSingleShot(true);
    connect(&lateTimer_, &QTimer::timeout, this, &Link::ReleaseLine);
    quietTimer_.setSingleShot(true);
    connect(&quietTimer_, &QTimer::timeout, this, [this] {
        // A request sent meanwhile armed its own threshold.
        if (!pending_ && !late_ && port_->PortOpen())
            Arm(std::max(1, armedBeforeQuiet_));
    });
}

Link::~Link() = default;

void Link::ApplyCrc(const Request& r)
{
    state_.HiByte = r.crc.HiByte;
    state_.LoByte = r.crc.LoByte;
}

void Link::ShowCommand(const Request& r)
{
    state_.CmdText = RequestHexText(r.frame.data(), r.frame.size());
    view_.SetCommandText(QString::fromStdString(state_.CmdText));
}

void Link::PrepareForReply()
{
    // Stale bytes must neither count toward the new threshold nor show in the
    // next dump, and no event may fire while the request is prepared. The log
    // still records them: they did arrive.
    if (log_) {
        const QByteArray stale = port_->Input();
        if (!stale.isEmpty())
            log_->Dropped(stale);
    }
    port_->ClearInput();
    port_->SetInputLen(0);
    port_->SetInputMode(1);
    Arm(0);
}

void Link::Arm(int threshold)
{
    armed_ = threshold;
    port_->SetRThreshold(threshold);
}

void Link::Write(const Request& r)
{
    const QByteArray bytes = FrameBytes(r);
    port_->Output(bytes);
    if (log_)
        log_->Sent(bytes);
    AwaitReply(r);
}

void Link::AwaitReply(const Request& r)
{
    pending_ = r;
    reply_.clear();
    // The timeout counts from the request's last byte on the line.
    const int requestMs =
        port_->LineTimed() ? static_cast<int>(std::ceil(kRequestBytes * ByteTimeMs(state_.CommRate))) : 0;
    replyTimer_.start(requestMs + replyTimeoutMs_);
}

void Link::ShowReceived(const QByteArray& bytes)
{
    const qsizetype dropped = std::max<qsizetype>(0, bytes.size() - kShownBytes);
    const QString dump =
        QString::fromStdString(ReceiveDump(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + dropped,
                                           std::size_t(bytes.size() - dropped)));
    view_.SetReceiveText(dropped > 0 ? texts::DroppedBytes(dropped) + dump : dump);
}

SensorReply Link::JudgePending() const
{
    return ReadReply(pending_->frame.data(), reinterpret_cast<const std::uint8_t*>(reply_.constData()),
                     std::size_t(reply_.size()));
}

void Link::TakeReplyBytes(const QByteArray& bytes)
{
    reply_ += bytes;
    ShowReceived(reply_);
    const SensorReply reply = JudgePending();
    const ReplyVerdict& v = reply.verdict;
    // No reply of this sensor is longer than a read of 127 registers; more bytes
    // without a verdict are noise, and the line is given up on as at a timeout.
    if (v.complete || reply_.size() > qsizetype(kReplyReadLimit)) {
        FinishExchange(false, reply);
        return;
    }
    // The rest of the reply raises the next receive event; its length is known
    // once the byte count is in.
    const qsizetype missing = v.status == ReplyStatus::Incomplete ? qsizetype(v.start + v.length) - reply_.size() : 1;
    Arm(int(std::max<qsizetype>(1, missing)));
}

void Link::ReplyTimedOut()
{
    if (!pending_)
        return;
    // Bytes below the receive threshold raised no event (a 5-byte exception reply
    // to a read armed for 11): take them, so the verdict covers all that came.
    const QByteArray waiting = port_->Input();
    port_->ClearInput();
    if (!waiting.isEmpty()) {
        if (log_)
            log_->Received(waiting);
        reply_ += waiting;
        ShowReceived(reply_);
    }
    FinishExchange(true, JudgePending());
}

void Link::FinishExchange(bool timedOut, const SensorReply& reply)
{
    if (!pending_)
        return;
    const Request request = *pending_;
    const QByteArray bytes = reply_;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto count = std::size_t(bytes.size());
    if (timedOut && !reply.verdict.complete) {
        // The reply may still come. Keep the line quiet for one more timeout, as
        // libmodbus's protocol recovery does: a late reply would otherwise pass
        // for the reply to the next request (a measurement and the offsets block
        // are both three registers from station 1).
        pending_.reset();
        replyTimer_.stop();
        late_ = request;
        reply_.clear();
        lateTimer_.start(replyTimeoutMs_);
    } else {
        ReleaseLine();
    }
    if (reply.ok())
        view_.ShowReply(request, reply);
    lastProblem_ =
        QString::fromStdString(ReplyProblem(request.frame.data(), reply.verdict, data, count, replyTimeoutMs_));
    view_.ShowReplyProblem(lastProblem_);
    emit ReplyTaken(request, reply);
}

void Link::ReleaseLine()
{
    pending_.reset();
    late_.reset();
    reply_.clear();
    replyTimer_.stop();
    lateTimer_.stop();
    if (held_.empty() || sendHeldQueued_)
        return;
    // From the event loop, so that a held request never runs inside the
    // receive handler or the port's own signal.
    sendHeldQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            sendHeldQueued_ = false;
            SendHeld();
        },
        Qt::QueuedConnection);
}

void Link::SendHeld()
{
    while (!pending_ && !late_ && !held_.empty()) {
        const Held next = held_.front();
        held_.pop_front();
        if (next.sequenceB)
            RunSequenceB(next.request);
        else
            RunSequenceA(next.request);
    }
}

void Link::SequenceA(const Request& r)
{
    if (LineBusy()) {
        held_.push_back(Held{false, r});
        return;
    }
    RunSequenceA(r);
}

void Link::SequenceB(const Request& r)
{
    if (LineBusy()) {
        held_.push_back(Held{true, r});
        return;
    }
    RunSequenceB(r);
}

void Link::RunSequenceA(const Request& r)
{
    state_.CmdText.clear();
    view_.SetReceiveText(QString());

    if (!port_->PortOpen()) {
        view_.ShowPortClosed();
        view_.BringToFront(Indicator::NotConnected);
        state_.PortReady = false;
        return;
    }
    view_.BringToFront(Indicator::Yellow);
    PrepareForReply();
    ApplyCrc(r);
    state_.ReplyLen = r.ReplyLen;
    if (r.StartReadId)
        state_.StartReadId = *r.StartReadId;
    Arm(ReceiveThreshold(r));
    state_.ReplyMode = r.ReplyMode;
    // The port may vanish between the test and the write; the write is then
    // skipped and the hex text still shown.
    if (port_->PortOpen())
        Write(r);
    ShowCommand(r);
    if (r.SetIndex)
        state_.SetIndex = *r.SetIndex;
}

void Link::RunSequenceB(const Request& r)
{
    state_.ReplyMode = r.ReplyMode;
    state_.CmdText.clear();
    view_.SetReceiveText(QString());
    PrepareForReply();
    ApplyCrc(r);
    state_.ReplyLen = r.ReplyLen;
    Arm(ReceiveThreshold(r));
    ShowCommand(r);
    if (port_->PortOpen()) {
        view_.BringToFront(Indicator::Connected);
        Write(r);
    } else {
        view_.BringToFront(Indicator::NotConnected);
    }
}

void Link::OnComm()
{
    if (state_.EventCount < std::numeric_limits<std::int32_t>::max())
        ++state_.EventCount;
    view_.SetEventCountText(QString::number(state_.EventCount));

    const int event = port_->CommEvent();
    if (event != kEvReceive) {
        if (log_)
            log_->Event(event);
        // A port that closed under the exchange brings no reply.
        if (!port_->PortOpen()) {
            if (pending_)
                FinishExchange(false, JudgePending());
            else if (late_)
                ReleaseLine();
        }
        return;
    }
    // Not emptied after the read: what arrives meanwhile is the rest of the reply (a write's echo
    // armed at 6 comes as 6 + 2), and raises the next event.
    const QByteArray bytes = port_->Input();
    if (log_)
        log_->Received(bytes);

    if (pending_) {
        TakeReplyBytes(bytes);
    } else if (late_) {
        // Shown, never read as a reply; once the late reply is whole the line is free.
        reply_ += bytes;
        ShowReceived(reply_);
        if (CheckReply(late_->frame.data(), reinterpret_cast<const std::uint8_t*>(reply_.constData()),
                       std::size_t(reply_.size()))
                .complete ||
            reply_.size() > qsizetype(kReplyReadLimit))
            ReleaseLine();
    } else {
        // Nothing is awaited: the bytes are shown, never read as a reply.
        ShowReceived(bytes);
        NoteUnawaited();
    }
    view_.BringToFront(Indicator::Connected);
}

void Link::NoteUnawaited()
{
    if (!unawaitedSince_.isValid() || unawaitedSince_.elapsed() > kUnawaitedQuietMs) {
        unawaitedSince_.start();
        unawaitedEvents_ = 0;
    }
    if (++unawaitedEvents_ < kUnawaitedBurst)
        return;
    unawaitedSince_.invalidate();
    // What waits now is no more awaited than what came: dropped, as a request's start drops it.
    if (log_) {
        const QByteArray stale = port_->Input();
        if (!stale.isEmpty())
            log_->Dropped(stale);
    }
    port_->ClearInput();
    armedBeforeQuiet_ = armed_;
    Arm(0);
    quietTimer_.start(kUnawaitedQuietMs);
}

QString Link::LineSettings() const { return QString::number(state_.CommRate) + QStringLiteral(",N,8,1"); }

void Link::OpenOnComm()
{
    Arm(1);
    port_->SetInputMode(1);
}

void Link::FormLoad()
{
    const CommSettings saved = ReadSettingsFile(settingsDir_);
    state_.CommNum = saved.CommNum;
    state_.CommRate = saved.CommRate;
    view_.SetStationText(QStringLiteral("1"));

    port_->SetCommPort(state_.CommNum);
    port_->SetInputMode(1);
    port_->SetInputLen(0);
    port_->ClearInput();
    port_->ClearOutput();
    port_->SetSThreshold(0);
    Arm(1);
    port_->SetInputMode(1);

    if (state_.CommRate == 0)
        state_.CommRate = 9600;
    port_->SetSettings(LineSettings());

    const QStringList bauds = view_.BaudEntries();
    for (int i = 0; i < bauds.size(); ++i) {
        bool ok = false;
        if (bauds[i].toInt(&ok) == state_.CommRate && ok)
            view_.SelectBaudIndex(i);
    }

    const QString wanted = QStringLiteral("COM") + QString::number(state_.CommNum);
    const QStringList ports = view_.PortEntries();
    for (int i = 0; i < ports.size(); ++i) {
        if (ports[i] == wanted) {
            view_.SelectPortIndex(i);
            PortPick();
            break;
        }
    }
}

bool Link::CloseAndTakeSelectedPort()
{
    // A reply cannot come through a closed port.
    if (pending_ || late_)
        ReleaseLine();
    if (port_->PortOpen())
        port_->SetPortOpen(false);
    const int selected = view_.SelectedPortIndex();
    if (selected < 0) {
        view_.ShowMessage(texts::kSelectPort, QString(), MessageIcon::None);
        return false;
    }
    port_->SetCommPort(static_cast<std::int16_t>(selected + 1));
    state_.CommNum = port_->CommPort();
    return true;
}

void Link::OpenAndArm()
{
    // A failed open is passed over: it shows at the next send.
    port_->SetPortOpen(true);
    OpenOnComm();
    state_.PortReady = true;
}

void Link::PortPick()
{
    if (!CloseAndTakeSelectedPort())
        return;
    port_->SetSettings(LineSettings());
    if (port_->PortOpen())
        return;
    OpenAndArm();
}

void Link::SaveSettings()
{
    if (!CloseAndTakeSelectedPort())
        return;
    const QStringList bauds = view_.BaudEntries();
    const int baud = view_.SelectedBaudIndex();
    const QString rateText = (baud >= 0 && baud < bauds.size()) ? bauds[baud] : bauds.value(0);
    state_.CommRate = static_cast<std::int16_t>(rateText.toInt());
    port_->SetSettings(LineSettings());

    if (port_->PortOpen()) {
        view_.ShowMessage(texts::kPortInUse, texts::kSystemInfo, MessageIcon::Warning);
        return;
    }
    OpenAndArm();

    QString error;
    if (!WriteSettingsFile(settingsDir_, CommSettings{state_.CommNum, state_.CommRate}, &error)) {
        view_.ShowMessage(texts::kSaveFailed + error, texts::kSystemHint, MessageIcon::Warning);
        return;
    }
    view_.ShowMessage(texts::kSaved, texts::kSystemHint, MessageIcon::None);
}

}  // namespace zt
