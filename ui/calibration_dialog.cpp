/*
 * Runs one sensor's calibration from a non-modal dialog: the fields become a plan, run_ carries it
 * out, and its signals bring back what to show. Start validates, opens the record and launches;
 * OnWriteAsked then waits for the operator's Write or Stop, and OnFinished shows the results.
 * running_ describes the run under way, while report_ keeps the last finished calibration for
 * SaveReport and RestoreOffsets. The worker appends through Recorder to the file opened by
 * TakeRecord, so Record releases that file only after the run has ended.
 */
#include "calibration_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include "calibration_record.h"
#include "calibration_reasons.h"
#include "link.h"
#include "message_sink.h"
#include "number_text.h"
#include "traffic_log.h"
#include "ui_calibration_dialog.h"

namespace zt {

namespace {

const QString kRecordKey = QStringLiteral("calibration/record");
const QColor kPassColour(0x1B, 0x5E, 0x20);
const QColor kFailColour(0xB7, 0x1C, 0x1C);
// Also marks a new offset that is proposed but not yet written, and a spread that is not yet
// within its limit over a full window.
const QColor kWaitColour(0xA0, 0x60, 0x00);

QString Fixed(const std::optional<double>& v, int decimals)
{
    return v ? QString::number(*v + 0.0, 'f', decimals) : QStringLiteral("—");
}

// Changes the text colour alone and keeps the rest of the label's palette. Assigning a default
// QPalette, as ClearResults does, takes the colour off again.
void Colour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// The run's name in the record: when it began, and this process (two windows may calibrate at once).
std::string RunId()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddTHHmmss")).toStdString() + "-" +
           std::to_string(QCoreApplication::applicationPid());
}

// Only the exact text "as left" gives the after-calibration label; any other phase name falls back
// to the before-calibration one.
QString Phase(const char* phase)
{
    return QString::fromUtf8(phase) == QLatin1String("as left") ? QStringLiteral("校准后") : QStringLiteral("校准前");
}

}  // namespace

// Fills the fields with defaults and wires the buttons and the run's signals to the methods below.
// Nothing is sent to the sensor until Start or RestoreOffsets.
CalibrationDialog::CalibrationDialog(Link& link, MessageSink& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CalibrationDialog>()), link_(link), messages_(messages), run_(link)
{
    ui_->setupUi(this);
    // Beside the window, never in front of it for good: the window's cycle goes on meanwhile.
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // In these arrays the index is the row number, the same one that indexes kCalQuantities, the
    // plan's arrays and CalResult::row. Swapping two entries would show or read one quantity's
    // value under another's name.
    reference_ = {ui_->txtReference_0, ui_->txtReference_1, ui_->txtReference_2};
    tolerance_ = {ui_->txtTolerance_0, ui_->txtTolerance_1, ui_->txtTolerance_2};
    spread_ = {ui_->txtSpread_0, ui_->txtSpread_1, ui_->txtSpread_2};
    slope_ = {ui_->txtSlope_0, ui_->txtSlope_1, ui_->txtSlope_2};
    refU_ = {ui_->txtRefU_0, ui_->txtRefU_1, ui_->txtRefU_2};
    live_ = {ui_->lblLive_0, ui_->lblLive_1, ui_->lblLive_2};
    spreadNow_ = {ui_->lblSpread_0, ui_->lblSpread_1, ui_->lblSpread_2};
    asFound_ = {ui_->lblAsFound_0, ui_->lblAsFound_1, ui_->lblAsFound_2};
    oldOffset_ = {ui_->lblOldOffset_0, ui_->lblOldOffset_1, ui_->lblOldOffset_2};
    newOffset_ = {ui_->lblNewOffset_0, ui_->lblNewOffset_1, ui_->lblNewOffset_2};
    asLeft_ = {ui_->lblAsLeft_0, ui_->lblAsLeft_1, ui_->lblAsLeft_2};
    error_ = {ui_->lblError_0, ui_->lblError_1, ui_->lblError_2};
    result_ = {ui_->lblResult_0, ui_->lblResult_1, ui_->lblResult_2};
    const std::array<QLabel*, 3> names{ui_->lblQuantity_0, ui_->lblQuantity_1, ui_->lblQuantity_2};
    const std::array<QLabel*, 3> setNames{ui_->lblSetQuantity_0, ui_->lblSetQuantity_1, ui_->lblSetQuantity_2};
    // A default-constructed rule supplies the starting slopes and times, so the dialog opens with
    // the same values a plan has before PlanFromFields overwrites them.
    const StabilityRule rule;
    for (std::size_t row = 0; row < 3; ++row) {
        const CalQuantity& q = kCalQuantities[row];
        names[row]->setText(CalQuantityLabel(int(row)));
        setNames[row]->setText(CalQuantityLabel(int(row)));
        tolerance_[row]->setText(QString::number(q.tolerance, 'f', 2));
        spread_[row]->setText(QString::number(q.spread, 'f', 2));
        slope_[row]->setText(QString::number(rule.slopePerMin[row], 'f', 2));
        tolerance_[row]->setToolTip(QStringLiteral("校准后与参考值之差不超过此值为合格"));
        spread_[row]->setToolTip(QStringLiteral("窗口内读数的最大值与最小值之差不超过此值为稳定"));
        slope_[row]->setToolTip(QStringLiteral("窗口内读数拟合直线的斜率（每分钟）不超过此值为稳定：仍在爬升的读数不算稳定"));
        refU_[row]->setToolTip(QStringLiteral("参考仪器证书给出的扩展不确定度 (k=2)，计入不确定度评定"));
    }
    ui_->txtTag->setToolTip(QStringLiteral("被校传感器的标签或序列号，写入记录和报告"));
    ui_->txtDue->setToolTip(QStringLiteral("参考仪器校准证书的有效期，YYYY-MM-DD；已过期需确认"));
    NameEntries();
    ui_->spnWindow->setValue(rule.windowS);
    ui_->spnInterval->setValue(rule.intervalS);
    ui_->spnLimit->setValue(rule.limitS);
    // Installs the ordinary file dialog. Without it askPath_ would be an empty std::function, and
    // calling that throws.
    SetPathAsker(nullptr);

    connect(ui_->cmdStart, &QPushButton::clicked, this, [this] { Start(); });
    connect(ui_->cmdWrite, &QPushButton::clicked, this, &CalibrationDialog::Write);
    connect(ui_->cmdStop, &QPushButton::clicked, this, &CalibrationDialog::Stop);
    connect(ui_->cmdRecord, &QPushButton::clicked, this, [this] { ChooseRecord(); });
    connect(ui_->cmdReport, &QPushButton::clicked, this, [this] { SaveReport(); });
    connect(ui_->cmdClose, &QPushButton::clicked, this, &QDialog::close);
    connect(ui_->cmdRestore, &QPushButton::clicked, this, [this] { RestoreOffsets(); });
    // Nothing to put back yet; ShowResults enables this after a calibration in which some write
    // went out.
    ui_->cmdRestore->setEnabled(false);
    // These slots touch widgets and must run on the dialog's thread. The default connection type
    // queues the call when the signal is emitted from another thread.
    connect(&run_, &CalibrationRun::Measured, this, &CalibrationDialog::OnMeasured);
    connect(&run_, &CalibrationRun::Progressed, this, &CalibrationDialog::OnProgress);
    connect(&run_, &CalibrationRun::WriteAsked, this, &CalibrationDialog::OnWriteAsked);
    connect(&run_, &CalibrationRun::Finished, this, &CalibrationDialog::OnFinished);
    connect(&run_, &CalibrationRun::HoldingsRead, this, &CalibrationDialog::OnHoldingsRead);
    // Marked when the first write went out, not when the operator was asked: the chamber may have
    // waited minutes for the click.
    connect(&run_, &CalibrationRun::OffsetSent, this, [this](int station, int, double seconds) {
        if (station == running_.station && !ui_->plot->WrittenAt())
            ui_->plot->MarkWrite(seconds);
    });
    ShowRecordPath();
}

// Shutdown runs before the members are destroyed, so the worker has stopped before the record file
// and the widgets go away.
CalibrationDialog::~CalibrationDialog() { Shutdown(); }

// The stored path is taken only while no record is chosen, so a choice already made in this dialog
// is not replaced by the one in the settings.
void CalibrationDialog::SetStore(const QString& iniPath)
{
    store_ = iniPath;
    if (!store_.isEmpty() && recordPath_.isEmpty())
        recordPath_ = QSettings(store_, QSettings::IniFormat).value(kRecordKey).toString();
    ShowRecordPath();
}

// Replaces the way paths are asked for; an empty asker brings back the file dialog. The last
// argument of an asker says whether the chosen file will be replaced. The record is appended to,
// so it passes false and the overwrite question is left out, while the report passes true.
void CalibrationDialog::SetPathAsker(PathAsker asker)
{
    if (asker) {
        askPath_ = std::move(asker);
        return;
    }
    askPath_ = [](QWidget* parent, const QString& title, const QString& proposed, const QString& filter,
                  bool replaces) {
        return QFileDialog::getSaveFileName(parent, title, proposed, filter, nullptr,
                                            replaces ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    };
}

// During a run the labels keep showing the station and port being calibrated. The new text is
// still stored, and the next Start reads it.
void CalibrationDialog::SetStation(const QString& text)
{
    stationText_ = text.trimmed();
    if (!Running())
        ui_->lblStation->setText(stationText_);
    if (!Running() && portNamer_)
        ui_->lblPort->setText(portNamer_());
}

void CalibrationDialog::Tell(const QString& text)
{
    messages_.Show(this, text, texts::kCalibrateTitle, MessageIcon::None);
}

void CalibrationDialog::ShowRecordPath()
{
    ui_->lblRecord->setText(recordPath_.isEmpty() ? QStringLiteral("（未选择）")
                                                  : QDir::toNativeSeparators(recordPath_));
    ui_->lblRecord->setToolTip(QDir::toNativeSeparators(recordPath_));
}

// Asks for the record file and adopts it only if lines can be appended to it. On cancel or refusal
// the earlier path, the settings and the label stay as they were.
bool CalibrationDialog::ChooseRecord()
{
    QString proposed = recordPath_;
    if (proposed.isEmpty()) {
        // The documents folder may be unknown or not exist; the home folder is proposed then.
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        proposed = QDir(docs.isEmpty() || !QFileInfo(docs).isDir() ? QDir::homePath() : docs)
                       .filePath(QStringLiteral("校准记录.csv"));
    }
    const QString path = askPath_(this, texts::kChooseRecord, proposed, QStringLiteral("CSV 文件 (*.csv)"), false);
    if (path.isEmpty())
        return false;
    std::string why;
    if (!CalibrationRecordAppendable(QFileInfo(path).absoluteFilePath().toStdString(), &why)) {
        Tell(texts::kRecordRefused.arg(QDir::toNativeSeparators(path), CalReasonText(why)));
        return false;
    }
    // Stored as an absolute path, so a later change of the working directory does not point the
    // record at another file.
    recordPath_ = QFileInfo(path).absoluteFilePath();
    if (!store_.isEmpty())
        QSettings(store_, QSettings::IniFormat).setValue(kRecordKey, recordPath_);
    ShowRecordPath();
    return true;
}

// Builds the plan from the fields and stops at the first bad one, telling the operator which it
// is. The result is a local copy, so a refusal leaves plan_ untouched.
std::optional<CalibrationPlan> CalibrationDialog::PlanFromFields()
{
    CalibrationPlan plan;
    const auto station = ReadNumber(stationText_.toStdString());
    // Whole numbers from 1 to 247 pass. For example 3.5 is refused because its floor is 3, and 0
    // and 248 fall outside the range.
    if (!station || *station != std::floor(*station) || *station < 1 || *station > 247) {
        Tell(texts::kCalStationFormat.arg(stationText_));
        return std::nullopt;
    }
    plan.stations = {static_cast<int>(*station)};
    for (std::size_t row = 0; row < 3; ++row) {
        const QString name = CalQuantityName(int(row));
        const QString text = reference_[row]->text().trimmed();
        // A blank reference leaves the quantity out of the calibration. Its other fields are then
        // not read, so a bad tolerance there does not block the run.
        if (text.isEmpty())
            continue;
        const auto value = ReadNumber(text.toStdString());
        if (!value) {
            Tell(texts::kReferenceFormat.arg(name, text));
            return std::nullopt;
        }
        const auto tolerance = ReadNumber(tolerance_[row]->text().toStdString());
        if (!tolerance || !CalToleranceValid(*tolerance)) {
            Tell(texts::kToleranceFormat.arg(name, tolerance_[row]->text()));
            return std::nullopt;
        }
        const auto spread = ReadNumber(spread_[row]->text().toStdString());
        if (!spread || !CalSpreadValid(*spread)) {
            Tell(texts::kSpreadFormat.arg(name, spread_[row]->text()));
            return std::nullopt;
        }
        std::string implausible;
        if (!ReferencePlausible(int(row), *value, &implausible)) {
            const CalQuantity& q = kCalQuantities[row];
            Tell(QStringLiteral("%1的参考值 %2 超出测量范围 %3～%4 %5")
                     .arg(name, text)
                     .arg(q.rangeMin)
                     .arg(q.rangeMax)
                     .arg(QString::fromUtf8(q.unit)));
            return std::nullopt;
        }
        const auto slope = ReadNumber(slope_[row]->text().toStdString());
        // Written as a negated comparison so that zero, negative values and NaN are all refused.
        if (!slope || !(*slope > 0)) {
            Tell(texts::kSlopeFormat.arg(name, slope_[row]->text()));
            return std::nullopt;
        }
        plan.rule.slopePerMin[row] = *slope;
        const QString uText = refU_[row]->text().trimmed();
        // The uncertainty is optional. A blank field leaves the plan's own initial value, while
        // text that is not a number or is negative stops the start.
        if (!uText.isEmpty()) {
            const auto u = ReadNumber(uText.toStdString());
            if (!u || *u < 0) {
                Tell(texts::kRefUFormat.arg(name, uText));
                return std::nullopt;
            }
            plan.referenceUncertainty[row] = *u;
        }
        // Added only after every field of the row has passed, so plan.rows lists exactly the
        // quantities whose arrays are filled in below.
        plan.rows.push_back(int(row));
        plan.reference[row] = *value;
        plan.tolerance[row] = *tolerance;
        plan.rule.spread[row] = *spread;
    }
    if (plan.rows.empty()) {
        Tell(texts::kNoReference);
        return std::nullopt;
    }
    plan.rule.windowS = ui_->spnWindow->value();
    plan.rule.intervalS = ui_->spnInterval->value();
    plan.rule.limitS = ui_->spnLimit->value();
    plan.verifyOnly = ui_->chkVerifyOnly->isChecked();
    plan.keepFailed = ui_->chkKeepFailed->isChecked();
    return plan;
}

// Returns true only once the run is launched. The checks go from fields to due date, port and
// record file, and each one that fails returns before running_ is touched, so the last report and
// the displayed results survive a refused start.
bool CalibrationDialog::Start()
{
    if (Running())
        return false;
    const auto plan = PlanFromFields();
    if (!plan)
        return false;
    if (!DueAccepted())
        return false;
    if (!link_.Port().PortOpen()) {
        Tell(texts::kCalPortClosed);
        return false;
    }
    // Refused before the chamber's time is spent, as the companion does.
    if (recordPath_.isEmpty() && !ChooseRecord()) {
        if (recordPath_.isEmpty())
            Tell(texts::kNoRecordFile);
        return false;
    }
    plan_ = *plan;
    // Opened before the run begins, because Recorder hands the worker a pointer to this file and
    // the unfinished writes are read from its text.
    if (!TakeRecord())
        return false;
    running_ = CalibrationReport{};
    // The namer is optional, and calling an empty std::function would throw; without one the port
    // name stays empty.
    running_.port = portNamer_ ? portNamer_() : QString();
    running_.station = plan_.stations.front();
    running_.verifyOnly = plan_.verifyOnly;
    running_.rule = plan_.rule;
    running_.rows = plan_.rows;
    running_.who.port = running_.port.toStdString();
    running_.who.operatorName = ui_->txtOperator->text().trimmed().toStdString();
    running_.who.instrument = ui_->txtInstrument->text().trimmed().toStdString();
    running_.who.tags.clear();
    // A blank tag adds no entry to the map, rather than an entry with empty text.
    if (!ui_->txtTag->text().trimmed().isEmpty())
        running_.who.tags[running_.station] = ui_->txtTag->text().trimmed().toStdString();
    running_.who.certificate = ui_->txtCertificate->text().trimmed().toStdString();
    running_.who.due = ui_->txtDue->text().trimmed().toStdString();
    running_.who.ambient = ui_->txtAmbient->text().trimmed().toStdString();
    running_.who.runStart = TrafficLog::Timestamp().toStdString();
    running_.referenceUncertainty = plan_.referenceUncertainty;
    running_.recordPath = recordPath_;
    running_.who.run = RunId();
    // What an earlier run left unfinished on this station, before anything is sent.
    // The run reads what each holds first (HoldingsRead), and the operator is told then.
    unfinished_ = UnfinishedWrites(ParseCalibrationRecord(record_->Text()), running_.who.port, {running_.station});
    for (const CalRecordEntry& e : unfinished_)
        plan_.notes.push_back({e.station, e.row,
                               "as found after run " + e.run + " ended at \"" + e.result + "\" (" + e.time +
                                   "): not the state before that calibration"});
    // State left by an earlier run or restore is cleared before the worker starts. A stale
    // lastProgress_, for instance, would let OnWriteAsked show the mean of the previous run.
    recordLost_ = false;
    restoring_ = false;
    planned_.clear();
    lastProgress_.reset();
    recorded_ = false;

    ui_->lblStation->setText(QString::number(running_.station));
    ui_->lblPort->setText(running_.port);
    ClearResults();
    ui_->plot->Restart(plan_.rows, plan_.reference, plan_.rule.spread);
    SetEditable(false);
    ui_->lblStatus->setText(QStringLiteral("校准前：等待读数稳定…"));
    // Set before the run starts and taken back in OnFinished, or in Shutdown when the dialog goes
    // away during a run.
    link_.Port().CalibrationUnderWay(true);
    run_.Start(plan_, Recorder());
    return true;
}

// Opens the record file for the rows now in plan_.rows, which must therefore be set first. On
// failure record_ is empty again and the operator is told why.
bool CalibrationDialog::TakeRecord()
{
    std::string why;
    record_ = std::make_unique<RecordFile>();
    // The size passed to Open grows with the rows: three rows make 3 * 5 + 1 = 16 lines and 16 *
    // 512 = 8192, one row makes 6 lines and 3072.
    const int lines = static_cast<int>(plan_.rows.size()) * 5 + 1;
    if (!record_->Open(QFileInfo(recordPath_).absoluteFilePath().toStdString(), kCalibrationRecordHeader,
                       "calibration record", static_cast<std::size_t>(lines) * 512, &why)) {
        record_.reset();
        Tell(texts::kRecordRefused.arg(QDir::toNativeSeparators(recordPath_), CalReasonText(why)));
        return false;
    }
    return true;
}

// Called on the worker: each line on the disk before the procedure goes on; a failure is told at once.
std::function<bool(const CalResult&)> CalibrationDialog::Recorder()
{
    // The worker gets a raw pointer, so record_ must not be reset or reopened until the run has
    // ended. The context and path are copied into the lambda, which spares the worker from reading
    // running_ while the dialog's thread may change it.
    RecordFile* file = record_.get();
    const CalRecordContext who = running_.who;
    const QString path = running_.recordPath;
    return [this, file, who, path](const CalResult& r) {
        std::string why;
        if (file->Append(CalibrationRecordLine(r, who) + "\n", &why))
            return true;
        // exchange returns the old value, so only the first failed line of a run posts a message.
        // The queued call moves it to the dialog's thread, where a message box may be shown.
        if (!recordLost_.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this, path, why] {
                    Tell(texts::kRecordLost.arg(QDir::toNativeSeparators(path), CalReasonText(why)));
                },
                Qt::QueuedConnection);
        return false;
    };
}

// Writes the offsets from before the last calibration back to the sensor, after the operator
// confirms. It works from report_, so it needs a finished calibration and returns false when there
// is nothing to put back.
bool CalibrationDialog::RestoreOffsets()
{
    if (Running() || report_.results.empty())
        return false;
    std::array<std::optional<double>, 3> offsets;
    QStringList lines;
    for (const CalResult& r : report_.results)
        if (!r.write.empty() && r.write != kWriteNotSent && r.oldOffset) {
            offsets[static_cast<std::size_t>(r.row)] = r.oldOffset;
            lines << QStringLiteral("%1：%2").arg(CalQuantityName(r.row), Fixed(r.oldOffset, 2));
        }
    if (lines.isEmpty())
        return false;
    if (!messages_.Confirm(this, texts::kRestoreQuestion.arg(report_.station).arg(lines.join(QLatin1Char('\n'))),
                           texts::kRestoreAction))
        return false;
    if (!link_.Port().PortOpen()) {
        Tell(texts::kCalPortClosed);
        return false;
    }
    // The rows are narrowed to those being restored before TakeRecord sizes the file by them; the
    // live readings follow the same list.
    plan_.rows.clear();
    for (std::size_t row = 0; row < 3; ++row)
        if (offsets[row])
            plan_.rows.push_back(int(row));
    if (!TakeRecord())
        return false;
    running_ = report_;
    // The put-back gets its own run name in the record, and the source text below ties it to the
    // calibration it undoes.
    running_.who.run = RunId();
    const std::string source = std::string(kRestoreSourcePrefix) + report_.who.run;
    // Tells ShowResults to report a restore and to leave report_ as it is.
    restoring_ = true;
    recordLost_ = false;
    recorded_ = false;
    SetEditable(false);
    ui_->lblStatus->setText(QStringLiteral("正在恢复校准前偏移并读回…"));
    run_.StartRestore(report_.station, offsets, source, Recorder());
    return true;
}

// The operator's consent to the offsets shown by OnWriteAsked. The button goes off first, so a
// second click cannot answer again while the question below is open.
void CalibrationDialog::Write()
{
    ui_->cmdWrite->setEnabled(false);
    // A correction beyond the limit asks a second time, with its size.
    QStringList large;
    for (const CalPlannedWrite& w : planned_)
        if (w.large)
            large << QStringLiteral("%1：%2 %3（限值 %4）")
                         .arg(CalQuantityName(w.row))
                         .arg(w.correction, 0, 'f', 2)
                         .arg(QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(w.row)].unit))
                         .arg(plan_.maxCorrection[static_cast<std::size_t>(w.row)], 0, 'f', 2);
    // With no large correction the question is skipped and allowLarge is false. Declining it does
    // not cancel the write: the answer is still yes, only without leave for the large ones.
    const bool allowLarge =
        !large.isEmpty() && messages_.Confirm(this, texts::kLargeQuestion.arg(large.join('\n')), texts::kLargeTitle);
    ui_->lblStatus->setText(QStringLiteral("正在写入偏移并读回…"));
    run_.AnswerWrite(true, allowLarge);
}

// Only asks the run to stop and returns at once. The results come later through OnFinished, which
// also releases the record file.
void CalibrationDialog::Stop()
{
    if (!Running())
        return;
    ui_->cmdWrite->setEnabled(false);
    ui_->cmdStop->setEnabled(false);
    ui_->lblStatus->setText(QStringLiteral("正在停止…"));
    run_.Stop();
}

// The blocking counterpart of Stop, used by the destructor: it waits for the worker and then does
// the work of OnFinished itself, without emitting RunFinished.
void CalibrationDialog::Shutdown()
{
    if (!Running())
        return;
    const std::vector<CalResult> results = run_.StopAndWait();
    link_.Port().CalibrationUnderWay(false);
    ShowResults(results);
    Record(results);
}

void CalibrationDialog::closeEvent(QCloseEvent* event)
{
    // A closed dialog asks nothing more: the wait ends and what was found is recorded.
    Stop();
    QDialog::closeEvent(event);
}

// Escape reaches a dialog through here and not through the close button, so the wait has to be
// ended here as well.
void CalibrationDialog::reject()
{
    Stop();
    QDialog::reject();
}


void CalibrationDialog::ClearResults()
{
    for (auto* family : {&live_, &spreadNow_, &asFound_, &oldOffset_, &newOffset_, &asLeft_, &error_, &result_})
        for (QLabel* label : *family) {
            label->setText(QStringLiteral("—"));
            label->setToolTip(QString());
            label->setPalette(QPalette());
        }
}

// Plots and shows each reading of the calibrated station; readings of other stations, such as a
// reference, are passed over.
void CalibrationDialog::OnMeasured(int station, double seconds, const std::array<double, 3>& values)
{
    if (station != running_.station)
        return;
    ui_->plot->AddReading(seconds, values);
    for (int row : plan_.rows)
        live_[static_cast<std::size_t>(row)]->setText(QString::number(values[static_cast<std::size_t>(row)], 'f', 2));
}

void CalibrationDialog::OnProgress(const CalProgress& progress)
{
    // Kept even if the station is not found below, because OnWriteAsked takes the as-found mean
    // from the latest progress.
    lastProgress_ = progress;
    const CalStationProgress* s = nullptr;
    for (const CalStationProgress& each : progress.stations)
        if (each.station == running_.station && !each.reference)
            s = &each;
    if (!s)
        return;
    ui_->plot->SetWindow(s->readings, s->stable);
    const bool full = s->readings >= progress.readingsNeeded;
    for (int row : plan_.rows) {
        const auto r = static_cast<std::size_t>(row);
        QLabel* label = spreadNow_[r];
        if (s->readings == 0) {
            label->setText(QStringLiteral("—"));
            continue;
        }
        // The small margin absorbs rounding in the subtraction: 0.4 - 0.1 comes out slightly above
        // 0.3 in binary and would otherwise miss a limit of 0.3.
        const bool within = s->spread[r] <= plan_.rule.spread[r] + 1e-9;
        label->setText(QStringLiteral("%1 / %2").arg(s->spread[r], 0, 'f', 2).arg(plan_.rule.spread[r], 0, 'f', 2));
        // A few readings can lie close together by chance, so green also requires a full window.
        // With 3 of 10 readings the label stays amber even within the limit.
        Colour(label, within && full ? kPassColour : kWaitColour);
    }
    // Failure is tested first, so a station marked both failed and stable is reported as failed.
    const QString state = s->failed   ? QStringLiteral("无应答或未能稳定")
                          : s->stable ? QStringLiteral("已稳定")
                                      : QStringLiteral("尚未稳定");
    ui_->lblStatus->setText(QStringLiteral("%1：已等待 %2 s（最长 %3 s）；窗口内读数 %4/%5，%6")
                                .arg(Phase(progress.phase))
                                .arg(std::lround(progress.elapsedS))
                                .arg(std::lround(progress.limitS))
                                .arg(s->readings)
                                .arg(progress.readingsNeeded)
                                .arg(state));
}

// Shows the proposed offsets and enables the write button. The run then waits for Write or Stop,
// and until then the new offsets are marked as not written.
void CalibrationDialog::OnWriteAsked(const std::vector<CalPlannedWrite>& writes)
{
    planned_ = writes;
    // The as-found is the mean of the window that was just called stable.
    for (const CalPlannedWrite& w : writes) {
        const auto r = static_cast<std::size_t>(w.row);
        if (lastProgress_)
            for (const CalStationProgress& s : lastProgress_->stations)
                if (s.station == w.station && !s.reference)
                    asFound_[r]->setText(QString::number(s.mean[r], 'f', 3));
        oldOffset_[r]->setText(QString::number(w.oldOffset, 'f', 2));
        newOffset_[r]->setText(QString::number(w.newOffset, 'f', 2));
        Colour(newOffset_[r], kWaitColour);
        newOffset_[r]->setToolTip(QStringLiteral("尚未写入"));
    }
    ui_->cmdWrite->setEnabled(true);
    ui_->cmdWrite->setFocus();
    ui_->lblStatus->setText(
        QStringLiteral("校准前读数已稳定。请核对校准前读数与新偏移：按“写入偏移”写入传感器，按“停止”则不写入。"));
}

// Tells the operator which earlier writes were left unfinished and what the sensor holds now. Each
// entry is matched to its reading by station and row, and stays "unknown" if none matches or the
// read failed.
void CalibrationDialog::OnHoldingsRead(const std::vector<std::pair<CalibrationPlan::Note, CalReply>>& holdings)
{
    QStringList lines;
    for (const CalRecordEntry& e : unfinished_) {
        const QString unit = QString::fromUtf8(kCalQuantities[static_cast<std::size_t>(e.row)].unit);
        QString holds = QStringLiteral("未知");
        for (const auto& [note, reply] : holdings)
            if (note.station == e.station && note.row == e.row)
                holds = reply.ok && !reply.words.empty()
                            ? QString::number(static_cast<std::int16_t>(reply.words[0]) / 100.0, 'f', 2) + ' ' + unit
                            : QStringLiteral("未知（%1）").arg(CalReasonText(reply.problem));
        lines << QStringLiteral("站 %1 %2：运行 %3 停在“%4”（%5，偏移 %6 → %7），现有偏移 %8")
                     .arg(e.station)
                     .arg(CalQuantityName(e.row), QString::fromStdString(e.run), CalReasonText(e.result),
                          QString::fromStdString(e.time), Fixed(e.oldOffset, 2), Fixed(e.plannedOffset, 2), holds);
    }
    // Emptied so that the same leftovers are not told twice.
    unfinished_.clear();
    if (!lines.isEmpty())
        Tell(texts::kUnfinished.arg(lines.join(QLatin1Char('\n'))));
}

// The order matters: Record adds a line to the status text that ShowResults writes, and may clear
// the path in the report_ that ShowResults fills. RunFinished comes last, when both are done.
void CalibrationDialog::OnFinished(const std::vector<CalResult>& results)
{
    link_.Port().CalibrationUnderWay(false);
    ShowResults(results);
    Record(results);
    emit RunFinished();
}

// Fills the result columns, then closes either a calibration or a restore. Only a calibration
// replaces report_; a restore returns before that, so the old report can still be saved.
void CalibrationDialog::ShowResults(const std::vector<CalResult>& results)
{
    int pass = 0, fail = 0, left = 0;
    for (const CalResult& r : results) {
        if (r.station != running_.station)
            continue;
        const auto row = static_cast<std::size_t>(r.row);
        asFound_[row]->setText(Fixed(r.asFound, 3));
        oldOffset_[row]->setText(Fixed(r.oldOffset, 2));
        // What it holds after a write; nothing new without one.
        newOffset_[row]->setText(r.write.empty() ? QStringLiteral("—") : Fixed(r.newOffset, 2));
        newOffset_[row]->setPalette(QPalette());
        newOffset_[row]->setToolTip(QString());
        asLeft_[row]->setText(Fixed(r.asLeft, 3));
        error_[row]->setText(Fixed(r.errorAfter, 3));
        result_[row]->setText(CalVerdictText(r.verdict));
        result_[row]->setToolTip(CalReasonText(r.why));
        Colour(result_[row], r.verdict == CalVerdict::Pass ? kPassColour : kFailColour);
        (r.verdict == CalVerdict::Pass ? pass : r.verdict == CalVerdict::Fail ? fail : left) += 1;
    }
    bool changed = false;
    // True once any write went out, whatever its verdict, since even a failed write may have
    // altered the sensor.
    for (const CalResult& r : results)
        changed = changed || (!r.write.empty() && r.write != kWriteNotSent);
    if (restoring_) {
        // The report stays that of the calibration; the put-back is in the record.
        restoring_ = false;
        SetEditable(true);
        ui_->cmdRestore->setEnabled(false);
        // Rows that failed and rows left alone are counted together here, since neither has its
        // old offset confirmed.
        QString status = QStringLiteral("恢复完成：%1 项已恢复并读回，%2 项未能恢复。").arg(pass).arg(fail + left);
        for (const CalResult& r : results)
            if (r.verdict != CalVerdict::Pass)
                status += QStringLiteral("\n%1：%2").arg(CalQuantityLabel(r.row), CalReasonText(r.why));
        ui_->lblStatus->setText(status);
        return;
    }
    // running_ already holds the context set in Start; with the results added it becomes the
    // report that can be saved or undone.
    running_.results = results;
    report_ = running_;
    SetEditable(true);
    ui_->cmdRestore->setEnabled(changed);
    QString status = QStringLiteral("完成：%1 项合格，%2 项不合格，%3 项未调整。").arg(pass).arg(fail).arg(left);
    for (const CalResult& r : results)
        if (!r.why.empty()) {
            status += QStringLiteral("\n%1：%2").arg(CalQuantityLabel(r.row), CalReasonText(r.why));
            break;  // the others are in the result's tooltip
        }
    ui_->lblStatus->setText(status);
}

// Closes the record after a run and notes its path in the status. recorded_ keeps the note from
// being added twice for one run, and an empty result list adds none.
void CalibrationDialog::Record(const std::vector<CalResult>& results)
{
    // Every line went to the disk as it happened; the lock goes now.
    record_.reset();
    if (recorded_ || results.empty())
        return;
    recorded_ = true;
    // With a line lost the status does not claim the run was recorded, and the report no longer
    // names the file.
    if (recordLost_) {
        report_.recordPath.clear();
        return;
    }
    ui_->lblStatus->setText(ui_->lblStatus->text() + QStringLiteral("\n已记入 ") +
                            QDir::toNativeSeparators(running_.recordPath));
}

// Saves the last calibration as a PDF. A given path is used as it is; an empty one asks the
// operator, proposing a stamped name beside the record file. Returns false without a finished
// calibration, on cancel or when writing fails, and only the last of these shows a message.
bool CalibrationDialog::SaveReport(const QString& given)
{
    if (report_.results.empty())
        return false;
    QString path = given;
    if (path.isEmpty()) {
        const QString folder = recordPath_.isEmpty() ? QDir::homePath() : QFileInfo(recordPath_).absolutePath();
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmm"));
        const QString proposed =
            QDir(folder).filePath(QStringLiteral("校准报告-站%1-%2.pdf").arg(report_.station).arg(stamp));
        path = askPath_(this, texts::kSaveReport, proposed, QStringLiteral("PDF 文件 (*.pdf)"), true);
        if (path.isEmpty())
            return false;
    }
    QString why;
    if (!WriteCalibrationReport(path, report_, &why)) {
        Tell(texts::kReportFailed.arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    ui_->lblStatus->setText(QStringLiteral("报告已保存：") + QDir::toNativeSeparators(path));
    return true;
}

}  // namespace zt
