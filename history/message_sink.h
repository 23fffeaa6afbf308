#pragma once

#include <QString>

#include "link_view.h"

class QWidget;

namespace zt {

// Where the window's modal messages go. The program shows Qt message boxes;
// tests record the messages and return at once.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void Show(QWidget* parent, const QString& text, const QString& title, MessageIcon icon) = 0;
    // A question before something that cannot be undone; true when the operator agrees.
    virtual bool Confirm(QWidget* parent, const QString& text, const QString& title) = 0;
};

class QtMessageSink : public MessageSink {
public:
    void Show(QWidget* parent, const QString& text, const QString& title, MessageIcon icon) override;
    bool Confirm(QWidget* parent, const QString& text, const QString& title) override;
};

}  // namespace zt
