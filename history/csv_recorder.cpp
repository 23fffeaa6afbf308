#include "csv_recorder.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "traffic_log.h"

namespace zt {

namespace {

QByteArray Header() { return QByteArray(kMeasurementCsvHeader.data(), static_cast<int>(kMeasurementCsvHeader.size())); }

// Qt leaves its error text empty when a write came up short (a full disk); say what the system would.
QString WriteError(const QFile& file)
{
    const QString why = file.errorString();
    if (!why.isEmpty() && why != QLatin1String("Unknown error"))
        return why;
    return QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : ENOSPC));
}

}  // namespace

bool CsvRecorder::Appendable(const QString& path, QString* error)
{
    std::string why;
    if (MeasurementCsvAppendable(path.toStdString(), &why))
        return true;
    *error = QString::fromStdString(why);
    return false;
}

bool CsvRecorder::Start(const QString& path, Mode mode, QString* error)
{
    Stop();
    QString why;
    if (mode == Mode::Append && !Appendable(path, &why)) {
        if (error)
            *error = why;
        return false;
    }
    file_.setFileName(path);
    const bool header = mode == Mode::Replace || !file_.exists() || file_.size() == 0;
    // Unbuffered: each line reaches the system in its own write, and a failing
    // write is seen on that line, not at some later flush.
    const QIODevice::OpenMode how =
        mode == Mode::Replace ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite | QIODevice::Append;
    if (!file_.open(how | QIODevice::Unbuffered)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    path_ = path;
    if (header)
        return WriteLine(Header(), error);
    // A line a crash cut short ends before the new ones start.
    if (file_.seek(file_.size() - 1)) {
        char last = 0;
        if (file_.getChar(&last) && last != '\n' && !file_.write("\n", 1)) {
            if (error)
                *error = WriteError(file_);
            file_.close();
            return false;
        }
    }
    return true;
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
    errno = 0;
    if (file_.write(bytes) != bytes.size())
        why = WriteError(file_);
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
