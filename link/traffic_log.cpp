#include "traffic_log.h"

#include <QDateTime>

#include "crc16.h"
#include "hex_text.h"
#include "reply_check.h"

namespace zt {

namespace {
QByteArray Hex(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::string text = RequestHexText(data, static_cast<std::size_t>(bytes.size()));
    if (!text.empty())
        text.pop_back();
    return QByteArray::fromStdString(text);
}
}  // namespace

bool TrafficLog::Open(const QString& path, QString* error)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    return true;
}

QString TrafficLog::Timestamp()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

QString TrafficLog::Timestamp(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(Qt::ISODateWithMs);
}

void TrafficLog::Line(const QByteArray& line)
{
    if (!file_.isOpen())
        return;
    file_.write(Timestamp().toLatin1() + ' ' + line + '\n');
    file_.flush();
}

void TrafficLog::Sent(const QByteArray& bytes)
{
    // What is left of the last reply was already told as incomplete.
    reply_.clear();
    Line("TX " + Hex(bytes));
}

void TrafficLog::Received(const QByteArray& bytes) { Line("RX " + Hex(bytes) + Verdicts(bytes)); }

void TrafficLog::Dropped(const QByteArray& bytes) { Line("RX " + Hex(bytes) + " dropped" + Verdicts(bytes)); }

QByteArray TrafficLog::Verdicts(const QByteArray& bytes)
{
    reply_ += bytes;
    QByteArray out;
    while (!reply_.isEmpty()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(reply_.constData());
        const auto count = static_cast<std::size_t>(reply_.size());
        const std::optional<std::size_t> length = ReplyFrameLength(data, count);
        if (!length) {
            // From the third byte on every known layout has a length.
            if (count >= 3) {
                out += " unframed";
                reply_.clear();
            } else {
                out += " incomplete";
            }
            break;
        }
        if (count < *length) {
            out += " incomplete " + QByteArray::number(qulonglong(count)) + '/' + QByteArray::number(qulonglong(*length));
            break;
        }
        out += CrcHolds(data, *length) ? " crc=ok" : " crc=bad";
        reply_.remove(0, static_cast<int>(*length));
    }
    return out;
}

void TrafficLog::Event(int code) { Line("EV " + QByteArray::number(code)); }

}  // namespace zt
