#include "message_sink.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace zt {

namespace {

// A box is as wide as its text, and a window manager cuts a title wider than that ("系…").
// Qt sizes the box again as it shows (setFixedSize from the layout's minimum), so the width
// goes in as a spacer of the layout. The allowance is for the title bar's icon and buttons,
// in lines of text so that it grows with the font; the title font may be bold.
void FitTitle(QMessageBox& box)
{
    QFont font = box.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 8 * metrics.height();
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

void QtMessageSink::Show(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, parent);
    FitTitle(box);
    box.exec();
}

bool QtMessageSink::Confirm(QWidget* parent, const QString& text, const QString& title)
{
    // "No" is the default: Enter pressed by habit keeps the data.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    FitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace zt
