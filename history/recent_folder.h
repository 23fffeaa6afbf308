#pragma once

#include <QString>

namespace zt {

// The folder the operator last chose a recording, a picture or a file to open in, kept
// between runs in a small INI file beside comm.set (the settings file's format stays as it
// is), so that every file dialog starts where the operator works.
class RecentFolder {
public:
    // Where it is kept; empty: only for this run.
    void SetStore(const QString& iniPath);
    // The remembered folder while it exists; else the documents folder if it exists; else home.
    QString Folder() const;
    // Takes the folder of `path` (a file, or a folder).
    void Remember(const QString& path);

private:
    QString store_;
    QString folder_;
};

}  // namespace zt
