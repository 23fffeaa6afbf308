/*
 * Appends a timestamped line to a file for each request, reception, discard or event. TrafficText
 * words the line; Line adds the time and writes it. Lines that come before a successful Open are
 * dropped, though the bytes still pass through text_.
 */
#include "traffic_log.h"

#include <QDateTime>

namespace zt {

namespace {
std::string Plain(const QByteArray& bytes) { return bytes.toStdString(); }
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

QString TrafficLog::Timestamp() { return Timestamp(QDateTime::currentMSecsSinceEpoch()); }

QString TrafficLog::Timestamp(qint64 msecsSinceEpoch)
{
    const std::string text = LocalTimestamp(msecsSinceEpoch);
    if (!text.empty())
        return QString::fromStdString(text);
    // Times outside the four-digit years and offsets of odd seconds are left to Qt.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    // With a fixed offset Qt prints the offset after the time; a plain local time would be written
    // without one.
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void TrafficLog::Line(const std::string& line)
{
    if (!file_.isOpen())
        return;
    file_.write(Timestamp().toLatin1() + ' ' + QByteArray::fromStdString(line) + '\n');
    // Flushed per line so that a crash of the program does not lose lines still in the buffer.
    file_.flush();
}

void TrafficLog::Sent(const QByteArray& bytes) { Line(text_.Sent(Plain(bytes))); }

void TrafficLog::Received(const QByteArray& bytes) { Line(text_.Received(Plain(bytes))); }

void TrafficLog::Dropped(const QByteArray& bytes) { Line(text_.Dropped(Plain(bytes))); }

void TrafficLog::Event(int code) { Line(TrafficText::Event(code)); }

}  // namespace zt
