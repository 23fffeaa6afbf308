#include "settings_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

namespace zt {

namespace {
// The two numbers sit at the start; a huge or binary file is not read whole.
constexpr qint64 kReadLimit = 4096;
}  // namespace

QString SettingsFilePath(const QString& dir) { return QDir(dir).filePath(QStringLiteral("comm.set")); }

QString ChooseSettingsDir(const QString& chosen, const QString& exeDir, const QString& userDir)
{
    if (!chosen.isEmpty())
        return chosen;
    return CanCreateFilesIn(exeDir) ? exeDir : userDir;
}

bool CanCreateFilesIn(const QString& dir)
{
    // Tried, not read off the permission bits: root, ACLs, read-only mounts and
    // Windows' virtualised folders all make those lie.
    QTemporaryFile probe(QDir(dir).filePath(QStringLiteral("comm.set.XXXXXX")));
    return !dir.isEmpty() && probe.open();
}

CommSettings ReadSettingsFile(const QString& dir)
{
    QFile file(SettingsFilePath(dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(kReadLimit);
    return ParseCommSettings(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
}

bool WriteSettingsFile(const QString& dir, const CommSettings& s, QString* error)
{
    QSaveFile file(SettingsFilePath(dir));
    // A protected folder may hold a comm.set the operator may write: the
    // temporary file cannot be made beside it, so write the file in place.
    file.setDirectWriteFallback(true);
    const std::string content = FormatCommSettings(s);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(content.data(), static_cast<qint64>(content.size())) != static_cast<qint64>(content.size())) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // QSaveFile buffers: without a flush a full disk only shows after the
    // rename, which would leave an empty file behind a reported success.
    if (!file.flush()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace zt
