#include "traffic_log.h"

#include <QDateTime>

#include "crc16.h"
#include "hex_text.h"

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

void TrafficLog::Line(const QByteArray& line)
{
    if (!file_.isOpen())
        return;
    file_.write(Timestamp().toLatin1() + ' ' + line + '\n');
    file_.flush();
}

void TrafficLog::Sent(const QByteArray& bytes) { Line("TX " + Hex(bytes)); }

void TrafficLog::Received(const QByteArray& bytes)
{
    const bool ok = CrcHolds(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             static_cast<std::size_t>(bytes.size()));
    Line("RX " + Hex(bytes) + (ok ? " crc=ok" : " crc=bad"));
}

void TrafficLog::Event(int code) { Line("EV " + QByteArray::number(code)); }

}  // namespace zt
