#pragma once

#include <QString>

#include "settings_text.h"

namespace zt {

// "comm.set" in the given directory.
QString SettingsFilePath(const QString& dir);

// Where "comm.set" is kept: `chosen` (--settings-dir) when given; else the
// executable's folder `exeDir` when a file can be created there, as a copy run
// from a folder expects; else `userDir`, the per-user configuration folder, since
// nobody may write beside an installed program (Program Files, /usr/bin).
QString ChooseSettingsDir(const QString& chosen, const QString& exeDir, const QString& userDir);

// Whether a new file can be created in `dir`.
bool CanCreateFilesIn(const QString& dir);

// What could be read; 0 for the rest (also when the file is missing or unreadable).
CommSettings ReadSettingsFile(const QString& dir);

// Replaces the file atomically: a crash or a full disk leaves the old content.
// Where no file can be made in the directory but the file itself is writable,
// it is written in place instead (not atomic then).
// On failure returns false and says why in *error.
bool WriteSettingsFile(const QString& dir, const CommSettings& s, QString* error);

}  // namespace zt
