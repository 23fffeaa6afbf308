#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "reply_check.h"
#include "requests.h"
#include "sensor_finder.h"

class QCheckBox;

namespace Ui {
class FinderDialog;
}

namespace zt {

class Link;

namespace texts {
inline const QString kFindAction = QStringLiteral("查找传感器…");
inline const QString kFindTip = QStringLiteral("右键菜单：查找传感器… (Ctrl+F)");
inline const QString kFindNoRate = QStringLiteral("请至少选择一个波特率");
inline const QString kFindStationsWrong = QStringLiteral("站号有误：%1（如 1-10 或 1,3,5，站号为 1 至 247）");
inline const QString kFindBusy = QStringLiteral("校准进行中，结束后再查找");
// %1 the rate; %2 the question; %3/%4 questions asked of all; %5 seconds at most.
inline const QString kFindAskingFormat = QStringLiteral("正在以 %1 波特%2（%3/%4），至多还需 %5 秒");
inline const QString kFindAddressQuery = QStringLiteral("查询地址");
inline const QString kFindStationFormat = QStringLiteral("询问站号 %1");
inline const QString kFindFoundFormat = QStringLiteral("找到 %1 个传感器，用时 %2 秒；选中一个后按“使用所选”");
inline const QString kFindNone = QStringLiteral(
    "未找到传感器（用时 %1 秒）。请检查：A/B 线是否接反、传感器是否通电、总线两端的终端电阻、"
    "总线上是否另有主站；波特率不在上面时传感器不会应答");
inline const QString kFindStopped = QStringLiteral("已停止，找到 %1 个传感器");
inline const QString kFindNoOneSensorFormat =
    QStringLiteral("以 %1 波特收到的字节不是一个传感器的应答：总线上可能有多个传感器，请在“站号”中填写要询问的站号");
inline const QString kFindNotOpenedFormat = QStringLiteral("以 %1 波特无法打开串口：%2");
inline const QString kFindUsedFormat = QStringLiteral("已改用 %1 波特，站号 %2（按“保存设置”保存波特率）");
}  // namespace texts

// The search for a sensor of unknown rate and address, from the port group: the rates of the
// window's list and, for a bus, the stations to ask. It asks through the link's queue on the
// picked port, one question at a time, shows how far it is and how long the rest takes at most,
// can be stopped, and lists each sensor found. The port goes back to its rate when the search
// ends; "使用所选" takes the found sensor's rate and station instead.
class FinderDialog : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> busy;              // another run owns the line (the calibration)
        std::function<void()> stopCycle;         // the window's cyclic query stops for the search
        std::function<void(int baud, int station)> use;  // the window shows the rate and station taken
        std::function<void()> reopened;  // the port was opened again: the window tells how that went
    };
    // `rates`: the window's list of rates, all tried unless unticked.
    FinderDialog(Link& link, const QList<int>& rates, Hooks hooks, QWidget* parent = nullptr);
    ~FinderDialog() override;

    Ui::FinderDialog& ui() { return *ui_; }
    bool Running() const { return finder_.has_value(); }
    QList<QCheckBox*> RateBoxes() const { return rateBoxes_; }

    void Start();
    void Stop();
    void UseSelected();

    // A question's wait for its reply: twice a sensor's usual turnaround.
    static constexpr int kQuestionTimeoutMs = 200;
    // What an unanswered question costs at most: its timeout, the quiet as long again after it
    // for a late reply, and the frames themselves.
    static constexpr int kPerQuestionMs = 2 * kQuestionTimeoutMs + 20;

protected:
    void done(int result) override;

private:
    void Ask();
    void OnHandedBack(quint64 tag, const Request& request, const SensorReply& reply, const QString& problem,
                      bool sent);
    void Finish();
    // The search is over: its question's reply goes unheeded, and the port gets its rate back.
    void EndSearch();
    void ShowProgress(const SensorFinder::Question& q);
    void RestoreRate();
    void UpdateButtons();

    std::unique_ptr<Ui::FinderDialog> ui_;
    Link& link_;
    Hooks hooks_;
    QList<QCheckBox*> rateBoxes_;
    std::optional<SensorFinder> finder_;
    bool stopping_ = false;
    int rateBefore_ = 0;  // the port's rate before the search, to go back to
    int openBaud_ = 0;    // the rate the port is open at for the search
    quint64 tag_ = 0;
    QElapsedTimer started_;  // the time a search took, told at its end
    QStringList notes_;  // what the search met besides sensors (unopened rates, colliding replies)
};

}  // namespace zt
