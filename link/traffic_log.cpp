#include "traffic_log.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

QString TrafficLog::Timestamp() { return Timestamp(QDateTime::currentMSecsSinceEpoch()); }

QString TrafficLog::Timestamp(qint64 msecsSinceEpoch)
{
    // With the offset, so that the hour repeated when the clocks go back, and a file read in
    // another time zone, still give the right moment.
#ifndef _WIN32
    // Every recorded line is stamped: the C library's conversion (the zone read once, see
    // ReadLocalZoneOnce) and a printf give the same text as QDateTime at a small part of the cost.
    // Times outside the four-digit years and offsets of odd seconds are left to Qt.
    const qint64 ms = ((msecsSinceEpoch % 1000) + 1000) % 1000;
    const std::time_t secs = static_cast<std::time_t>((msecsSinceEpoch - ms) / 1000);
    std::tm t{};
    if (localtime_r(&secs, &t) && t.tm_year >= 1 - 1900 && t.tm_year <= 9999 - 1900 && t.tm_gmtoff % 60 == 0) {
        char text[48];
        int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
        const long offset = t.tm_gmtoff / 60;
        if (offset == 0)
            text[n++] = 'Z';
        else
            n += std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                               std::labs(offset) / 60, std::labs(offset) % 60);
        return QString::fromLatin1(text, n);
    }
#endif
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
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
    request_ = bytes;
    Line("TX " + Hex(bytes));
}

void TrafficLog::Received(const QByteArray& bytes) { Line("RX " + Hex(bytes) + Verdicts(bytes)); }

void TrafficLog::Dropped(const QByteArray& bytes) { Line("RX " + Hex(bytes) + " dropped" + Verdicts(bytes)); }

QByteArray TrafficLog::Verdicts(const QByteArray& bytes)
{
    reply_ += bytes;
    if (request_.size() != kRequestSize) {
        // Nothing was asked, so nothing can be framed against it.
        reply_.clear();
        return " unframed";
    }
    const auto* request = reinterpret_cast<const std::uint8_t*>(request_.constData());
    QByteArray out;
    while (!reply_.isEmpty()) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(reply_.constData());
        const auto count = static_cast<std::size_t>(reply_.size());
        const ReplyVerdict v = CheckReply(request, data, count);
        if (!v.complete) {
            if (v.status != ReplyStatus::Incomplete)
                out += " unframed";
            else if (count - v.start < v.length)
                out += " incomplete " + QByteArray::number(qulonglong(count - v.start)) + '/' +
                       QByteArray::number(qulonglong(v.length));
            else
                out += " incomplete";
            break;
        }
        if (v.start > 0)
            out += " stray " + QByteArray::number(qulonglong(v.start));
        out += v.status == ReplyStatus::BadCrc ? " crc=bad" : " crc=ok";
        if (v.status != ReplyStatus::Ok && v.status != ReplyStatus::BadCrc)
            out += " refused: " + QByteArray::fromStdString(ReplyProblem(request, v, data, count, 0));
        reply_.remove(0, static_cast<int>(v.start + v.length));
    }
    return out;
}

void TrafficLog::Event(int code) { Line("EV " + QByteArray::number(code)); }

}  // namespace zt
