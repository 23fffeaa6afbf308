/*
 * Hands each file question to Qt's static dialog functions, which block until the operator answers
 * and return an empty string on cancel.
 */
#include "file_asker.h"

#include <QFileDialog>

namespace zt {

QString QtFileAsker::SaveFileName(QWidget* parent, const QString& title, const QString& proposed, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

QString QtFileAsker::OpenFileName(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

}  // namespace zt
