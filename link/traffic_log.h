#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace zt {

// One line per request sent and per serial event, written as it happens:
//   2026-12-14T05:44:07.123 TX 01 03 00 00 00 03 05 CB
//   2026-12-14T05:44:07.145 RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok
//   2026-12-14T05:44:09.001 EV 1100
class TrafficLog {
public:
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return file_.isOpen(); }
    void Sent(const QByteArray& bytes);
    void Received(const QByteArray& bytes);
    void Event(int code);

    static QString Timestamp();

private:
    void Line(const QByteArray& line);
    QFile file_;
};

}  // namespace zt
