#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "traffic_text.h"

namespace zt {

// One line per request sent and per serial event, written as it happens:
//   2026-12-14T05:44:07.123+01:00 TX 01 06 0A 07 00 64 3A 38
//   2026-12-14T05:44:07.140+01:00 RX 01 06 0A 07 00 64 incomplete 6/8
//   2026-12-14T05:44:09.001+01:00 RX 3A 38 dropped crc=ok
//   2026-12-14T05:44:09.001+01:00 TX 01 03 00 00 00 03 05 CB
//   2026-12-14T05:44:09.020+01:00 RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok
//   2026-12-14T05:44:10.500+01:00 EV 1100
// Every byte that arrived is on an RX line: those a receive event took, and
// those that waited below the receive threshold until the next request
// discarded them ("dropped"). The bytes that come back after a request are
// read by the same frame reader as the window's and judged against that
// request: a line gives the verdict of each frame whose last byte it carries
// ("crc=ok", "crc=bad", and "refused: ..." for a frame that does not answer
// the request), after "stray N" when N bytes before it were skipped. A frame
// still short of bytes is "incomplete k/n" (or just "incomplete" while its
// length is not known yet); bytes that begin no reply to the request are
// "unframed" and get no verdict.
class TrafficLog {
public:
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return file_.isOpen(); }
    void Sent(const QByteArray& bytes);
    void Received(const QByteArray& bytes);
    void Dropped(const QByteArray& bytes);
    void Event(int code);

    // ISO-8601 local time with milliseconds and the UTC offset ("2026-12-14T15:02:17.124+08:00"),
    // now or at msecs since the epoch.
    static QString Timestamp();
    static QString Timestamp(qint64 msecsSinceEpoch);

private:
    void Line(const std::string& line);
    QFile file_;
    TrafficText text_;  // the lines' words, shared with the companion's log
};

}  // namespace zt
