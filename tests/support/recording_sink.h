#pragma once

// What the operator would have been told, recorded instead of shown: for the window's tests
// and the benchmarks.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>

#include "message_sink.h"

namespace zt {

struct Shown {
    QString text;
    QString title;
    MessageIcon icon;
};

// Records what the operator would have been told and closes the box at once.
// `onShow` runs while the "box" is open, for tests of what happens meanwhile.
class RecordingSink : public MessageSink {
public:
    void Show(QWidget*, const QString& text, const QString& title, MessageIcon icon) override
    {
        shown.append({text, title, icon});
        if (echoAs)
            std::fprintf(stderr, "%s: the window said: %s\n", echoAs, qPrintable(text));
        if (onShow)
            onShow();
    }
    bool Confirm(QWidget*, const QString& text, const QString& title) override
    {
        asked.append({text, title, MessageIcon::None});
        return confirm;
    }
    QStringList Texts() const
    {
        QStringList t;
        for (const auto& s : shown)
            t << s.text;
        return t;
    }
    // The first line of each text: a message without what the window adds beneath it.
    QStringList Heads() const
    {
        QStringList t;
        for (const auto& s : shown)
            t << s.text.section(QLatin1Char('\n'), 0, 0);
        return t;
    }
    QList<Shown> shown;
    QList<Shown> asked;  // the questions, answered with `confirm`
    bool confirm = false;
    std::function<void()> onShow;
    // Set (to the program's name) by the benchmarks: a message on stderr at once tells why a run went wrong.
    const char* echoAs = nullptr;
};

}  // namespace zt
