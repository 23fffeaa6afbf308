// The traffic log: every byte that came, a CRC verdict only for whole frames.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>

#include "traffic_log.h"

namespace zt {
namespace {

struct Chunk {
    char how;  // 'T' sent, 'R' taken by a receive event, 'D' dropped before the next request
    const char* hex;
};

struct LogCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<std::string> lines;  // without the timestamps
};

std::vector<std::string> Logged(const std::vector<Chunk>& chunks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.log");
    {
        TrafficLog log;
        EXPECT_TRUE(log.Open(path, nullptr));
        for (const Chunk& c : chunks) {
            const QByteArray bytes = QByteArray::fromHex(c.hex);
            if (c.how == 'T')
                log.Sent(bytes);
            else if (c.how == 'R')
                log.Received(bytes);
            else
                log.Dropped(bytes);
        }
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    std::vector<std::string> lines;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.push_back(line.mid(line.indexOf(' ') + 1).toStdString());
    }
    return lines;
}

TEST(TrafficLog, VerdictsOnlyForWholeFrames)
{
    const LogCase cases[] = {
        {"measurement",
         {{'T', "010300000003 05CB"}, {'R', "010306 09E6 1770 2710 3669"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok"}},
        {"bad crc",
         {{'T', "010300000003 05CB"}, {'R', "010306 09E6 1770 2710 3696"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 01 03 06 09 E6 17 70 27 10 36 96 crc=bad"}},
        {"write echo taken at 6, tail dropped by the next request",
         {{'T', "01060A070064 3A38"}, {'R', "01060A070064"}, {'D', "3A38"}, {'T', "010300070001 35CB"}},
         {"TX 01 06 0A 07 00 64 3A 38", "RX 01 06 0A 07 00 64 incomplete 6/8", "RX 3A 38 dropped crc=ok",
          "TX 01 03 00 07 00 01 35 CB"}},
        {"reply in three pieces",
         {{'T', "010300000003 05CB"}, {'R', "01"}, {'R', "0306 09E6"}, {'R', "1770 2710 3669"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 01 incomplete", "RX 03 06 09 E6 incomplete 5/11",
          "RX 17 70 27 10 36 69 crc=ok"}},
        {"exception reply",
         {{'T', "010300000003 05CB"}, {'R', "018302 C0F1"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 01 83 02 C0 F1 crc=ok refused: exception 02: illegal data address"}},
        {"the tail of a late reply, then the reply",
         {{'T', "010300000003 05CB"}, {'R', "27103669 010306"}, {'R', "09E6 1770 2710 3669"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 27 10 36 69 01 03 06 incomplete 3/11",
          "RX 09 E6 17 70 27 10 36 69 stray 4 crc=ok"}},
        {"a reply from another station",
         {{'T', "010300000003 05CB"}, {'R', "050306 09E6 1770 2710 04A9"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 05 03 06 09 E6 17 70 27 10 04 A9 crc=ok refused: reply from station 5"}},
        {"two frames in one read",
         {{'T', "FA2502000001 99FE"}, {'R', "FA25010C 20A2 FA25010C 20A2"}},
         {"TX FA 25 02 00 00 01 99 FE", "RX FA 25 01 0C 20 A2 FA 25 01 0C 20 A2 crc=ok crc=ok"}},
        {"bytes of no known layout",
         {{'T', "010300000003 05CB"}, {'R', "7F7F7F7F"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 7F 7F 7F 7F unframed"}},
        {"a request ends what is left of the last reply",
         {{'T', "010300000003 05CB"},
          {'R', "010306 09E6"},
          {'T', "010300000003 05CB"},
          {'R', "010306 09E6 1770 2710 3669"}},
         {"TX 01 03 00 00 00 03 05 CB", "RX 01 03 06 09 E6 incomplete 5/11", "TX 01 03 00 00 00 03 05 CB",
          "RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok"}},
    };
    for (const LogCase& c : cases)
        EXPECT_EQ(Logged(c.chunks), c.lines) << c.name;
}

// Recorded files and logs keep their exact text now that the stamp is formatted without
// QDateTime: the same as Qt's ISO text with the offset, in zones with odd offsets, on both
// sides of the clocks going forward and back, before 1970 and at each end of a second.
TEST(TrafficLog, TimestampsAsQtWritesThem)
{
    const char* const zones[] =
        {"UTC", "Asia/Shanghai", "Europe/Berlin", "America/St_Johns", "Asia/Kathmandu", "America/Los_Angeles"};
    const qint64 instants[] = {
        0,                  // the epoch
        -1,                 // the last millisecond before it
        -86'400'123,        // a day and a bit before
        1'774'745'999'999,  // 2026-03-29 00:59:59.999 UTC: Berlin's last winter millisecond
        1'774'746'000'000,  // and its first summer one
        1'792'889'999'500,  // 2026-10-25 00:59:59.500 UTC: Berlin's summer ends
        1'792'890'000'001,
        1'797'231'737'124,  // 2026-12-14
        1'772'963'999'999,  // 2026-03-08 09:59:59.999 UTC: Los Angeles goes forward
        1'772'964'000'000,
        4'102'444'799'999,  // the last millisecond of 2099
    };
    const char* const saved = std::getenv("TZ");
    const std::string before = saved ? saved : "";
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const qint64 ms : instants) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
            const QString qt = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
            EXPECT_EQ(TrafficLog::Timestamp(ms).toStdString(), qt.toStdString()) << zone << " at " << ms;
        }
    }
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace zt
