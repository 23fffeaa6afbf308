/*
 * Shows a modal message box with a single OK button and returns once it has been closed.
 */
#include "message_sink.h"

#include <QMessageBox>

namespace zt {

void QtMessageSink::Show(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace zt
