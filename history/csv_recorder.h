#pragma once

#include <QFile>
#include <QString>

#include "measurement_csv.h"

namespace zt {

// Appends measurements to a CSV file, one line each, written through to the
// system at once so a crash or power cut loses at most the line being written.
class CsvRecorder {
public:
    // Replace: the file starts anew with the header line (the operator agreed in the file
    // dialog). Append: a recording is never destroyed; new lines go after those of a file
    // that starts with this header, a missing or empty file gets the header first, and
    // any other file is refused. False with the reason.
    enum class Mode { Replace, Append };
    bool Start(const QString& path, Mode mode, QString* error);
    // Whether Append may write into `path`; the reason when not.
    static bool Appendable(const QString& path, QString* error);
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
