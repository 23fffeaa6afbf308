#include "csv_recorder.h"

#include <QFileInfo>

#include "traffic_log.h"

namespace zt {

bool CsvRecorder::Start(const QString& path, QString* error)
{
    Stop();
    file_.setFileName(path);
    // Unbuffered: each line reaches the system in its own write, and a failing
    // write is seen on that line, not at some later flush.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    path_ = path;
    return WriteLine(QByteArray(kMeasurementCsvHeader.data(), static_cast<int>(kMeasurementCsvHeader.size())),
                     error);
}

void CsvRecorder::Stop()
{
    if (file_.isOpen())
        file_.close();
}

bool CsvRecorder::Append(qint64 msecsSinceEpoch, const MeasuredWords& words, QString* error)
{
    if (!IsRecording())
        return false;
    return WriteLine(QByteArray::fromStdString(
                         MeasurementCsvLine(TrafficLog::Timestamp(msecsSinceEpoch).toStdString(), words)),
                     error);
}

bool CsvRecorder::WriteLine(const QByteArray& line, QString* error)
{
    const QByteArray bytes = line + '\n';
    QString why;
    if (file_.write(bytes) != bytes.size())
        why = file_.errorString();
    // Writing into a removed file succeeds on POSIX systems and keeps
    // nothing; the operator must hear that the record is gone.
    else if (!QFileInfo::exists(path_))
        why = QStringLiteral("文件已被删除或移走");
    if (why.isEmpty())
        return true;
    file_.close();
    if (error)
        *error = why;
    return false;
}

}  // namespace zt
