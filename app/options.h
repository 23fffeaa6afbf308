#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zt {

struct Options {
    bool demo = false;
    QList<QPair<int, QString>> pins;  // --port N=DEVICE
    QString settingsDir;              // empty: the executable's directory, or the user's configuration directory
    QString logFile;                  // --log FILE
    QString recordFile;               // --record FILE
    bool trend = false;               // --trend
    int replyTimeoutMs = 0;           // --reply-timeout MS; 0: the link's default
    int retries = -1;                 // --retries N; below 0: the link's default
    int demoTurnaroundMs = 5;         // --demo-turnaround MS
    int demoJitterMs = 0;             // --demo-jitter MS
};

// False with a message in *error on a bad option; *exitNow for --help/--version.
bool ParseOptions(const QStringList& arguments, Options* options, QString* error, bool* exitNow);

}  // namespace zt
