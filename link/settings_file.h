#pragma once

#include <QString>

#include "settings_text.h"

namespace zt {

// "comm.set" in the given directory.
QString SettingsFilePath(const QString& dir);

// What could be read; 0 for the rest (also when the file is missing or unreadable).
CommSettings ReadSettingsFile(const QString& dir);

// Replaces the file atomically: a crash or a full disk leaves the old content.
// Where no file can be made in the directory but the file itself is writable,
// it is written in place instead (not atomic then).
// On failure returns false and says why in *error.
bool WriteSettingsFile(const QString& dir, const CommSettings& s, QString* error);

}  // namespace zt
