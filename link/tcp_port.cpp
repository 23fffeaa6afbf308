#include "tcp_port.h"

#include "line_words.h"
#include "mbap.h"
#include "mbap_stream.h"
#include "port_map.h"


#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace zt {

namespace {

const auto* Bytes(const QByteArray& a) { return reinterpret_cast<const std::uint8_t*>(a.constData()); }

}  // namespace

QString NetFailure(QAbstractSocket::SocketError error, const QString& detail)
{
    // Qt's own text (translated where the window installs Qt's Chinese texts) says no more
    // than these kinds; it is kept only where the kind is vague.
    NetProblem problem = NetProblem::Other;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        problem = NetProblem::Refused;
        break;
    case QAbstractSocket::HostNotFoundError:
        problem = NetProblem::NameNotFound;
        break;
    case QAbstractSocket::SocketTimeoutError:
        problem = NetProblem::Timeout;
        break;
    case QAbstractSocket::RemoteHostClosedError:
        problem = NetProblem::Closed;
        break;
    case QAbstractSocket::NetworkError:
        problem = NetProblem::Unreachable;
        break;
    case QAbstractSocket::SocketAccessError:
        problem = NetProblem::Permission;
        break;
    default:
        break;
    }
    return QString::fromStdString(NetFailureText(problem, detail.toStdString()));
}

TcpPort::TcpPort(DeviceLookup deviceForPort, QObject* parent)
    : SerialPort(parent), deviceForPort_(std::move(deviceForPort))
{
    // Qt's buffer holds no more than ours; the rest waits in the kernel and TCP's window.
    socket_.setReadBufferSize(kInputBound);
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpPort::OnReadyRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpPort::OnError);
    // A peer that ends the connection cleanly may do so without any error report.
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (open_)
            Lose(NetFailure(QAbstractSocket::RemoteHostClosedError, QString()));
    });
    resumeTimer_.setSingleShot(true);
    connect(&resumeTimer_, &QTimer::timeout, this, [this] {
        if (open_)
            OnReadyRead();
    });
    heldTimer_.setSingleShot(true);
    heldTimer_.setInterval(RepeatLimit::kDefaultInterval);
    connect(&heldTimer_, &QTimer::timeout, this, [this] { TellHeld(false); });
}

TcpPort::~TcpPort()
{
    disconnect(&socket_, nullptr, this, nullptr);
    TellHeld(true);
}

void TcpPort::SetCommPort(std::int16_t n)
{
    if (n >= PortMap::kFirstPort && n <= PortMap::kLastPort)
        commPort_ = n;
}

std::int16_t TcpPort::CommPort() const { return commPort_; }

bool TcpPort::PortOpen() const { return open_; }

void TcpPort::SetPortOpen(bool open)
{
    PortEvents::CallScope scope(events_);
    if (open)
        Open();
    else
        Close();
}

QString TcpPort::Where() const
{
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    return QStringLiteral("COM%1 (%2)").arg(commPort_).arg(device);
}

void TcpPort::Open()
{
    if (open_)
        return;
    lastOpenError_.clear();
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    std::string reason;
    if (!ParseEndpoint(device.toStdString(), &endpoint_, &reason)) {
        lastOpenError_ = QString::fromStdString(reason);
    } else {
        socket_.connectToHost(QString::fromStdString(endpoint_.host), endpoint_.port);
        if (socket_.waitForConnected(kConnectWaitMs)) {
            // A request is one small write; waiting to fill a segment would only add latency.
            socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            open_ = true;
            in_.clear();
            wire_.Clear();
            awaited_.reset();
            events_.Reset();
            sinceRequest_ = {};
            droppedInWindow_ = 0;
            dropWindow_.invalidate();
            return;
        }
        lastOpenError_ = NetFailure(socket_.error(), socket_.errorString());
        socket_.abort();
    }
    std::fprintf(stderr, "zt55w31: cannot open %s: %s\n", qPrintable(Where()), qPrintable(lastOpenError_));
    std::fflush(stderr);
}

void TcpPort::Close()
{
    if (!open_)
        return;
    open_ = false;
    socket_.abort();
    in_.clear();
    wire_.Clear();
    resumeTimer_.stop();
    TellHeld(true);
}

void TcpPort::ClearInput()
{
    in_.clear();
    if (!open_) {
        wire_.Clear();
        return;
    }
    // All that came before is stale: Qt's buffer, and what the kernel holds behind it, which a
    // peer that streamed while nothing was read may have filled up to TCP's window. Reading
    // Qt's buffer empty also has Qt watch the socket again.
    const QByteArray buffered = socket_.readAll();
    Discard(buffered.constData(), buffered.size());
#ifdef Q_OS_UNIX
    char chunk[65536];
    for (qint64 drained = 0; drained < kDrainBound;) {
        const ssize_t n = ::recv(int(socket_.socketDescriptor()), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            break;  // nothing more, or the end: Qt's own read reports that
        Discard(chunk, qsizetype(n));
        drained += n;
    }
#endif
    droppedInWindow_ = 0;
    dropWindow_.invalidate();
    resumeTimer_.stop();
}

void TcpPort::Discard(const char* bytes, qsizetype n)
{
    if (endpoint_.framing == NetEndpoint::Framing::Rtu || n <= 0)
        return;
    // Nothing is awaited of stale bytes: their frames are stepped over whole.
    wire_.Feed(reinterpret_cast<const std::uint8_t*>(bytes), std::size_t(n));
    SortReplies(wire_, std::nullopt, {}, {});
}

void TcpPort::ClearOutput() {}

void TcpPort::SetInputLen(int n) { inputLen_ = n > 0 ? n : 0; }

void TcpPort::SetRThreshold(int n) { events_.SetThreshold(n); }

void TcpPort::Output(const QByteArray& bytes)
{
    PortEvents::CallScope scope(events_);
    if (!open_ || bytes.isEmpty())
        return;
    sinceRequest_ = {};
    if (endpoint_.framing == NetEndpoint::Framing::Rtu) {
        socket_.write(bytes);
    } else {
        const std::vector<std::uint8_t> adu = RtuToMbap(Bytes(bytes), std::size_t(bytes.size()), ++transaction_);
        if (adu.empty())
            return;
        awaited_ = transaction_;
        socket_.write(reinterpret_cast<const char*>(adu.data()), qint64(adu.size()));
    }
    socket_.flush();
}

QByteArray TcpPort::Input()
{
    PortEvents::CallScope scope(events_);
    if (open_)
        TakeArrived();
    const qsizetype n = inputLen_ > 0 ? std::min<qsizetype>(inputLen_, in_.size()) : in_.size();
    const QByteArray bytes = in_.left(n);
    in_.remove(0, n);
    // Bytes the bound left in the socket raise no readyRead of their own.
    if (open_ && socket_.bytesAvailable() > 0)
        events_.QueueCheck();
    return bytes;
}

int TcpPort::CommEvent() const { return events_.Code(); }

QString TcpPort::LastOpenError() const { return lastOpenError_; }

QString TcpPort::LostReason() const { return lostReason_; }

void TcpPort::TakeArrived()
{
    if (!dropWindow_.isValid() || dropWindow_.elapsed() >= kDropWindowMs) {
        dropWindow_.start();
        droppedInWindow_ = 0;
    }
    if (droppedInWindow_ >= std::size_t(kInputBound)) {
        // Enough was dropped for now: the rest waits in Qt's buffer and TCP's window, and Qt
        // stops watching the socket once its buffer is full.
        if (!resumeTimer_.isActive())
            resumeTimer_.start(int(std::max<qint64>(1, kDropWindowMs - dropWindow_.elapsed())));
        return;
    }
    const qsizetype room = kInputBound - in_.size() - qsizetype(wire_.Held());
    if (room <= 0)
        return;
    const QByteArray bytes = socket_.read(room);
    if (bytes.isEmpty())
        return;
    if (endpoint_.framing == NetEndpoint::Framing::Rtu) {
        in_ += bytes;
        return;
    }
    wire_.Feed(Bytes(bytes), std::size_t(bytes.size()));
    Unwrap();
}

void TcpPort::Unwrap()
{
    auto hex = [](const std::vector<std::uint8_t>& b) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())).toHex(' ').toUpper());
    };
    SortReplies(
        wire_, awaited_,
        [this](const std::vector<std::uint8_t>& rtu) {
            in_.append(reinterpret_cast<const char*>(rtu.data()), qsizetype(rtu.size()));
        },
        [&](const MbapStream::Piece& piece) {
            droppedInWindow_ += piece.count;
            if (piece.kind == MbapStream::Piece::NoFrame) {
                // Modbus TCP has no way to find the next frame in a stream out of step.
                sinceRequest_.bytes += piece.count;
                Say(noFrame_, [&] {
                    return QStringLiteral("dropped %1 bytes that are no Modbus TCP frame: %2")
                        .arg(piece.count)
                        .arg(hex(piece.bytes))
                        .toLocal8Bit();
                });
                return;
            }
            ++sinceRequest_.frames;
            Say(otherTransaction_, [&] {
                return QStringLiteral("dropped a reply with transaction id %1 (awaited %2): %3")
                    .arg(piece.transaction)
                    .arg(awaited_ ? QString::number(*awaited_) : QStringLiteral("none"))
                    .arg(hex(piece.bytes))
                    .toLocal8Bit();
            });
        });
}

void TcpPort::OnReadyRead()
{
    if (!open_)
        return;
    TakeArrived();
    events_.Arrived(in_.size());
}

void TcpPort::Say(Repeated& kind, const std::function<QByteArray()>& line)
{
    const RepeatLimit::Verdict v = kind.limit.Note(RepeatLimit::Clock::now());
    if (!v.say && v.held == 0) {
        if (!heldTimer_.isActive()) {
            // Told later, maybe from the destructor, when the port map that names the device may be gone.
            heldWhere_ = Where();
            heldTimer_.start();
        }
        return;
    }
    heldWhere_ = Where();
    if (v.held > 0)
        std::fprintf(stderr, "zt55w31: %s: %s: %s\n", qPrintable(heldWhere_), kind.what,
                     kind.limit.HeldText(v.held).c_str());
    if (v.say)
        std::fprintf(stderr, "zt55w31: %s: %s\n", qPrintable(heldWhere_), line().constData());
    std::fflush(stderr);
    if (!v.say && !heldTimer_.isActive())
        heldTimer_.start();
}

void TcpPort::TellHeld(bool force)
{
    bool more = false;
    for (Repeated* kind : {&otherTransaction_, &noFrame_}) {
        if (const std::uint64_t held = kind->limit.TakeHeld(RepeatLimit::Clock::now(), force)) {
            std::fprintf(stderr, "zt55w31: %s: %s: %s\n", qPrintable(heldWhere_), kind->what,
                         kind->limit.HeldText(held).c_str());
            std::fflush(stderr);
        }
        // Held in an interval not yet over: told at its end.
        more = more || kind->limit.Held() > 0;
    }
    if (more)
        heldTimer_.start();
    else
        heldTimer_.stop();
}

void TcpPort::OnError(QAbstractSocket::SocketError error)
{
    if (!open_)
        return;  // a failed connect is the open's failure
    Lose(NetFailure(error, socket_.errorString()));
}

void TcpPort::Lose(const QString& reason)
{
    if (!open_)
        return;
    lostReason_ = reason;
    std::fprintf(stderr, "zt55w31: %s: connection lost: %s\n", qPrintable(Where()), qPrintable(reason));
    std::fflush(stderr);
    // What came before the end is handed on first, whatever the threshold: a reply cut short
    // is then shown and judged as such. The socket's own signals may come from inside one of
    // our calls (a write that fails): events are always delivered from the event loop.
    TakeArrived();
    const bool rest = !in_.isEmpty();
    open_ = false;
    socket_.abort();
    wire_.Clear();
    if (rest)
        events_.Post(kEvReceive);
    events_.Post(kEvDeviceLost);
}

}  // namespace zt
