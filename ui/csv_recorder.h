#pragma once

#include <QFile>
#include <QString>

#include "measurement_csv.h"

namespace zt {

// Appends measurements to a CSV file, one line each, written through to the
// system at once so a crash or power cut loses at most the line being written.
class CsvRecorder {
public:
    // Replaces the file with the header line; false with the reason.
    bool Start(const QString& path, QString* error);
    void Stop();
    bool IsRecording() const { return file_.isOpen(); }
    QString Path() const { return path_; }

    // One line stamped at msecs since the epoch. On a failed write (disk
    // full, file removed, no permission) recording stops and the reason is
    // returned; the caller tells the operator once.
    bool Append(qint64 msecsSinceEpoch, const MeasuredWords& words, QString* error);

private:
    bool WriteLine(const QByteArray& line, QString* error);
    QFile file_;
    QString path_;
};

}  // namespace zt
