#include "serial_line.h"

#include <QElapsedTimer>

#include "mbap.h"
#include "net_endpoint.h"
#include "qt_serial_port.h"
#include "tcp_port.h"
#include "traffic_log.h"

namespace zt {

namespace {

bool Retriable(ReplyStatus s)
{
    return s == ReplyStatus::NoReply || s == ReplyStatus::Incomplete || s == ReplyStatus::BadCrc;
}

// What Qt may buffer from the line between two reads: a few replies' worth, so that
// a peer streaming bytes costs no more memory than a sensor.
constexpr qint64 kReadBufferBytes = 4096;

}  // namespace

bool SerialLine::OpenNetwork(const QString& device, QString* reason)
{
    NetEndpoint endpoint;
    if (!ParseEndpoint(device, &endpoint, reason))
        return false;
    mbap_ = endpoint.framing == NetEndpoint::Framing::Mbap;
    io_ = &socket_;
    socket_.setReadBufferSize(kReadBufferBytes);
    socket_.connectToHost(endpoint.host, endpoint.port);
    if (!socket_.waitForConnected(TcpPort::kConnectWaitMs)) {
        *reason = NetFailure(socket_.error(), socket_.errorString());
        socket_.abort();
        return false;
    }
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

bool SerialLine::Open(const std::string& device, int baud, std::string* why, bool* permission)
{
    QString reason;
    if (OpenPort(QString::fromStdString(device), baud, &reason, permission))
        return true;
    *why = "cannot open " + device + ": " + reason.toStdString();
    return false;
}

bool SerialLine::OpenPort(const QString& device, int baud, QString* reason, bool* permission)
{
    *permission = false;
    if (IsNetworkDevice(device))
        return OpenNetwork(device, reason);
    PrepareLine(port_, device, baud);
    port_.setReadBufferSize(kReadBufferBytes);
    if (port_.open(QIODevice::ReadWrite)) {
        *permission = false;
        return true;
    }
    // Worded as the window words it: a port another program holds is "busy", not a
    // permission problem, though Qt reports a held lock file as one.
    *reason = OpenFailure(port_.error(), port_.errorString());
    *permission = port_.error() == QSerialPort::PermissionError && !reason->startsWith(QLatin1String("busy"));
    return false;
}


Exchange SerialLine::Transact(const zt::Frame& request, int timeoutMs, int retries)
{
    Exchange ex;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && stop_ && stop_->load())
            break;
        Attempt(request, timeoutMs, &ex);
        ex.tries.push_back(ex.verdict.status);
        if (!Retriable(ex.verdict.status) || !ex.portError.isEmpty())
            break;
    }
    return ex;
}

QByteArray SerialLine::TakeArrived(Exchange* ex)
{
    const QByteArray bytes = io_->readAll();
    if (!mbap_)
        return bytes;
    wire_ += bytes;
    QByteArray rtu;
    for (;;) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(wire_.constData());
        const MbapHead head = ReadMbapHead(data, std::size_t(wire_.size()));
        if (head.status == MbapHead::Incomplete)
            break;
        if (head.status == MbapHead::Bad) {
            // Modbus TCP has no way to find the next frame in a stream out of step.
            if (ex->unframed.isEmpty())
                ex->unframed = QString::fromLatin1(wire_.left(16).toHex(' ').toUpper().prepend(' '));
            wire_.clear();
            break;
        }
        if (head.transaction == transaction_) {
            const std::vector<std::uint8_t> frame = MbapToRtu(data, head.length);
            rtu.append(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
        } else if (ex->droppedFrames++ < Exchange::kDroppedShown) {
            ex->dropped += QStringLiteral(" transaction id %1 (awaited %2):").arg(head.transaction).arg(transaction_) +
                           QString::fromLatin1(wire_.left(qsizetype(head.length)).toHex(' ').toUpper().prepend(' '));
        }
        wire_.remove(0, qsizetype(head.length));
    }
    return rtu;
}

void SerialLine::Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex)
{
    // Bytes of an earlier, late reply must not be read as this one's; the log
    // still records that they came. Modbus TCP keeps a frame cut in two, whose
    // transaction id drops it once whole.
    const QByteArray stale = TakeArrived(ex);
    if (io_ == &port_)
        port_.clear(QSerialPort::Input);
    if (log_ && !stale.isEmpty())
        log_->Dropped(stale);
    ex->dropped.clear();
    ex->droppedFrames = 0;
    ex->unframed.clear();
    ex->excess = 0;
    ex->reply.clear();

    const QByteArray bytes(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()));
    if (log_)
        log_->Sent(bytes);
    QElapsedTimer clock;
    clock.start();
    if (mbap_) {
        const std::vector<std::uint8_t> adu = RtuToMbap(request.data(), request.size(), ++transaction_);
        io_->write(reinterpret_cast<const char*>(adu.data()), qint64(adu.size()));
    } else {
        io_->write(bytes);
    }
    // A request fits the driver's buffer: written at once, without a poll for room first
    // (one system call less per exchange); what is left, if any, is waited for.
    if (io_ == &port_)
        port_.flush();
    if (io_->bytesToWrite() > 0)
        io_->waitForBytesWritten(timeoutMs);

    auto check = [&] {
        SensorReply reply = ReadReply(request.data(), reinterpret_cast<const std::uint8_t*>(ex->reply.constData()),
                                      static_cast<std::size_t>(ex->reply.size()));
        ex->words = std::move(reply.words);
        return reply.verdict;
    };
    // Keeps what a reply can hold and counts the rest.
    auto take = [&](const QByteArray& bytes) {
        const qsizetype room = qsizetype(kReplyReadLimit) + 1 - ex->reply.size();
        ex->reply += bytes.left(std::max<qsizetype>(room, 0));
        ex->excess += std::max<qsizetype>(bytes.size() - room, 0);
    };
    ex->verdict = check();
    for (;;) {
        take(TakeArrived(ex));
        ex->verdict = check();
        // Modbus TCP out of step cannot find its next frame: waiting longer cannot help.
        if (ex->verdict.complete || ex->reply.size() > qsizetype(kReplyReadLimit) || !ex->unframed.isEmpty())
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || (stop_ && stop_->load()))
            break;
        const int wait = static_cast<int>(stop_ ? std::min<qint64>(left, kStopCheckMs) : left);
        if (!io_->waitForReadyRead(wait)) {
            if (io_ == &socket_) {
                if (socket_.error() != QAbstractSocket::SocketTimeoutError) {
                    // The connection ended: waiting longer cannot help.
                    ex->portError = NetFailure(socket_.error(), socket_.errorString());
                    take(TakeArrived(ex));
                    ex->verdict = check();
                    break;
                }
                continue;
            }
            const QSerialPort::SerialPortError e = port_.error();
            if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError) {
                // The device went away: waiting longer cannot help.
                ex->portError = port_.errorString();
                take(port_.readAll());
                ex->verdict = check();
                break;
            }
            port_.clearError();
        }
    }
    if (log_ && !ex->reply.isEmpty())
        log_->Received(ex->reply);
}

zt::Frame MeasurementRequest(int station) { return BuildMeasurementRead(std::to_string(station), "3", "0", "3").frame; }

std::string ReadingTime() { return TrafficLog::Timestamp().toStdString(); }

}  // namespace zt
