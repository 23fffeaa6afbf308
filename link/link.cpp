#include "link.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hex_text.h"
#include "settings_file.h"
#include "traffic_log.h"

namespace zt {

namespace {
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
    clock_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Link::OnTimer);
    quietTimer_.setSingleShot(true);
    connect(&quietTimer_, &QTimer::timeout, this, [this] {
        // A request sent meanwhile armed its own threshold.
        if (!core_.Pending() && !core_.Quiet() && port_->PortOpen())
            Arm(std::max(1, armedBeforeQuiet_));
    });
}

Link::~Link() = default;

void Link::ShowCommand(const Request& r)
{
    view_.SetCommandText(QString::fromStdString(RequestHexText(r.frame.data(), r.frame.size())));
}

void Link::PrepareForReply()
{
    // Stale bytes must neither count toward the new threshold nor show in the
    // next dump, and no event may fire while the request is prepared. The log
    // still records them: they did arrive.
    DropStale();
    port_->SetInputLen(0);
    port_->SetInputMode(1);
    Arm(0);
}

LineRules Link::Rules() const
{
    LineRules rules;
    rules.framing = port_->TellsLateReplies() ? LineRules::Framing::MbapByPort : LineRules::Framing::Rtu;
    rules.baud = port_->LineTimed() ? (state_.CommRate > 0 ? state_.CommRate : 9600) : 0;
    rules.replyTimeoutMs = timing_.timeoutMs > 0 ? timing_.timeoutMs : replyTimeoutMs_;
    rules.retries = timing_.retries >= 0 ? timing_.retries : retries_;
    rules.silentInterval = false;
    rules.echo = port_->AdapterEchoes();
    return rules;
}

void Link::Write(const Request& r)
{
    current_ = r;
    shown_.clear();
    core_.SetRules(Rules());
    const LineTime now = Now();
    core_.Begin(r.frame, now);
    writeDelayed_ = false;
    Drive(now);
}

void Link::DropStale()
{
    if (log_) {
        const QByteArray stale = port_->Input();
        if (!stale.isEmpty())
            log_->Dropped(stale);
    }
    port_->ClearInput();
}

void Link::Drive(LineTime now)
{
    for (;;) {
        const ExchangeCore::Step step = core_.Next(now);
        if (step.kind == ExchangeCore::Step::Write) {
            // Stale bytes were dropped as the request was prepared, unless it waited since. A
            // repeat starts afresh: what the attempt before brought is stale now, and the
            // threshold goes back to the whole reply.
            const bool repeat = !core_.Result().tries.empty();
            if (writeDelayed_ || repeat)
                DropStale();
            writeDelayed_ = false;
            if (repeat && current_) {
                shown_.clear();
                Arm(ReceiveThreshold(*current_));
            }
            const QByteArray bytes(step.bytes.data(), qsizetype(step.bytes.size()));
            port_->Output(bytes);
            if (log_)
                log_->Sent(bytes);
            // The port queues the bytes at once: the core adds their time on the line.
            core_.Written(now, true);
            continue;
        }
        if (step.kind == ExchangeCore::Step::Wait) {
            writeDelayed_ = !core_.Awaiting();
            WakeAt(step.until, now);
            return;
        }
        if (core_.Finished())
            FinishExchange();
        else if (!core_.Pending())
            ReleaseLine();
        return;
    }
}

void Link::ShowReceived(const QByteArray& bytes)
{
    const qsizetype dropped = std::max<qsizetype>(0, bytes.size() - kShownBytes);
    const QString dump =
        QString::fromStdString(ReceiveDump(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + dropped,
                                           std::size_t(bytes.size() - dropped)));
    view_.SetReceiveText(dropped > 0 ? texts::DroppedBytes(dropped) + dump : dump);
}

void Link::WakeAt(LineTime until, LineTime now)
{
    waitUntil_ = until;
    // The timer is left running when an exchange ends: stopping it and starting it again for the
    // next cost more than all the rest of the link's share of an exchange. One due no later than
    // this wait is kept; it wakes the link early, which waits on from there.
    if (timer_.isActive() && timerDue_ <= until)
        return;
    const LineTime ms = std::max<LineTime>(0, (until - now + 999) / 1000);
    timer_.start(int(ms));
    timerDue_ = now + ms * 1000;
}

void Link::OnTimer()
{
    const LineTime now = Now();
    // Nothing waits, or not yet: the timer stood for an earlier wait.
    if (!core_.Pending() && !core_.Quiet())
        return;
    if (now < waitUntil_) {
        WakeAt(waitUntil_, now);
        return;
    }
    if (core_.Awaiting()) {
        // Bytes below the receive threshold raised no event (a 5-byte exception reply
        // to a read armed for 11): take them, so the verdict covers all that came.
        const QByteArray waiting = port_->Input();
        port_->ClearInput();
        if (!waiting.isEmpty()) {
            if (log_)
                log_->Received(waiting);
            shown_ += waiting;
            ShowReceived(shown_);
            core_.Feed(waiting.constData(), std::size_t(waiting.size()), now);
        }
    }
    Drive(now);
}

void Link::FinishExchange()
{
    Exchange ex = core_.Take();
    const Request request = *current_;
    current_.reset();
    const QByteArray bytes = shown_;
    SensorReply reply;
    reply.verdict = ex.verdict;
    reply.words = std::move(ex.words);
    if (core_.Quiet()) {
        // The reply may still come: shown as it does, never read as one (see LineBusy).
        shown_.clear();
        Drive(Now());
    } else {
        ReleaseLine();
    }
    if (reply.ok())
        view_.ShowReply(request, reply);
    // The verdict counts in the bytes it judged: after the adapter's copy of the request, if any.
    const QByteArray judged = ex.echo.empty() ? bytes : bytes.mid(qsizetype(ex.echo.size()));
    std::string problem = ReplyProblem(request.frame.data(), reply.verdict,
                                       reinterpret_cast<const std::uint8_t*>(judged.constData()),
                                       std::size_t(judged.size()), core_.Rules().replyTimeoutMs);
    const std::string note = EchoNote(ex, core_.Rules());
    lastEchoNote_ = QString::fromStdString(note);
    if (!problem.empty() && !note.empty())
        problem += "; " + note;
    lastProblem_ = QString::fromStdString(problem);
    // Every sensor on a bus answers the address query at once: bytes that no one sensor sent are
    // that, not a line fault.
    const ReplyStatus st = reply.verdict.status;
    if (request.kind == RequestKind::ReadDeviceAddress && !judged.isEmpty() && note.empty() &&
        (st == ReplyStatus::BadCrc || st == ReplyStatus::Incomplete || st == ReplyStatus::WrongStation ||
         st == ReplyStatus::WrongByteCount))
        lastProblem_ = QStringLiteral("总线上可能有多个传感器");
    view_.ShowReplyProblem(lastProblem_);
    const quint64 tag = currentTag_;
    currentTag_ = 0;
    emit ReplyTaken(request, reply);
    if (tag != 0)
        HandBack(tag, request, reply, lastProblem_, true);
}

void Link::DropExchange()
{
    if (core_.Pending()) {
        core_.Abandon();
        core_.Take();
    }
    const std::optional<Request> request = current_;
    const quint64 tag = currentTag_;
    current_.reset();
    currentTag_ = 0;
    core_.Reset();
    ReleaseLine();
    if (tag != 0 && request)
        HandBack(tag, *request, SensorReply(),
                 QStringLiteral("the line let the request go before its reply (another port picked?)"), true);
}

void Link::ReleaseLine()
{
    shown_.clear();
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
    while (!core_.Pending() && !core_.Quiet() && !held_.empty()) {
        const Held next = held_.front();
        held_.pop_front();
        Run(next);
    }
}

void Link::Run(const Held& h)
{
    if (h.tag == 0) {
        if (h.sequenceB)
            RunSequenceB(h.request);
        else
            RunSequenceA(h.request);
        return;
    }
    const SensorReply none;
    if (port_->CommPort() != h.port) {
        HandBack(h.tag, h.request, none,
                 QStringLiteral("not sent: COM%1 was picked after the request was made on COM%2")
                     .arg(port_->CommPort())
                     .arg(h.port));
        return;
    }
    // The read's sequence would open the closed-port box for a request the operator never made.
    if (!port_->PortOpen()) {
        HandBack(h.tag, h.request, none, QStringLiteral("the port is not open"));
        return;
    }
    currentTag_ = h.tag;
    emit Sending(h.tag);
    timing_ = h.timing;
    if (h.sequenceB)
        RunSequenceB(h.request);
    else
        RunSequenceA(h.request);
    timing_ = SubmitTiming();
    if (currentTag_ != 0 && !core_.Pending()) {
        currentTag_ = 0;
        HandBack(h.tag, h.request, none, QStringLiteral("not sent: the port closed"));
    }
}

void Link::HandBack(quint64 tag, const Request& request, const SensorReply& reply, const QString& problem, bool sent)
{
    emit HandedBack(tag, request, reply, problem, sent);
}

void Link::SequenceA(const Request& r)
{
    if (LineBusy()) {
        held_.push_back(Held{false, r, 0, 0, {}});
        return;
    }
    RunSequenceA(r);
}

void Link::SequenceB(const Request& r)
{
    if (LineBusy()) {
        held_.push_back(Held{true, r, 0, 0, {}});
        return;
    }
    RunSequenceB(r);
}

void Link::Submit(const Frame& frame, quint64 tag, SubmitTiming timing)
{
    const Request r = RequestForFrame(frame);
    const Held h{r.kind == RequestKind::WriteOneOffset, r, tag, port_->CommPort(), timing};
    if (LineBusy()) {
        held_.push_back(h);
        return;
    }
    Run(h);
}

void Link::RunSequenceA(const Request& r)
{
    view_.SetReceiveText(QString());

    if (!port_->PortOpen()) {
        view_.ShowPortClosed();
        view_.BringToFront(Indicator::NotConnected);
        state_.PortReady = false;
        return;
    }
    view_.BringToFront(Indicator::Yellow);
    PrepareForReply();
    Arm(ReceiveThreshold(r));
    // The port may vanish between the test and the write; the write is then
    // skipped and the hex text still shown.
    if (port_->PortOpen())
        Write(r);
    ShowCommand(r);
}

void Link::RunSequenceB(const Request& r)
{
    view_.SetReceiveText(QString());
    PrepareForReply();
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
            if (core_.Awaiting()) {
                core_.PortFailed(std::string());
                core_.Reset();
                FinishExchange();
            } else if (core_.Pending() || core_.Quiet()) {
                DropExchange();
            }
        }
        return;
    }
    // Not emptied after the read: what arrives meanwhile is the rest of the reply (a write's echo
    // armed at 6 comes as 6 + 2), and raises the next event.
    const QByteArray bytes = port_->Input();
    if (log_)
        log_->Received(bytes);

    const LineTime now = Now();
    const ExchangeCore::Arrival arrival = core_.Feed(bytes.constData(), std::size_t(bytes.size()), now);
    if (arrival == ExchangeCore::Arrival::Reply) {
        shown_ += bytes;
        ShowReceived(shown_);
        if (!core_.Awaiting()) {
            // Finished, or a bad reply to be asked again.
            Drive(now);
        } else {
            // The rest of the reply raises the next receive event; its length is known
            // once the byte count is in.
            const ReplyVerdict& v = core_.Result().verdict;
            const qsizetype have = qsizetype(core_.Result().reply.size());
            const qsizetype missing = v.status == ReplyStatus::Incomplete ? qsizetype(v.start + v.length) - have : 1;
            Arm(int(std::max<qsizetype>(1, missing)));
        }
    } else if (arrival == ExchangeCore::Arrival::Late) {
        // Shown, never read as a reply; once the late reply is whole the line is free.
        shown_ += bytes;
        ShowReceived(shown_);
        if (!core_.Quiet())
            Drive(Now());
    } else {
        // Nothing is awaited: the bytes are shown, never read as a reply.
        ShowReceived(bytes);
        NoteUnawaited();
    }
    view_.BringToFront(Indicator::Connected);
}

void Link::Arm(int threshold)
{
    armed_ = threshold;
    port_->SetRThreshold(threshold);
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
    DropStale();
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

void Link::ClosePort()
{
    // A reply cannot come through a closed port, nor be read at another rate.
    if (core_.Pending() || core_.Quiet())
        DropExchange();
    if (port_->PortOpen())
        port_->SetPortOpen(false);
}

bool Link::CloseAndTakeSelectedPort()
{
    ClosePort();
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

bool Link::UseRate(int baud)
{
    if (state_.CommNum <= 0 || baud <= 0)
        return false;
    if (baud == state_.CommRate && port_->PortOpen())
        return true;
    ClosePort();
    state_.CommRate = baud;
    port_->SetSettings(LineSettings());
    OpenAndArm();
    return port_->PortOpen();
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
