#include "serial_line.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include "traffic_log.h"

namespace zt {

namespace {

bool Retriable(ReplyStatus s)
{
    return s == ReplyStatus::NoReply || s == ReplyStatus::Incomplete || s == ReplyStatus::BadCrc;
}

}  // namespace

bool SerialLine::Open(const QString& device, int baud, QString* reason, bool* permission)
{
    // The final path of a link (a by-id name, a socat link) keeps the lock file
    // the same as for its tty, so two programs on one adapter exclude each other.
    QString path = device;
    if (path.startsWith(u'/')) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty())
            path = canonical;
    }
    port_.setPortName(path);
    port_.setBaudRate(baud);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (port_.open(QIODevice::ReadWrite)) {
        *permission = false;
        return true;
    }
    *permission = port_.error() == QSerialPort::PermissionError;
    *reason = port_.errorString();
    return false;
}

Exchange SerialLine::Transact(const zt::Frame& request, int timeoutMs, int retries)
{
    Exchange ex;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        Attempt(request, timeoutMs, &ex);
        ex.tries.push_back(ex.verdict.status);
        if (!Retriable(ex.verdict.status) || !ex.portError.isEmpty())
            break;
    }
    return ex;
}

void SerialLine::Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex)
{
    // Bytes of an earlier, late reply must not be read as this one's; the log
    // still records that they came.
    const QByteArray stale = port_.readAll();
    port_.clear(QSerialPort::Input);
    if (log_ && !stale.isEmpty())
        log_->Dropped(stale);
    ex->reply.clear();

    const QByteArray bytes(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()));
    if (log_)
        log_->Sent(bytes);
    QElapsedTimer clock;
    clock.start();
    port_.write(bytes);
    port_.waitForBytesWritten(timeoutMs);

    auto check = [&] {
        SensorReply reply = ReadReply(request.data(), reinterpret_cast<const std::uint8_t*>(ex->reply.constData()),
                                      static_cast<std::size_t>(ex->reply.size()));
        ex->words = std::move(reply.words);
        return reply.verdict;
    };
    ex->verdict = check();
    for (;;) {
        ex->reply += port_.readAll();
        ex->verdict = check();
        if (ex->verdict.complete)
            break;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        if (!port_.waitForReadyRead(static_cast<int>(left))) {
            const QSerialPort::SerialPortError e = port_.error();
            if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError) {
                // The device went away: waiting longer cannot help.
                ex->portError = port_.errorString();
                ex->reply += port_.readAll();
                ex->verdict = check();
                break;
            }
            port_.clearError();
        }
    }
    if (log_ && !ex->reply.isEmpty())
        log_->Received(ex->reply);
}

}  // namespace zt
