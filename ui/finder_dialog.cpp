#include "finder_dialog.h"

#include <QCheckBox>
#include <QMetaObject>
#include <QTreeWidgetItem>

#include "link.h"
#include "main_window.h"
#include "station_list.h"
#include "ui_finder_dialog.h"

namespace zt {

namespace {
// Apart from the calibration's tags, which count up from 1, and the address check's.
constexpr quint64 kFirstTag = quint64(0xF1) << 56;
constexpr int kBaudRole = Qt::UserRole;
constexpr int kStationRole = Qt::UserRole + 1;

QString Seconds(double s) { return QString::number(s, 'f', 1); }
}  // namespace

FinderDialog::FinderDialog(Link& link, const QList<int>& rates, Hooks hooks, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::FinderDialog>()), link_(link), hooks_(std::move(hooks)),
      tag_(kFirstTag)
{
    ui_->setupUi(this);
    // Of fixed size: nothing to maximize or minimize apart from the window it belongs to.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Everything else waits while the port runs at rates its list does not show: a calibration
    // dialog open beside the window would otherwise start its run on a line that changes rate.
    setWindowModality(Qt::ApplicationModal);
    for (const int rate : rates) {
        auto* box = new QCheckBox(QString::number(rate), ui_->grpRates);
        box->setChecked(true);
        ui_->rateLayout->addWidget(box);
        rateBoxes_ << box;
    }
    ui_->rateLayout->addStretch();
    ui_->lstFound->header()->setStretchLastSection(true);
    connect(ui_->cmdFindStart, &QPushButton::clicked, this, &FinderDialog::Start);
    connect(ui_->cmdFindStop, &QPushButton::clicked, this, &FinderDialog::Stop);
    connect(ui_->cmdFindUse, &QPushButton::clicked, this, &FinderDialog::UseSelected);
    connect(ui_->cmdFindClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->lstFound, &QTreeWidget::itemSelectionChanged, this, &FinderDialog::UpdateButtons);
    connect(ui_->lstFound, &QTreeWidget::itemActivated, this, &FinderDialog::UseSelected);
    connect(&link_, &Link::HandedBack, this, &FinderDialog::OnHandedBack);
    setFixedSize(sizeHint().expandedTo(size()));
}

FinderDialog::~FinderDialog() = default;

void FinderDialog::Start()
{
    if (Running())
        return;
    if (hooks_.busy && hooks_.busy()) {
        ui_->lblFindState->setText(texts::kFindBusy);
        return;
    }
    if (link_.State().CommNum <= 0) {
        ui_->lblFindState->setText(texts::kNoPortPicked);
        return;
    }
    std::vector<int> bauds;
    for (QCheckBox* box : rateBoxes_)
        if (box->isChecked())
            bauds.push_back(box->text().toInt());
    if (bauds.empty()) {
        ui_->lblFindState->setText(texts::kFindNoRate);
        return;
    }
    std::vector<std::uint8_t> stations;
    const QString stationText = ui_->txtFindStations->text().trimmed();
    std::string why;
    if (!stationText.isEmpty() && !ParseStationList(stationText.toStdString(), &stations, &why)) {
        ui_->lblFindState->setText(texts::kFindStationsWrong.arg(stationText));
        return;
    }
    if (hooks_.stopCycle)
        hooks_.stopCycle();
    ui_->lstFound->clear();
    notes_.clear();
    stopping_ = false;
    rateBefore_ = link_.State().CommRate;
    openBaud_ = link_.Port().PortOpen() ? rateBefore_ : 0;
    finder_.emplace(std::move(bauds), std::move(stations));
    ui_->barFind->setRange(0, int(finder_->Total()));
    ui_->barFind->setValue(0);
    started_.start();
    UpdateButtons();
    Ask();
}

void FinderDialog::Stop()
{
    if (Running())
        stopping_ = true;
}

void FinderDialog::Ask()
{
    while (const std::optional<SensorFinder::Question> q = finder_->Next()) {
        if (stopping_)
            break;
        if (q->baud != openBaud_) {
            if (!link_.UseRate(q->baud)) {
                notes_ << texts::kFindNotOpenedFormat.arg(q->baud).arg(ReasonInChinese(link_.Port().LastOpenError()));
                openBaud_ = 0;
                finder_->SkipRate();
                continue;
            }
            openBaud_ = q->baud;
        }
        ShowProgress(*q);
        link_.Submit(q->frame, ++tag_, SubmitTiming{kQuestionTimeoutMs, 0});
        return;
    }
    Finish();
}

void FinderDialog::ShowProgress(const SensorFinder::Question& q)
{
    ui_->barFind->setValue(int(finder_->Done()));
    const QString what =
        q.station == 0 ? texts::kFindAddressQuery : texts::kFindStationFormat.arg(q.station);
    ui_->lblFindState->setText(texts::kFindAskingFormat.arg(q.baud)
                                   .arg(what)
                                   .arg(finder_->Done() + 1)
                                   .arg(finder_->Total())
                                   .arg(Seconds(finder_->SecondsLeft(kPerQuestionMs))));
}

void FinderDialog::OnHandedBack(quint64 tag, const Request&, const SensorReply& reply, const QString&, bool)
{
    if (!finder_ || tag != tag_)
        return;
    const int baud = finder_->Next().value_or(SensorFinder::Question()).baud;
    switch (finder_->Take(reply, reply.verdict.status != ReplyStatus::NoReply)) {
    case SensorFinder::Heard::Sensor: {
        const FoundSensor& f = finder_->Found().back();
        auto* item = new QTreeWidgetItem(ui_->lstFound, {QString::number(f.baud), QString::number(f.station)});
        item->setData(0, kBaudRole, f.baud);
        item->setData(0, kStationRole, f.station);
        if (ui_->lstFound->topLevelItemCount() == 1)
            ui_->lstFound->setCurrentItem(item);
        break;
    }
    case SensorFinder::Heard::NoOneSensor:
        notes_ << texts::kFindNoOneSensorFormat.arg(baud);
        break;
    case SensorFinder::Heard::Nothing:
        break;
    }
    ui_->barFind->setValue(int(finder_->Done()));
    // From the event loop: a question the link hands back at once (the port closed) would
    // otherwise nest the next one inside this signal.
    QMetaObject::invokeMethod(
        this,
        [this, tag] {
            if (finder_ && tag == tag_)
                Ask();
        },
        Qt::QueuedConnection);
}

void FinderDialog::Finish()
{
    const double seconds = started_.elapsed() / 1000.0;
    const int found = int(finder_->Found().size());
    QString text = stopping_ ? texts::kFindStopped.arg(found)
                   : found > 0 ? texts::kFindFoundFormat.arg(found).arg(Seconds(seconds))
                               : texts::kFindNone.arg(Seconds(seconds));
    for (const QString& note : notes_)
        text += QLatin1Char('\n') + note;
    if (!stopping_)
        ui_->barFind->setValue(ui_->barFind->maximum());
    ui_->lblFindState->setText(text);
    EndSearch();
}

void FinderDialog::EndSearch()
{
    finder_.reset();
    ++tag_;
    RestoreRate();
    UpdateButtons();
}

void FinderDialog::RestoreRate()
{
    if (rateBefore_ > 0 && openBaud_ != rateBefore_)
        link_.UseRate(rateBefore_);
    openBaud_ = 0;
    if (hooks_.reopened)
        hooks_.reopened();
}

void FinderDialog::UseSelected()
{
    const QTreeWidgetItem* item = ui_->lstFound->currentItem();
    if (Running() || !item)
        return;
    const int baud = item->data(0, kBaudRole).toInt();
    const int station = item->data(0, kStationRole).toInt();
    link_.UseRate(baud);
    if (hooks_.use)
        hooks_.use(baud, station);
    if (hooks_.reopened)
        hooks_.reopened();
    accept();
}

void FinderDialog::UpdateButtons()
{
    const bool running = Running();
    ui_->cmdFindStart->setEnabled(!running);
    ui_->cmdFindStop->setEnabled(running);
    const bool canUse = !running && ui_->lstFound->currentItem() != nullptr;
    ui_->cmdFindUse->setEnabled(canUse);
    // Enter takes the sensor found, once there is one.
    ui_->cmdFindUse->setDefault(canUse);
    ui_->cmdFindStart->setDefault(!canUse);
    ui_->txtFindStations->setEnabled(!running);
    for (QCheckBox* box : rateBoxes_)
        box->setEnabled(!running);
}

void FinderDialog::done(int result)
{
    // Closed during a search: the question on the line comes back unheeded, and the port goes
    // back to its rate.
    if (Running()) {
        stopping_ = true;
        EndSearch();
    }
    QDialog::done(result);
}

}  // namespace zt
