// The window as the link sees it (LinkView): the send and receive boxes, the indicator, the
// messages and the lists of ports and rates.
#include "main_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "requests.h"
#include "serial_port.h"
#include "main_window_parts.h"
#include "ui_main_window.h"

namespace zt {

using namespace window;

// ---- LinkView

void MainWindow::SetCommandText(const QString& text) { SetChangedText(ui_->txtCommand, text); }

void MainWindow::SetReceiveText(const QString& text) { ui_->txtState->setPlainText(text); }

void MainWindow::SetEventCountText(const QString& text) { SetChangedText(ui_->lblErrCounter, text); }

void MainWindow::BringToFront(Indicator which)
{
    // A cycle that cannot proceed keeps the red light, with its tooltip saying why, whatever
    // each new request and the bytes that come meanwhile would show.
    if (cycleWatch_.Stalled())
        which = Indicator::NotConnected;
    // Raising the image already in front would still repaint the indicator.
    if (which == front_)
        return;
    // The images are opaque, so the one raised is the only control repainted. The red one is a
    // pixel narrower and transparent at its edges: while it is in front the others are hidden,
    // so that nothing of them shows around it.
    const bool red = which == Indicator::NotConnected;
    if (red != (front_ == Indicator::NotConnected)) {
        ui_->ImgYellow->setVisible(!red);
        ui_->imgConnected->setVisible(!red);
    }
    front_ = which;
    switch (which) {
    case Indicator::NotConnected:
        ui_->imgNotConnected->raise();
        break;
    case Indicator::Yellow:
        ui_->ImgYellow->raise();
        break;
    case Indicator::Connected:
        ui_->imgConnected->raise();
        break;
    }
}

void MainWindow::ShowReply(const Request& request, const SensorReply& reply)
{
    for (const DisplayUpdate& u : DecodeReply(request, reply))
        ApplyUpdate(u);
}

void MainWindow::ShowReplyProblem(const QString& problem)
{
    // A refused reply is shown in red and says why in its tooltip, so that the
    // operator sees it without a box in the way and without a control moving.
    if (problem == replyProblem_)
        return;
    replyProblem_ = problem;
    QPalette p = receivePalette_;
    if (!problem.isEmpty())
        p.setColor(QPalette::Text, QColor(0xC0, 0, 0));
    ui_->txtState->setPalette(p);
    UpdateReplyTips();
}

void MainWindow::UpdateReplyTips()
{
    QString tip = replyProblem_.isEmpty() ? QString() : kExchangeFailed + replyProblem_;
    if (!tip.isEmpty() && !replyHint_.isEmpty())
        tip += QLatin1Char('\n') + replyHint_;
    ui_->txtState->setToolTip(tip);
    UpdateIndicatorTip();
}

void MainWindow::NoteHeard(const Request& request, const SensorReply& reply)
{
    const ReplyStatus st = reply.verdict.status;
    const int station = request.frame[0];
    if (StationAnswered(st))
        heardSinceOpen_.insert(station);
    // Silence alone, on an open port that dropped nothing: a fault of the set-up rather than of
    // the line, which the problem's own words would name. Any sensor answers the address query.
    const PortDrops drops = link_->Port().DroppedSinceRequest();
    const bool setUp = st == ReplyStatus::NoReply && link_->Port().PortOpen() && link_->LastEchoNote().isEmpty() &&
                       drops.frames == 0 && drops.bytes == 0 && request.kind != RequestKind::ReadDeviceAddress;
    const QString hint = setUp && !heardSinceOpen_.contains(station) ? texts::kNeverHeardFormat.arg(station) : QString();
    if (hint == replyHint_)
        return;
    replyHint_ = hint;
    UpdateReplyTips();
}

void MainWindow::ApplyUpdate(const DisplayUpdate& update)
{
    QLineEdit* box = nullptr;
    switch (update.family) {
    case BoxFamily::txtValue:
        box = txtValue(update.index);
        break;
    case BoxFamily::txtsetValue:
        box = txtsetValue(update.index);
        // What the sensor holds, read: writing it back is the operator's choice.
        if (update.kind == DisplayUpdate::Kind::Text && update.index >= 0 && update.index < 3)
            offsetChosen_.at(std::size_t(update.index)) = true;
        break;
    case BoxFamily::txtSetID:
        box = txtSetID(update.index);
        break;
    case BoxFamily::txtStationID:
        box = ui_->txtStationID;
        break;
    }
    if (!box)
        return;
    if (const auto stale = staleText_.constFind(box); stale != staleText_.cend()) {
        // The open port's sensor speaks for this box now.
        QPalette p = box->palette();
        p.setColor(QPalette::Text, *stale);
        box->setPalette(p);
        staleText_.erase(stale);
    }
    if (update.kind == DisplayUpdate::Kind::Text) {
        SetChangedText(box, QString::fromStdString(update.text));
    } else {
        const QColor colour = QColor::fromRgb(update.foreColor);
        if (box->palette().color(QPalette::Text) == colour)
            return;
        QPalette p = box->palette();
        p.setColor(QPalette::Text, colour);
        box->setPalette(p);
    }
}

void MainWindow::SetStationText(const QString& text) { SetChangedText(ui_->txtStationID, text); }

void MainWindow::ShowMessage(const QString& text, const QString& title, MessageIcon icon)
{
    ++modalDepth_;
    messages_.Show(this, text, title.isEmpty() ? texts::kAppTitle : title, icon);
    --modalDepth_;
}

void MainWindow::ShowPortClosed()
{
    // The message alone blames another program holding the port; beneath it, the real cause,
    // in Chinese and in the words of the tooltip.
    QString text = texts::kPortClosed;
    if (!portTrouble_.isEmpty()) {
        const QString reason = portTrouble_.section(QStringLiteral(": "), 1, -1).section(QLatin1Char('\n'), 0, 0);
        text +=
            QStringLiteral("\n\n") + texts::kReasonLead + ReasonInChinese(reason) + QLatin1Char('\n') + portTrouble_;
    } else if (ui_->Combo1->currentIndex() < 0) {
        text += QStringLiteral("\n\n") + texts::kReasonLead + texts::kNoPortPicked;
    }
    ShowMessage(text, {}, MessageIcon::None);
}

QString ReasonInChinese(const QString& reason)
{
    static const struct {
        const char* english;  // how the reason starts
        const char* chinese;
    } kReasons[] = {
        {"connection refused", "连接被拒绝（该地址的端口上没有程序在监听）"},
        {"no answer within", "主机没有应答（主机不可达？）"},
        {"name not found", "找不到该主机名"},
        {"connection closed by the peer", "对方关闭了连接"},
        {"host or network unreachable", "主机或网络不可达"},
        {"permission denied", "没有打开该串口的权限"},
        {"busy", "串口已被其他程序占用"},
        {"no such device", "没有该设备（未插入或已拔出？）"},
        {"the device went away", "设备已断开"},
        {"unsupported line settings", "该串口不支持所选的通讯参数"},
    };
    for (const auto& r : kReasons)
        if (reason.startsWith(QLatin1String(r.english)))
            return QString::fromUtf8(r.chinese);
    return QStringLiteral("无法打开该端口");
}

QStringList MainWindow::PortEntries() const { return Entries(ui_->Combo1); }

int MainWindow::SelectedPortIndex() const { return ui_->Combo1->currentIndex(); }

void MainWindow::SelectPortIndex(int index)
{
    const QSignalBlocker block(ui_->Combo1);
    ui_->Combo1->setCurrentIndex(index);
}

QStringList MainWindow::BaudEntries() const { return Entries(ui_->Combo2); }

int MainWindow::SelectedBaudIndex() const { return ui_->Combo2->currentIndex(); }

void MainWindow::SelectBaudIndex(int index)
{
    const QSignalBlocker block(ui_->Combo2);
    ui_->Combo2->setCurrentIndex(index);
}

}  // namespace zt
