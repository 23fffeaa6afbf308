#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "calibration.h"
#include "calibration_record.h"
#include "calibration_report.h"
#include "calibration_run.h"
#include "record_file.h"

class QLabel;
class QLineEdit;

namespace Ui {
class CalibrationDialog;
}

namespace zt {

class Link;
class MessageSink;

namespace texts {
inline const QString kCalibrateTitle = QStringLiteral("按参考值校准");
inline const QString kCalibrateAction = QStringLiteral("按参考值校准…");
inline const QString kCalibrationTip = QStringLiteral("右键菜单：按参考值校准… (Ctrl+K)");
inline const QString kNoReference = QStringLiteral("请至少填写一个参考值（留空的量不校准）");
inline const QString kCalStationFormat = QStringLiteral("站号有误：%1（应为 1 至 247 的整数）");
inline const QString kReferenceFormat = QStringLiteral("%1的参考值有误：%2");
inline const QString kToleranceFormat = QStringLiteral("%1的允差有误：%2（应为正数）");
inline const QString kSpreadFormat = QStringLiteral("%1的稳定波动限有误：%2（应为正数）");
inline const QString kRefUFormat = QStringLiteral("%1的参考不确定度有误：%2（应为不小于 0 的数，可留空）");
inline const QString kDueFormat = QStringLiteral("参考仪器的有效期有误：%1（应为 YYYY-MM-DD 格式的日期，可留空）");
inline const QString kDuePassed =
    QStringLiteral("参考仪器的校准有效期已过（%1，今天是 %2）。\n仍要用它校准吗？报告和记录中会写明该有效期。");
inline const QString kDueRefused = QStringLiteral("参考仪器已过有效期，校准未开始");
inline const QString kSlopeFormat = QStringLiteral("%1的斜率限有误：%2（应为正数，单位/分钟）");
inline const QString kCalPortClosed = QStringLiteral("串口未打开，无法校准");
inline const QString kNoRecordFile = QStringLiteral("未选择校准记录文件，校准未开始");
inline const QString kRecordRefused = QStringLiteral("无法追加到校准记录文件：%1\n%2");
inline const QString kRecordFailed = QStringLiteral("校准结果未能写入记录文件：%1\n%2");
inline const QString kReportFailed = QStringLiteral("无法写入报告：%1\n%2");
inline const QString kChooseRecord = QStringLiteral("选择校准记录文件（结果追加在文件末尾）");
inline const QString kSaveReport = QStringLiteral("保存校准报告");
inline const QString kUnfinished =
    QStringLiteral("校准记录显示此前有未完成的写入：\n%1\n本次校准前读数不代表那次校准之前的状态，记录中已注明。");
inline const QString kRecordLost = QStringLiteral("校准记录文件无法写入：%1\n%2\n之后不再向传感器写入任何偏移。");
inline const QString kLargeTitle = QStringLiteral("校正量超限");
inline const QString kLargeQuestion =
    QStringLiteral("以下校正量超过限值：\n%1\n这样大的偏差多半是传感器损坏或参考值有误。仍要写入这些偏移吗？");
inline const QString kRestoreAction = QStringLiteral("恢复校准前偏移");
inline const QString kRestoreQuestion = QStringLiteral("将站 %1 的偏移恢复为本次校准前的值：\n%2\n确定吗？");
}  // namespace texts

// Where the window and the dialog go so that both are seen whole: the dialog beside the window,
// on the side with room; when neither side has room, the window moves to the screen's left edge
// and the dialog stands right of it, over as little of the window as the screen's width allows.
// Frames, not client areas. Returns the window's and the dialog's new top-left corners.
struct Placement {
    QPoint window;
    QPoint dialog;
};
Placement PlaceBeside(const QRect& screen, const QRect& window, const QSize& dialog);

// The window's calibration of the station in its station box against typed references,
// one dialog beside the window that leaves the window's cycle and trend running. The
// procedure is the core's (calibration.h), on the window's line through CalibrationRun; this
// class turns the fields into its plan, shows the readings settle, the as-found and the
// offsets it would write before anything is written, writes at the operator's one click, then
// shows the as-left and the verdicts. Every run, a stopped one too, is appended to the record
// file, chosen once and remembered. Messages go through the window's MessageSink.
class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    CalibrationDialog(Link& link, MessageSink& messages, QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    // Where the record file's path is kept between runs (the window's small INI file).
    void SetStore(const QString& iniPath);
    // How the record and the report name the line ("COM3 (/dev/ttyUSB0)").
    void SetPortNamer(std::function<QString()> namer) { portNamer_ = std::move(namer); }
    // Asks for a file to write: the record (`replaces` false: an existing one is appended to,
    // so Qt's dialog does not ask before it) or a report. Tests answer at once.
    using PathAsker = std::function<QString(QWidget* parent, const QString& title, const QString& proposed,
                                            const QString& filter, bool replaces)>;
    void SetPathAsker(PathAsker asker);
    // The window's station box; a run keeps the station it started with.
    void SetStation(const QString& text);

    Ui::CalibrationDialog& ui() { return *ui_; }
    CalibrationRun& Run() { return run_; }
    bool Running() const { return run_.Running(); }
    QString RecordPath() const { return recordPath_; }
    // The last finished run.
    const std::vector<CalResult>& Results() const { return report_.results; }
    const CalibrationReport& Report() const { return report_; }

    // The buttons, public so tests drive them as a click would.
    bool Start();
    void Write();
    void Stop();
    bool ChooseRecord();
    // Puts back what the station held before the last run wrote to it, read back and recorded.
    bool RestoreOffsets();
    // Into path, or where the operator picks when it is empty.
    bool SaveReport(const QString& path = QString());
    // The window closes: a run still going stops, and what it found is recorded.
    void Shutdown();

signals:
    void RunFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::optional<CalibrationPlan> PlanFromFields();
    void OnMeasured(int station, double seconds, const std::array<double, 3>& values);
    void OnProgress(const CalProgress& progress);
    void OnWriteAsked(const std::vector<CalPlannedWrite>& writes);
    void OnFinished(const std::vector<CalResult>& results);
    void OnHoldingsRead(const std::vector<std::pair<CalibrationPlan::Note, CalReply>>& holdings);
    void Record(const std::vector<CalResult>& results);
    bool TakeRecord();
    std::function<bool(const CalResult&)> Recorder();
    void ShowResults(const std::vector<CalResult>& results);
    void ClearResults();
    void SetEditable(bool editable);
    // Every entry named for screen readers by its quantity and column.
    void NameEntries();
    // The due date typed: empty or a date, and a passed one confirmed by the operator.
    bool DueAccepted();
    void ShowRecordPath();
    void Tell(const QString& text);

    std::unique_ptr<Ui::CalibrationDialog> ui_;
    Link& link_;
    MessageSink& messages_;
    CalibrationRun run_;
    std::function<QString()> portNamer_;
    PathAsker askPath_;
    QString store_;
    QString recordPath_;
    QString stationText_;

    std::array<QLineEdit*, 3> reference_{};
    std::array<QLineEdit*, 3> tolerance_{};
    std::array<QLineEdit*, 3> spread_{};
    std::array<QLineEdit*, 3> slope_{};
    std::array<QLineEdit*, 3> refU_{};
    std::array<QLabel*, 3> live_{}, spreadNow_{}, asFound_{}, oldOffset_{}, newOffset_{}, asLeft_{}, error_{},
        result_{};

    // The run under way.
    CalibrationPlan plan_;
    CalibrationReport running_;
    std::optional<CalProgress> lastProgress_;
    std::vector<CalPlannedWrite> planned_;
    std::vector<CalRecordEntry> unfinished_;  // an earlier run's, told once what each holds is known
    std::unique_ptr<RecordFile> record_;      // held from the check before the run to its last line
    std::atomic<bool> recordLost_{false};
    bool restoring_ = false;
    bool recorded_ = true;
    CalibrationReport report_;  // the last finished run
};

}  // namespace zt
