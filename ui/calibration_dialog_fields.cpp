/*
 * Places the calibration dialog beside the window and treats its entry boxes as one set: locked
 * and greyed while a run goes, checked for a passed due date, and named for screen readers. The
 * per-quantity boxes are reached through the member arrays such as reference_ and slope_, which
 * must point at real boxes before SetEditable or NameEntries runs, as neither tests for null.
 * PlaceBeside is plain geometry on the rectangles it is given and moves nothing itself.
 */
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "calibration_dialog.h"
#include "calibration_record.h"
#include "message_sink.h"
#include "ui_calibration_dialog.h"

// The dialog's entries as a whole: their names for screen readers, their look while a run
// goes, the reference's due date, and where the dialog stands beside the window.

namespace zt {

Placement PlaceBeside(const QRect& screen, const QRect& window, const QSize& dialog)
{
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a dialog taller than the screen thus starts at the screen's top.
    const int top = std::clamp(window.top(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - dialog.height()));
    if (window.right() + 1 + dialog.width() <= screen.right() + 1)
        return {window.topLeft(), {window.right() + 1, top}};
    if (window.left() - dialog.width() >= screen.left())
        return {window.topLeft(), {window.left() - dialog.width(), top}};
    const QPoint moved(screen.left(), window.top());
    // QRect::right() is left + width - 1, hence the + 1. On a screen 1366 wide, a 900 wide window
    // and a 700 wide dialog give min(900, 666) = 666, so the dialog covers the window's last 234
    // pixels. The outer max holds a dialog wider than the screen at the left edge.
    const int x = std::max(screen.left(), std::min(screen.left() + window.width(), screen.right() + 1 - dialog.width()));
    return {moved, {x, top}};
}

void CalibrationDialog::SetEditable(bool editable)
{
    // Read-only and drawn so: a box that looked editable during a run invited typing that the run ignores.
    std::vector<QLineEdit*> boxes{ui_->txtTag, ui_->txtOperator, ui_->txtInstrument, ui_->txtCertificate,
                                  ui_->txtDue, ui_->txtAmbient};
    for (std::size_t row = 0; row < 3; ++row)
        boxes.insert(boxes.end(), {reference_[row], refU_[row], tolerance_[row], spread_[row], slope_[row]});
    for (QLineEdit* box : boxes) {
        box->setReadOnly(!editable);
        QPalette p = box->palette();
        // Both looks come from the dialog's own palette, so unlocking needs no saved copy of the
        // box's earlier colours.
        p.setBrush(QPalette::Base, editable ? palette().brush(QPalette::Base) : palette().brush(QPalette::Window));
        p.setBrush(QPalette::Text, editable ? palette().brush(QPalette::Text) : palette().brush(QPalette::PlaceholderText));
        box->setPalette(p);
    }
    for (QAbstractSpinBox* spin : {static_cast<QAbstractSpinBox*>(ui_->spnWindow), static_cast<QAbstractSpinBox*>(ui_->spnInterval),
                                   static_cast<QAbstractSpinBox*>(ui_->spnLimit)})
        spin->setEnabled(editable);
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->chkVerifyOnly, ui_->chkKeepFailed, ui_->cmdRecord,
                                                      ui_->cmdStart, ui_->cmdReport, ui_->cmdRestore})
        w->setEnabled(editable);
    // Overrides the loop above: a report also needs a finished run with results.
    ui_->cmdReport->setEnabled(editable && !report_.results.empty());
    ui_->cmdStop->setEnabled(!editable);
    // Off in both states, so whatever enables it has to come after this call.
    ui_->cmdWrite->setEnabled(false);
}

bool CalibrationDialog::DueAccepted()
{
    const QString due = ui_->txtDue->text().trimmed();
    if (due.isEmpty())
        return true;
    if (!CalDateValid(due.toStdString())) {
        Tell(texts::kDueFormat.arg(due));
        return false;
    }
    const QString today = QString::fromStdString(CalToday());
    // Text order is date order here because CalDateValid has already passed the typed form; a due
    // date of today still counts as valid.
    if (due >= today)
        return true;
    if (messages_.Confirm(this, texts::kDuePassed.arg(due, today), texts::kCalibrateTitle))
        return true;
    ui_->lblStatus->setText(texts::kDueRefused);
    return false;
}

void CalibrationDialog::NameEntries()
{
    for (std::size_t row = 0; row < 3; ++row) {
        const QString q = CalQuantityName(int(row));
        reference_[row]->setAccessibleName(q + QStringLiteral("参考值"));
        refU_[row]->setAccessibleName(q + QStringLiteral("参考不确定度 (k=2)"));
        tolerance_[row]->setAccessibleName(q + QStringLiteral("允差"));
        spread_[row]->setAccessibleName(q + QStringLiteral("稳定波动限"));
        slope_[row]->setAccessibleName(q + QStringLiteral("斜率限（每分钟）"));
    }
    ui_->spnWindow->setAccessibleName(QStringLiteral("稳定窗口 (s)"));
    ui_->spnInterval->setAccessibleName(QStringLiteral("读数间隔 (s)"));
    ui_->spnLimit->setAccessibleName(QStringLiteral("最长等待 (s)"));
    ui_->txtTag->setAccessibleName(QStringLiteral("传感器编号"));
    ui_->txtOperator->setAccessibleName(QStringLiteral("操作员"));
    ui_->txtInstrument->setAccessibleName(QStringLiteral("参考仪器"));
    ui_->txtCertificate->setAccessibleName(QStringLiteral("参考仪器证书编号"));
    ui_->txtDue->setAccessibleName(QStringLiteral("参考仪器有效期至"));
    ui_->txtAmbient->setAccessibleName(QStringLiteral("环境条件"));
    ui_->chkVerifyOnly->setAccessibleName(QStringLiteral("仅核查（不写入偏移）"));
}

}  // namespace zt
