/*
 * Remembers one folder in memory and, once a store is named, in an INI file that is read at
 * SetStore and written when the folder changes.
 */
#include "recent_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace zt {

namespace {
const QString kKey = QStringLiteral("folders/last");
}

void RecentFolder::SetStore(const QString& iniPath)
{
    store_ = iniPath;
    // Without the key the folder becomes empty, and Folder() falls back.
    if (!store_.isEmpty())
        folder_ = QSettings(store_, QSettings::IniFormat).value(kKey).toString();
}

QString RecentFolder::Folder() const
{
    if (!folder_.isEmpty() && QFileInfo(folder_).isDir())
        return folder_;
    // A documents folder that does not exist would open the dialog at home with its name typed in.
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return docs;
    return QDir::homePath();
}

void RecentFolder::Remember(const QString& path)
{
    const QFileInfo info(path);
    // An existing folder is taken itself, anything else gives its parent: /data/a.csv yields
    // /data, even before the file exists.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (folder.isEmpty() || folder == folder_)
        return;
    folder_ = folder;
    if (!store_.isEmpty())
        QSettings(store_, QSettings::IniFormat).setValue(kKey, folder_);
}

}  // namespace zt
