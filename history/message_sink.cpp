#include "message_sink.h"

#include <QMessageBox>

namespace zt {

void QtMessageSink::Show(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

bool QtMessageSink::Confirm(QWidget* parent, const QString& text, const QString& title)
{
    // "No" is the default: Enter pressed by habit keeps the data.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace zt
