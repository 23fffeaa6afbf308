#include "main_window.h"

#include "address_check.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QStyleFactory>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QPushButton>
#include <QTime>
#include <QAbstractItemView>
#include <cmath>

#include "calibration_dialog.h"
#include "finder_dialog.h"
#include "checks.h"
#include "group_frame_style.h"
#include "history_menus.h"
#include "measurement_history.h"
#include "number_text.h"
#include "value_text.h"
#include "port_map.h"
#include "requests.h"
#include "serial_port.h"
#include "receive_box.h"
#include "main_window_parts.h"
#include "ui_main_window.h"

// Resources of a static library must be registered by hand.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace zt {

using namespace window;


MainWindow::MainWindow(std::unique_ptr<SerialPort> port, const QString& settingsDir, MessageSink& messages,
                       PortMap* ports, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::frmMain>()), messages_(messages), ports_(ports)
{
    InitResources();
    ui_->setupUi(this);
    link_ = std::make_unique<Link>(std::move(port), *this, settingsDir, this);
    SetUpControls();
    ConnectHandlers();
    history_ = std::make_unique<MeasurementHistory>(*this, messages_);
    historyMenus_ = std::make_unique<HistoryMenus>(
        *this, *ui_->PictureShow, QList<QLineEdit*>{ui_->txtValue_0, ui_->txtValue_1, ui_->txtValue_2}, *history_);
    history_->SetTeller([this](const QString& text, MessageIcon icon) { ShowMessage(text, {}, icon); });
    baseCaption_ = windowTitle();
    history_->SetFolderStore(QDir(settingsDir).filePath(QStringLiteral("zt55w31-folders.ini")));
    connect(history_.get(), &MeasurementHistory::RecordingNoteChanged, this, &MainWindow::UpdateCaption);
    connect(link_.get(), &Link::ReplyTaken, history_.get(), &MeasurementHistory::OnReply);
    connect(link_.get(), &Link::ReplyTaken, this, &MainWindow::NoteWrite);
    connect(link_.get(), &Link::ReplyTaken, this, &MainWindow::NoteHeard);
    connect(link_.get(), &Link::ReplyTaken, this, &MainWindow::NoteCycleOutcome);
    settingsDir_ = settingsDir;
    addressCheck_ = std::make_unique<AddressCheck>(
        *link_, [this](const QString& text, MessageIcon icon) { ShowMessage(text, {}, icon); });
    SetUpCalibration();
    SetUpFinder();
}

void MainWindow::SetUpCalibration()
{
    calibrateAction_ = new QAction(texts::kCalibrateAction, this);
    calibrateAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    addAction(calibrateAction_);
    connect(calibrateAction_, &QAction::triggered, this, &MainWindow::ShowCalibration);
    // The group's labels and buttons leave the right click to it; its offset boxes keep
    // their own menu with the entry below it.
    ui_->Frame3->setToolTip(texts::kCalibrationTip);
    GiveGroupMenu(ui_->Frame3, calibrateAction_);
    for (QLineEdit* box : txtsetValue_) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& pos) {
            std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
            menu->addSeparator();
            menu->addAction(calibrateAction_);
            menu->exec(box->mapToGlobal(pos));
        });
    }
    connect(ui_->txtStationID, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (calibration_)
            calibration_->SetStation(text);
    });
}

void MainWindow::GiveGroupMenu(QGroupBox* group, QAction* action)
{
    group->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(group, &QWidget::customContextMenuRequested, this, [group, action](const QPoint& pos) {
        QMenu menu(group);
        menu.addAction(action);
        menu.exec(group->mapToGlobal(pos));
    });
}

void MainWindow::ShowCalibration()
{
    if (!calibration_) {
        calibration_ = std::make_unique<CalibrationDialog>(*link_, messages_, this);
        calibration_->SetStore(QDir(settingsDir_).filePath(QStringLiteral("zt55w31-folders.ini")));
        calibration_->SetPortNamer([this] {
            const int n = link_->Port().CommPort();
            const QString device = ports_ ? ports_->DeviceForPort(n) : QString();
            return device.isEmpty() ? QStringLiteral("COM%1").arg(n) : QStringLiteral("COM%1 (%2)").arg(n).arg(device);
        });
    }
    calibration_->SetStation(ui_->txtStationID->text());
    if (!calibration_->isVisible() && screen()) {
        // Beside the window, both whole: it opened over the window and hid it. The frame's
        // margins are the window's, as the dialog has none before it is shown.
        const QMargins frame(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                             frameGeometry().right() - geometry().right(),
                             frameGeometry().bottom() - geometry().bottom());
        const QSize dialog = calibration_->size().grownBy(frame);
        const Placement at = PlaceBeside(screen()->availableGeometry(), frameGeometry(), dialog);
        move(at.window);
        calibration_->move(at.dialog);
    }
    calibration_->show();
    calibration_->raise();
    calibration_->activateWindow();
}

MainWindow::~MainWindow() = default;

void MainWindow::SetUpControls()
{
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                    Qt::WindowTitleHint | Qt::WindowSystemMenuHint) &
                   ~Qt::WindowMaximizeButtonHint);
    // The controls stand at fixed places: the size hints say so too, or a window manager offers
    // to maximize and resize it anyway (the controls left in a corner of an empty window).
    setFixedSize(size());
    setWindowIcon(QIcon(QStringLiteral(":/images/icon32.png")));

    txtValue_ = {{0, ui_->txtValue_0}, {1, ui_->txtValue_1}, {2, ui_->txtValue_2}, {5, ui_->txtValue_5}};
    txtsetValue_ = {{0, ui_->txtsetValue_0}, {1, ui_->txtsetValue_1}, {2, ui_->txtsetValue_2}};
    txtSetID_ = {{0, ui_->txtSetID_0}, {1, ui_->txtSetID_1}};
    cmdREADS_ = {{0, ui_->cmdREADS_0}, {1, ui_->cmdREADS_1}, {2, ui_->cmdREADS_2}};
    cmdSet_ = {{0, ui_->cmdSet_0}, {1, ui_->cmdSet_1}, {2, ui_->cmdSet_2}};

    // Point sizes with quarters cannot be written in the form file.
    for (QLineEdit* box : txtValue_) {
        QFont f = box->font();
        f.setPointSizeF(21.75);
        box->setFont(f);
    }
    // The form file cannot carry the light weight of the panel's titling font.
    for (QLabel* label : ui_->PictureShow->findChildren<QLabel*>()) {
        QFont f = label->font();
        f.setWeight(QFont::Light);
        label->setFont(f);
    }
    for (QPushButton* b : {ui_->comDoOnce, ui_->cmdOneM, ui_->cmdStopOnce}) {
        QFont f = b->font();
        f.setPointSizeF(14.25);
        b->setFont(f);
    }

    FitTextsToTheFont();
    DrawFramesAsLaidOut();

    // The lists show a text but have no entry selected until start-up picks one.
    ui_->Combo1->setInsertPolicy(QComboBox::NoInsert);
    ui_->Combo2->setInsertPolicy(QComboBox::NoInsert);
    ui_->Combo1->setCurrentIndex(-1);
    ui_->Combo1->setEditText(QStringLiteral("COM4"));
    ui_->Combo2->setCurrentIndex(-1);
    ui_->Combo2->setEditText(QStringLiteral("19200"));
    TakeNoTypedText(ui_->Combo1);
    TakeNoTypedText(ui_->Combo2);
    ui_->Combo1->view()->installEventFilter(this);
    // A wheel turn over a list the operator is not working in must not pick a port or a rate:
    // scrolling past the port list would close the open port and open another. Qt gives a
    // list the focus on a wheel turn before any filter sees it, so the lists take it only by
    // a click or the Tab key.
    for (QComboBox* list : {ui_->Combo1, ui_->Combo2}) {
        list->setFocusPolicy(Qt::StrongFocus);
        list->installEventFilter(this);
    }

    // Controls that change with every exchange paint their own background, so that their
    // repaint stays inside them instead of repainting the group box and the window behind.
    for (QWidget* w :
         std::initializer_list<QWidget*>{ui_->lblErrCounter, ui_->lblCounter, ui_->Picture2, ui_->imgNotConnected,
                                         ui_->ImgYellow, ui_->imgConnected, ui_->PictureShow, ui_->txtState})
        w->setAutoFillBackground(true);
    // A label of fixed size that changes its text asks its parent for no new layout.
    for (QLabel* label : {ui_->lblErrCounter, ui_->lblCounter})
        label->setFixedSize(label->size());

    receivePalette_ = ui_->txtState->palette();

    // A zero interval must not tick: the timer runs only when it has an
    // interval and is enabled.
    Timer2.setTimerType(Qt::PreciseTimer);
    ui_->imgConnected->raise();
    front_ = Indicator::Connected;
}

void MainWindow::TakeNoTypedText(QComboBox* list)
{
    // The lists keep their edit field, but only an entry chosen in the list
    // counts. Qt's combo box looks the typed text up when editing ends (Enter,
    // focus leaving) and chooses the matching entry, and its completer turns
    // "c" into "COM1": the port would open although the operator never picked it.
    list->setCompleter(nullptr);
    QLineEdit* edit = list->lineEdit();
    disconnect(edit, &QLineEdit::returnPressed, list, nullptr);
    disconnect(edit, &QLineEdit::editingFinished, list, nullptr);
    // Once editing ends the field shows again what counts: the chosen entry,
    // or the text it showed before any entry was chosen.
    connect(edit, &QLineEdit::editingFinished, this, [list, unchosen = list->currentText()] {
        list->setEditText(list->currentIndex() >= 0 ? list->itemText(list->currentIndex()) : unchosen);
    });
}

void MainWindow::DrawFramesAsLaidOut()
{
    // The group boxes only; every other control keeps the application's style.
    auto* frames = new GroupFrameStyle(QStyleFactory::create(style()->name()));
    frames->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->setStyle(frames);

    // The panel's border is the platform's sunken 3D edge, and the positions of
    // its controls count from its client area, inside that edge.
    const QPoint client = ui_->PictureShow->contentsRect().topLeft();
    for (QWidget* child : ui_->PictureShow->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->move(child->pos() + client);
}

void MainWindow::FitTextsToTheFont()
{
    // The address row reads "将地址 [present] 改为 [new]": the present-address
    // box sits on the label's blanks. The layout was drawn with a CJK
    // interface font whose blank is half a character wide; with narrower
    // blanks "改为" would slide under the box. Space the caption out instead.
    QLabel* caption = ui_->Label2_7;
    const QString lead = caption->text().left(caption->text().lastIndexOf(QLatin1Char(' ')) + 1);
    const int wanted = ui_->txtSetID_0->geometry().right() + 2 - caption->x();
    const int have = caption->fontMetrics().horizontalAdvance(lead);
    if (have < wanted) {
        QFont f = caption->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, std::ceil(qreal(wanted - have) / lead.size()));
        caption->setFont(f);
    }
    // A hint that the fallback font makes wider than its label would be cut
    // off; let the label grow to its text instead.
    for (QLabel* hint : {ui_->Label2_8, ui_->Label2_6, ui_->Label2_9}) {
        const int width = hint->fontMetrics().horizontalAdvance(hint->text()) + 2;
        if (width > hint->width())
            hint->resize(width, hint->height());
    }
}

void MainWindow::ConnectHandlers()
{
    connect(ui_->comDoOnce, &QPushButton::clicked, this, &MainWindow::comDoOnce_Click);
    connect(ui_->cmdOneM, &QPushButton::clicked, this, &MainWindow::cmdOneM_Click);
    connect(ui_->cmdStopOnce, &QPushButton::clicked, this, &MainWindow::cmdStopOnce_Click);
    connect(&Timer2, &QTimer::timeout, this, &MainWindow::Timer2_Timer);
    for (auto it = cmdREADS_.cbegin(); it != cmdREADS_.cend(); ++it) {
        const int index = it.key();
        connect(it.value(), &QPushButton::clicked, this, [this, index] { cmdREADS_Click(index); });
    }
    for (auto it = cmdSet_.cbegin(); it != cmdSet_.cend(); ++it) {
        const int index = it.key();
        connect(it.value(), &QPushButton::clicked, this, [this, index] { cmdSet_Click(index); });
    }
    // Any text put in a box since the start was the operator's or a read's: the design's "1" alone is not.
    for (auto it = txtsetValue_.cbegin(); it != txtsetValue_.cend(); ++it)
        connect(it.value(), &QLineEdit::textChanged, this,
                [this, index = it.key()] { offsetChosen_.at(std::size_t(index)) = true; });
    connect(ui_->cmdReadRef, &QPushButton::clicked, this, &MainWindow::cmdReadRef_Click);
    connect(ui_->cmdReadAdd, &QPushButton::clicked, this, &MainWindow::cmdReadAdd_Click);
    connect(ui_->cmdChangeID, &QPushButton::clicked, this, &MainWindow::cmdChangeID_Click);
    // activated, not currentIndexChanged: picking the same port again reopens it.
    connect(ui_->Combo1, &QComboBox::activated, this, [this](int) { Combo1_Click(); });
    connect(ui_->cmdCom, &QPushButton::clicked, this, &MainWindow::cmdCom_Click);
    connect(&link_->Port(), &SerialPort::OnComm, this, [this] {
        if (link_->Port().CommEvent() == kEvDeviceLost) {
            const QString why = link_->Port().LostReason();
            NotePortTrouble(why.isEmpty() ? QStringLiteral("the device went away") : why);
        }
    });
}

void MainWindow::FormLoad()
{
    link_->FormLoad();
    if (ui_->Combo1->currentIndex() < 0 && startPort_ > 0 && startPort_ <= ui_->Combo1->count()) {
        SelectPortIndex(startPort_ - 1);
        Combo1_Click();
        return;
    }
    NoteOpenOutcome();
    UpdateCaption();
}

void MainWindow::UpdateCaption()
{
    // A first start from the desktop menu shows no terminal: the caption says what to do until a
    // port is picked, as it says that a recording runs.
    const QString hint = ui_->Combo1->currentIndex() < 0 ? texts::kPickAPort : QString();
    const QString caption = baseCaption_ + hint + history_->RecordingNote();
    if (windowTitle() != caption)
        setWindowTitle(caption);
}

QLineEdit* MainWindow::txtValue(int index) const { return Member(txtValue_, index); }
QLineEdit* MainWindow::txtsetValue(int index) const { return Member(txtsetValue_, index); }
QLineEdit* MainWindow::txtSetID(int index) const { return Member(txtSetID_, index); }
QPushButton* MainWindow::cmdREADS(int index) const { return Member(cmdREADS_, index); }
QPushButton* MainWindow::cmdSet(int index) const { return Member(cmdSet_, index); }

// ---- measurement query

bool MainWindow::ModbusFieldsPass()
{
    switch (
        CheckModbusFields(Std(ui_->txtStationID), Std(ui_->txtFunID), Std(ui_->txtDataLength), Std(ui_->txtStartID))) {
    case FieldsCheck::Ok:
        return true;
    case FieldsCheck::StationNotNumeric:
        ShowMessage(texts::kStationFormat, {}, MessageIcon::None);
        break;
    case FieldsCheck::FunctionNotNumeric:
        ShowMessage(texts::kFunctionFormat, {}, MessageIcon::None);
        break;
    case FieldsCheck::LengthNotNumeric:
        ShowMessage(texts::kLengthFormat, {}, MessageIcon::None);
        break;
    case FieldsCheck::StartNotNumeric:
        ShowMessage(texts::kStartFormat, {}, MessageIcon::None);
        break;
    case FieldsCheck::LengthOutOfRange:
        ShowMessage(texts::kLengthRange, {}, MessageIcon::None);
        break;
    }
    return false;
}

void MainWindow::comDoOnce_Click()
{
    if (!ModbusFieldsPass())
        return;
    link_->SequenceA(BuildMeasurementRead(Std(ui_->txtStationID), Std(ui_->txtFunID), Std(ui_->txtStartID),
                                          Std(ui_->txtDataLength)));
}

void MainWindow::SetTimer2(int interval, bool enabled)
{
    timer2Interval_ = interval;
    timer2Enabled_ = enabled;
    if (interval > 0 && enabled)
        Timer2.start(interval);
    else
        Timer2.stop();
}

void MainWindow::cmdOneM_Click()
{
    cycleWatch_.Start();
    UpdateIndicatorTip();
    SetChangedText(ui_->lblCounter, QStringLiteral("1"));
    link_->RestartEventCount();
    SetChangedText(ui_->lblErrCounter, QStringLiteral("1"));

    const std::string text = Std(ui_->txtTimerSet);
    switch (CheckInterval(text)) {
    case IntervalCheck::NotNumeric:
        ShowMessage(texts::kIntervalFormat, {}, MessageIcon::None);
        return;
    case IntervalCheck::OutOfRange:
        ShowMessage(texts::kIntervalRange, {}, MessageIcon::None);
        return;
    case IntervalCheck::Ok:
        break;
    }
    SetTimer2(IntervalMs(text), true);
}

void MainWindow::cmdStopOnce_Click() { SetTimer2(timer2Interval_, false); }

void MainWindow::Timer2_Timer()
{
    // A tick that falls due while a message box is open is dropped, so boxes
    // never stack up behind one another; so is one that falls due while a
    // reply is still awaited, so that the cycle never queues up behind a slow
    // sensor.
    if (modalDepth_ > 0)
        return;
    if (link_->LineBusy() && !link_->TickWaits())
        return;
    if (!IsNumeric(Std(ui_->txtDataLength)))
        SetChangedText(ui_->txtDataLength, QStringLiteral("1"));
    const double counter = ReadNumber(ui_->lblCounter->text().toStdString()).value_or(0);
    if (counter > 65535)
        SetChangedText(ui_->lblCounter, QStringLiteral("0"));
    if (!link_->State().PortReady)
        return;
    const double now = ReadNumber(ui_->lblCounter->text().toStdString()).value_or(0);
    SetChangedText(ui_->lblCounter, QString::number(static_cast<qint64>(now) + 1));
    comDoOnce_Click();
}

// ---- calibration offsets

void MainWindow::cmdREADS_Click(int index)
{
    link_->SequenceA(BuildReadOneOffset(Std(ui_->txtStationID), Std(ui_->txtFunID), index));
}

void MainWindow::cmdReadRef_Click()
{
    if (!ModbusFieldsPass())
        return;
    link_->SequenceA(BuildReadAllOffsets(Std(ui_->txtStationID), Std(ui_->txtFunID)));
}

void MainWindow::cmdSet_Click(int index)
{
    QLineEdit* box = txtsetValue(index);
    if (!box)
        return;
    if (CheckOffsetValue(Std(box)) != OffsetValueCheck::Ok) {
        ShowMessage(texts::kValueWrong + QLatin1Char('\n') + texts::kOffsetRange, {}, MessageIcon::None);
        return;
    }
    // The station byte must fit; a station the byte cannot carry sends nothing.
    const auto request = BuildWriteOneOffset(Std(ui_->txtStationID), index, Std(box));
    if (!request) {
        ShowMessage(texts::kStationFormat, {}, MessageIcon::None);
        return;
    }
    // One click must not write an offset nobody chose: the box's starting text was neither
    // typed nor read.
    if (!offsetChosen_.at(std::size_t(index))) {
        static const QString kNames[] = {QStringLiteral("温度"), QStringLiteral("湿度"), QStringLiteral("气压")};
        const std::uint16_t word = std::uint16_t(request->frame[4] << 8 | request->frame[5]);
        const QString value = QString::fromStdString(SignedTwoDecimalText(word));
        ++modalDepth_;
        const bool yes = messages_.Confirm(this, texts::kWriteUnchosenOffset.arg(kNames[index], value), texts::kAppTitle);
        --modalDepth_;
        if (!yes)
            return;
        offsetChosen_.at(std::size_t(index)) = true;
    }
    link_->SequenceB(*request);
}

// ---- device address

void MainWindow::cmdReadAdd_Click() { link_->SequenceB(BuildReadDeviceAddress()); }

void MainWindow::cmdChangeID_Click()
{
    const std::string present = Std(ui_->txtSetID_0);
    const std::string next = Std(ui_->txtSetID_1);
    switch (CheckAddressChange(present, next)) {
    case AddressChangeCheck::PresentNotNumeric:
        ShowMessage(texts::kPresentAddressFormat, {}, MessageIcon::None);
        return;
    case AddressChangeCheck::NewNotNumeric:
        ShowMessage(texts::kNewAddressFormat, {}, MessageIcon::None);
        return;
    case AddressChangeCheck::ZeroAddress:
        ShowMessage(texts::kAddressZero, {}, MessageIcon::None);
        return;
    case AddressChangeCheck::NewAbove35:
        ShowMessage(texts::kAddressAbove, {}, MessageIcon::None);
        return;
    case AddressChangeCheck::Ok:
        break;
    }
    // Passed the checks but does not fit the address byte (negative, above 255).
    const auto request = BuildChangeDeviceAddress(present, next);
    if (!request) {
        ShowMessage(texts::kAddressZero, {}, MessageIcon::None);
        return;
    }
    link_->SequenceB(*request);
}

// A write's echo carries the register and the value the sensor took. The box the value came
// from says so until the operator edits it again: the next cyclic reply overwrites the send
// and receive boxes within a second, and nothing else would tell that the write held.
void MainWindow::NoteWrite(const Request& request, const SensorReply& reply)
{
    QLineEdit* box = nullptr;
    const std::uint16_t asked = static_cast<std::uint16_t>(request.frame[4] << 8 | request.frame[5]);
    auto text = [&request](std::uint16_t word) {
        if (request.kind == RequestKind::ChangeDeviceAddress)
            return QString::number(word);
        return QString::number(static_cast<std::int16_t>(word) / 100.0, 'f', 2);
    };
    if (request.kind == RequestKind::WriteOneOffset)
        box = txtsetValue((request.frame[2] << 8 | request.frame[3]) - OffsetWriteRegister(0));
    else if (request.kind == RequestKind::ChangeDeviceAddress)
        box = ui_->txtSetID_1;
    if (!box)
        return;
    const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (!reply.ok() || reply.words.size() < 2) {
        MarkWritten(box, false, texts::kNotConfirmedFormat.arg(now, replyProblem_));
        return;
    }
    const std::uint16_t got = reply.words[1];
    if (got != asked) {
        MarkWritten(box, false, texts::kReadBackWrongFormat.arg(now, text(got), text(asked)));
        return;
    }
    MarkWritten(box, true, texts::kWrittenFormat.arg(now, text(got)));
    // The echo tells only that some sensor took the write; on a bus the stations themselves
    // tell whether the address moved.
    if (request.kind == RequestKind::ChangeDeviceAddress)
        addressCheck_->Start(request.frame[0], got);
}

void MainWindow::MarkWritten(QLineEdit* box, bool ok, const QString& tip)
{
    if (!unmarkedBase_.contains(box)) {
        unmarkedBase_.insert(box, box->palette().color(QPalette::Base));
        // Typing in the box ends the trace: what it shows is no longer what was written.
        connect(box, &QLineEdit::textEdited, this, [this, box] {
            const auto base = unmarkedBase_.constFind(box);
            if (base == unmarkedBase_.cend() || box->toolTip().isEmpty())
                return;
            QPalette p = box->palette();
            p.setColor(QPalette::Base, *base);
            box->setPalette(p);
            box->setToolTip(QString());
        });
    }
    QPalette p = box->palette();
    p.setColor(QPalette::Base, ok ? kWrittenTint : kNotWrittenTint);
    box->setPalette(p);
    box->setToolTip(tip);
}

}  // namespace zt
