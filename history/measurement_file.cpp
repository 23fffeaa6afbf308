/*
 * Turns a measurement CSV into a SampleStore, line by line. The first line must be the known
 * header; each later line that isn't blank is parsed into a row, its time converted by one
 * TimeReader that lives for the whole load, and its values appended. Samples gather in a local
 * store that is moved to the caller's only at the end, so each failure return leaves the caller's
 * data as it was.
 */
#include "measurement_file.h"

#include <QDateTime>
#include <QFile>
#include <cmath>

#include "measurement_csv.h"

namespace zt {

namespace {

// Returns -1 at the first character that is not a digit. There is no bounds check: the caller must
// know that at + n lies within s, as Read does from its length test.
int Digits(const std::string& s, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// ISO-8601 time with milliseconds, with its UTC offset ("+08:00", "Z") or, as
// files written before have it, local time without one. The hour's start is
// looked up once per hour of data, since a day's file has 1.7 million lines;
// minutes, seconds and milliseconds are added by hand.
class TimeReader {
public:
    bool Read(const std::string& text, qint64* msecs)
    {
        // Date, time and milliseconds take 23 characters, so zone is the length of what follows: 0
        // for local time, 1 for "Z", 6 for "+08:00". Other lengths go to Qt's parser below.
        const std::size_t zone = text.size() >= 23 ? text.size() - 23 : 2;  // 2: too short for the quick way
        if ((zone == 0 || zone == 1 || zone == 6) && text[13] == ':' && text[16] == ':' && text[19] == '.') {
            const int mm = Digits(text, 14, 2), ss = Digits(text, 17, 2), ms = Digits(text, 20, 3);
            if (mm >= 0 && mm < 60 && ss >= 0 && ss < 60 && ms >= 0) {
                // The key holds date, hour and offset, so the same hour under another offset is
                // looked up anew. With 05:07.250 past the hour, 300000 + 7000 + 250 = 307250 ms
                // are added to its start.
                const std::string key = text.substr(0, 13) + text.substr(23);
                if (key != hourKey_) {
                    const QDateTime hour =
                        QDateTime::fromString(QString::fromStdString(text.substr(0, 13)) + QStringLiteral(":00:00") +
                                                  QString::fromStdString(text.substr(23)),
                                              Qt::ISODate);
                    if (!hour.isValid())
                        return false;
                    hourKey_ = key;
                    hourStart_ = hour.toMSecsSinceEpoch();
                }
                *msecs = hourStart_ + mm * 60000LL + ss * 1000LL + ms;
                return true;
            }
        }
        const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
        if (!t.isValid())
            return false;
        *msecs = t.toMSecsSinceEpoch();
        return true;
    }

private:
    std::string hourKey_;
    qint64 hourStart_ = 0;
};

}  // namespace

bool LoadMeasurementFile(const QString& path, SampleStore* store, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开文件 %1：%2").arg(path, file.errorString());
        return false;
    }
    SampleStore loaded;
    TimeReader times;
    qint64 lineNo = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        ++lineNo;
        const bool finished = line.endsWith('\n');
        // Takes off "\n" and "\r\n" alike; whether the line was finished had to be noted before
        // this.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (lineNo == 1) {
            if (line.startsWith("\xEF\xBB\xBF"))
                line.remove(0, 3);
            if (!IsMeasurementCsvHeader(line.toStdString())) {
                *error = QStringLiteral("%1 不是测量记录文件：第一行应为 %2")
                             .arg(path, QString::fromLatin1(kMeasurementCsvHeader.data(),
                                                            static_cast<int>(kMeasurementCsvHeader.size())));
                return false;
            }
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const auto row = ParseMeasurementCsvLine(line.toStdString());
        qint64 msecs = 0;
        if (!row || !times.Read(row->time, &msecs)) {
            // Both conditions are needed: a bad line that ends in a newline, or has more data
            // after it, is damage and refuses the file.
            if (!finished && file.atEnd())
                break;  // the line a crash cut off
            *error =
                QStringLiteral("%1 第 %2 行格式有误：%3").arg(path).arg(lineNo).arg(QString::fromUtf8(line.left(80)));
            return false;
        }
        // Quantities the row leaves empty stay NaN, which the store keeps out of its summaries.
        SampleStore::Values v{kNotMeasured, kNotMeasured, kNotMeasured};
        for (std::size_t q = 0; q < kQuantities; ++q)
            if (row->values[q])
                v[q] = static_cast<float>(*row->values[q]);
        loaded.Append(msecs, v);
    }
    if (lineNo == 0) {
        *error = QStringLiteral("%1 是空文件").arg(path);
        return false;
    }
    // Reached with a header alone, or when the only data line was the one cut off.
    if (loaded.Empty()) {
        *error = QStringLiteral("%1 中没有测量数据").arg(path);
        return false;
    }
    *store = std::move(loaded);
    return true;
}

}  // namespace zt
