#pragma once

#include <QMap>
#include <QSet>
#include <QPalette>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "cycle_watch.h"
#include "link.h"
#include "link_view.h"
#include "message_sink.h"
#include "reply_display.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class frmMain;
}

namespace zt {

class AddressCheck;
class CalibrationDialog;
class FinderDialog;
class HistoryMenus;
class MeasurementHistory;
class PortMap;
class SerialPort;

// Texts of the operator's operations.
namespace texts {
inline const QString kAppTitle = QStringLiteral("ZT55W31传感器软件");
// Before a write of an offset nobody chose: %1 the quantity, %2 the value as it would be held.
inline const QString kWriteUnchosenOffset = QStringLiteral("将%1偏移写为 %2？");
inline const QString kStationFormat = QStringLiteral("你输入的设备地址格式有误!");
inline const QString kFunctionFormat = QStringLiteral("你输入的功能码格式有误!");
inline const QString kLengthFormat = QStringLiteral("你输入的数据长度格式有误!");
inline const QString kStartFormat = QStringLiteral("你输入的起始地址格式有误!");
inline const QString kLengthRange = QStringLiteral("你输入的数据长度格式有误,正确的值应该为1-7!");
inline const QString kIntervalFormat = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为100-60000!");
inline const QString kIntervalRange = QStringLiteral("你输入的定时时长格式有误，应该为数字，值范围为50-60000!");
inline const QString kValueWrong = QStringLiteral("你输入的值有误!");
// Beneath kValueWrong for an offset: what the sensor's signed word of hundredths can hold.
inline const QString kOffsetRange = QStringLiteral("偏移量的范围为 -327.67 至 327.67");
inline const QString kPresentAddressFormat = QStringLiteral("你输入的原设备地址格式有误!");
inline const QString kNewAddressFormat = QStringLiteral("你输入的目标设备地址格式有误!");
inline const QString kAddressZero = QStringLiteral("请指定正确的设备地址，正确值范围为1-35");
inline const QString kAddressAbove = QStringLiteral("请指定正确的设备地址，正确值范围为1-35!");
// Where the operator looks first, while no port has been picked yet.
inline const QString kPickAPort = QStringLiteral(" - 请在“串口号”列表中选择端口，或以 --demo 启动演示");
// Beneath the closed-port message: why the port is closed.
inline const QString kReasonLead = QStringLiteral("原因：");
// A write's trace on the box it came from, until the operator edits the box again.
inline const QString kWrittenFormat = QStringLiteral("已写入 %1，读回 %2");
inline const QString kReadBackWrongFormat = QStringLiteral("写入 %1 后读回 %2，应为 %3");
inline const QString kNotConfirmedFormat = QStringLiteral("写入未确认 %1：%2");
inline const QString kNoPortPicked = QStringLiteral("尚未选择端口，请在“串口号”列表中选择");
// Beneath a station's silence, while it has not answered since the port opened: most often the
// set-up. %1 the station.
inline const QString kNeverHeardFormat = QStringLiteral(
    "站号 %1 自串口打开以来没有应答。请检查：\n"
    "设备地址和波特率（“查找传感器…”，Ctrl+F，可找出二者）\n"
    "A/B 线是否接反、总线两端的终端电阻、总线上是否另有主站");
}  // namespace texts

// Why a port cannot be opened, in the window's language, from the reason the port gives in
// English (the words of the tooltips and of standard error).
QString ReasonInChinese(const QString& reason);

namespace texts {
}  // namespace texts

// The one window. Layout comes from main_window.ui; this class wires the
// controls to the link and runs the operator's operations.
class MainWindow : public QWidget, public LinkView {
    Q_OBJECT
public:
    // ports names the device behind each port number for the port list's
    // tooltips; it may be null.
    MainWindow(std::unique_ptr<SerialPort> port, const QString& settingsDir, MessageSink& messages,
               PortMap* ports = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Start-up: reads the saved settings and opens the saved port; with none saved, the port
    // SetStartPort named, as if the operator had picked it in the list.
    void FormLoad();
    // The port number to open at start-up when no port is saved (0: none); the program
    // passes the first number pinned with --port.
    void SetStartPort(int number) { startPort_ = number; }

    Link& link() { return *link_; }
    // The trend window and the recording, kept outside the fixed layout.
    MeasurementHistory& history() { return *history_; }
    Ui::frmMain& ui() { return *ui_; }
    // "按参考值校准" for the station in the station box: from the calibration group's menu and
    // Ctrl+K. Made at its first use; null before.
    void ShowCalibration();
    CalibrationDialog* Calibration() const { return calibration_.get(); }
    QAction* CalibrateAction() const { return calibrateAction_; }
    // "查找传感器…" on the picked port: from the port group's menu and Ctrl+F. Made at its first
    // use; null before.
    void ShowFinder();
    FinderDialog* Finder() const { return finder_.get(); }
    QAction* FindAction() const { return findAction_; }

    // Control arrays by index; nullptr for members the window lacks.
    QLineEdit* txtValue(int index) const;
    QLineEdit* txtsetValue(int index) const;
    QLineEdit* txtSetID(int index) const;
    QPushButton* cmdREADS(int index) const;
    QPushButton* cmdSet(int index) const;

    Indicator FrontIndicator() const { return front_; }
    bool Timer2Enabled() const { return timer2Enabled_; }
    int Timer2Interval() const { return timer2Interval_; }
    bool Timer2Ticking() const { return Timer2.isActive(); }

    // Handlers, public so tests can drive them as a click would.
    void comDoOnce_Click();
    void cmdOneM_Click();
    void cmdStopOnce_Click();
    void Timer2_Timer();
    void cmdREADS_Click(int index);
    void cmdReadRef_Click();
    void cmdSet_Click(int index);
    void cmdReadAdd_Click();
    void cmdChangeID_Click();
    void Combo1_Click();
    void cmdCom_Click();

    // LinkView
    void SetCommandText(const QString& text) override;
    void SetReceiveText(const QString& text) override;
    void SetEventCountText(const QString& text) override;
    void BringToFront(Indicator which) override;
    void ShowReply(const Request& request, const SensorReply& reply) override;
    void ShowReplyProblem(const QString& problem) override;
    void SetStationText(const QString& text) override;
    void ShowMessage(const QString& text, const QString& title, MessageIcon icon) override;
    void ShowPortClosed() override;
    QStringList PortEntries() const override;
    int SelectedPortIndex() const override;
    void SelectPortIndex(int index) override;
    QStringList BaudEntries() const override;
    int SelectedBaudIndex() const override;
    void SelectBaudIndex(int index) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetUpControls();
    void SetUpCalibration();
    void SetUpFinder();
    // A right click on the group, away from its boxes, offers `action` alone.
    void GiveGroupMenu(QGroupBox* group, QAction* action);
    void FitTextsToTheFont();
    void DrawFramesAsLaidOut();
    void TakeNoTypedText(QComboBox* list);
    void ConnectHandlers();
    void NoteOpenOutcome();
    void NotePortTrouble(const QString& reason);
    void UpdatePortTooltips();
    bool ModbusFieldsPass();
    void SetTimer2(int interval, bool enabled);
    void ApplyUpdate(const DisplayUpdate& update);
    void UpdateIndicatorTip();
    void NoteCycleOutcome();
    void UpdateCaption();
    void NoteWrite(const Request& request, const SensorReply& reply);
    void NoteHeard(const Request& request, const SensorReply& reply);
    void UpdateReplyTips();
    void AfterPortPick(int before);
    void MarkWritten(QLineEdit* box, bool ok, const QString& tip);

    std::unique_ptr<Ui::frmMain> ui_;
    std::unique_ptr<Link> link_;
    std::unique_ptr<MeasurementHistory> history_;
    std::unique_ptr<HistoryMenus> historyMenus_;  // on history_, so made after it and gone before
    MessageSink& messages_;
    // Offset boxes whose text the operator typed or a read filled: a write of any other (the
    // design's starting "1") asks first.
    std::array<bool, 3> offsetChosen_{};
    PortMap* ports_ = nullptr;
    QMap<int, QLineEdit*> txtValue_;
    QMap<int, QLineEdit*> txtsetValue_;
    QMap<int, QLineEdit*> txtSetID_;
    QMap<int, QPushButton*> cmdREADS_;
    QMap<int, QPushButton*> cmdSet_;
    Indicator front_ = Indicator::Connected;
    QTimer Timer2;
    int timer2Interval_ = 0;
    bool timer2Enabled_ = true;
    int modalDepth_ = 0;
    QMap<int, QString> openFailures_;  // port number -> why its last open failed
    QString portTrouble_;              // why the port cannot be used, for the indicator's tooltip
    QString replyProblem_;             // why the last exchange gave no usable reply
    QString replyHint_;                // beneath it: what to check for a station never heard
    QSet<int> heardSinceOpen_;         // stations that answered since the port opened
    CycleWatch cycleWatch_;
    QPalette receivePalette_;          // the receive box's own colours
    QString baseCaption_;
    int startPort_ = 0;
    QMap<QLineEdit*, QColor> unmarkedBase_;  // boxes tinted by a write, with their own background
    QMap<QLineEdit*, QColor> staleText_;     // boxes greyed since another port was picked, with their colour
    QString settingsDir_;
    QAction* calibrateAction_ = nullptr;
    QAction* findAction_ = nullptr;
    // The address change, checked on the line once the sensor echoed it.
    std::unique_ptr<AddressCheck> addressCheck_;
    // Last, so that they go before the link they send on.
    std::unique_ptr<FinderDialog> finder_;
    std::unique_ptr<CalibrationDialog> calibration_;
};

}  // namespace zt
