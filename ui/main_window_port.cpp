// The window's port group: picking and saving a port, what the operator is told of a port that
// failed, and the tooltips and indicator that show it.
#include "main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>

#include "calibration_dialog.h"
#include "finder_dialog.h"
#include "measurement_history.h"
#include "port_map.h"
#include "serial_port.h"
#include "main_window_parts.h"
#include "ui_main_window.h"

namespace zt {

using namespace window;

// ---- port settings

void MainWindow::SetUpFinder()
{
    findAction_ = new QAction(texts::kFindAction, this);
    findAction_->setShortcut(QKeySequence::Find);
    addAction(findAction_);
    connect(findAction_, &QAction::triggered, this, &MainWindow::ShowFinder);
    // The group's labels and button leave the right click to it, as the calibration group does.
    ui_->Frame5->setToolTip(texts::kFindTip);
    GiveGroupMenu(ui_->Frame5, findAction_);
}

void MainWindow::ShowFinder()
{
    if (!finder_) {
        QList<int> rates;
        for (const QString& entry : BaudEntries())
            if (const int rate = entry.toInt(); rate > 0)
                rates << rate;
        FinderDialog::Hooks hooks;
        hooks.busy = [this] { return calibration_ && calibration_->Running(); };
        hooks.stopCycle = [this] {
            if (Timer2.isActive())
                cmdStopOnce_Click();
        };
        hooks.use = [this](int baud, int station) {
            const int index = BaudEntries().indexOf(QString::number(baud));
            if (index >= 0)
                SelectBaudIndex(index);
            ui_->txtStationID->setText(QString::number(station));
        };
        hooks.reopened = [this] {
            NoteOpenOutcome();
            UpdateCaption();
        };
        finder_ = std::make_unique<FinderDialog>(*link_, rates, std::move(hooks), this);
    }
    finder_->show();
    finder_->raise();
    finder_->activateWindow();
}

void MainWindow::Combo1_Click()
{
    const int before = link_->Port().CommPort();
    link_->PortPick();
    AfterPortPick(before);
}

void MainWindow::cmdCom_Click()
{
    const int before = link_->Port().CommPort();
    link_->SaveSettings();
    AfterPortPick(before);
}

void MainWindow::AfterPortPick(int before)
{
    if (link_->Port().CommPort() != before) {
        // What the boxes hold came from another port's sensor: grey until this port's replies
        // replace it, and the last exchange's failure was the other port's.
        for (const auto* family : {&txtValue_, &txtsetValue_, &txtSetID_})
            for (QLineEdit* box : *family) {
                if (box == ui_->txtSetID_1 || staleText_.contains(box))
                    continue;
                staleText_.insert(box, box->palette().color(QPalette::Text));
                QPalette p = box->palette();
                p.setColor(QPalette::Text, kStaleText);
                box->setPalette(p);
            }
        ShowReplyProblem(QString());
    }
    NoteOpenOutcome();
    UpdateCaption();
}

// The closed-port message cannot tell a missing device from a busy one, and
// the reason goes to standard error, which a desktop start hides. The window
// keeps it where the operator looks: the port list and the red indicator.
void MainWindow::NoteOpenOutcome()
{
    SerialPort& port = link_->Port();
    const int n = port.CommPort();
    // Opened again, or another port: no station has answered on it yet.
    heardSinceOpen_.clear();
    if (port.PortOpen()) {
        if (openFailures_.remove(n) > 0)
            BringToFront(Indicator::Connected);  // the red light was the failed open's
        NotePortTrouble(QString());
        return;
    }
    const QString reason = port.LastOpenError();
    if (reason.isEmpty())
        return;
    openFailures_[n] = reason;
    NotePortTrouble(reason);
    // A green light over a port that never opened would be a failure shown as success.
    BringToFront(Indicator::NotConnected);
}

void MainWindow::NotePortTrouble(const QString& reason)
{
    const int n = link_->Port().CommPort();
    QString text;
    if (!reason.isEmpty()) {
        const QString device = ports_ ? ports_->DeviceForPort(n) : QString();
        text = device.isEmpty() ? QStringLiteral("COM%1: %2").arg(n).arg(reason)
                                : QStringLiteral("COM%1 (%2): %3").arg(n).arg(device, reason);
        if (reason.startsWith(QLatin1String("permission denied")))
            text += QStringLiteral(
                "\nAdd yourself to the dialout group (sudo usermod -aG dialout $USER), "
                "then log out and in again.");
    }
    ui_->Combo1->setToolTip(text);
    portTrouble_ = text;
    UpdateIndicatorTip();
    UpdatePortTooltips();
}

void MainWindow::UpdateIndicatorTip()
{
    // The port's trouble belongs to the red light; how the last exchange went, to all three.
    QString tip = kIndicatorTip;
    if (!replyProblem_.isEmpty()) {
        tip += QLatin1Char('\n') + kExchangeFailed + replyProblem_;
        if (!replyHint_.isEmpty())
            tip += QLatin1Char('\n') + replyHint_;
    }
    for (QLabel* image : {ui_->ImgYellow, ui_->imgConnected})
        if (image->toolTip() != tip)
            image->setToolTip(tip);
    if (!portTrouble_.isEmpty())
        tip = kIndicatorTip + QLatin1Char('\n') + portTrouble_ + tip.mid(kIndicatorTip.size());
    if (cycleWatch_.Stalled())
        tip = kIndicatorTip + QLatin1Char('\n') + cycleWatch_.Tip() + tip.mid(kIndicatorTip.size());
    if (ui_->imgNotConnected->toolTip() != tip)
        ui_->imgNotConnected->setToolTip(tip);
}

void MainWindow::NoteCycleOutcome()
{
    const bool wasStalled = cycleWatch_.Stalled();
    if (!cycleWatch_.Note(Timer2.isActive(), link_->LastReplyProblem(), link_->Port().DroppedSinceRequest()))
        return;
    if (cycleWatch_.Stalled())
        BringToFront(Indicator::NotConnected);
    else if (wasStalled)
        BringToFront(Indicator::Connected);  // a usable reply came
    UpdateIndicatorTip();
}

void MainWindow::UpdatePortTooltips()
{
    for (int i = 0; i < ui_->Combo1->count(); ++i) {
        QStringList lines;
        if (ports_) {
            const QString device = ports_->DeviceForPort(i + 1);
            lines << (device.isEmpty() ? QStringLiteral("(no device)") : device);
        }
        const auto failure = openFailures_.constFind(i + 1);
        if (failure != openFailures_.cend())
            lines << QStringLiteral("cannot open: ") + failure.value();
        ui_->Combo1->setItemData(i, lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n'))),
                                 Qt::ToolTipRole);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->Combo1->view() && event->type() == QEvent::Show && ports_) {
        ports_->Refresh();
        UpdatePortTooltips();
    }
    if (event->type() == QEvent::Wheel && (watched == ui_->Combo1 || watched == ui_->Combo2)) {
        auto* list = static_cast<QComboBox*>(watched);
        if (!list->hasFocus() && !(list->lineEdit() && list->lineEdit()->hasFocus())) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (calibration_) {
        calibration_->Shutdown();
        calibration_->close();
    }
    history_->Shutdown();
    QWidget::closeEvent(event);
}

}  // namespace zt
