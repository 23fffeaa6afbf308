#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QLineEdit;
class QMenu;
class QPoint;
class QWidget;

namespace zt {

class MeasurementHistory;

namespace texts {
inline const QString kPanelTip = QStringLiteral("右键菜单：数据曲线 (Ctrl+T)、开始记录… / 停止记录 (Ctrl+R)");
}  // namespace texts

// How the main window reaches the history: a right-click menu on the measurement panel
// and its value boxes and two shortcuts of the window, so that the window's fixed layout
// stays as it is; and the trend window put beside the main window when it first opens.
class HistoryMenus : public QObject {
    Q_OBJECT
public:
    HistoryMenus(QWidget& window, QWidget& panel, const QList<QLineEdit*>& valueBoxes, MeasurementHistory& history);

private:
    void ShowMenu(QMenu& menu, QWidget* on, const QPoint& pos);
    void RecordingChanged();

    MeasurementHistory& history_;
    QAction* trendAction_ = nullptr;
    QAction* recordAction_ = nullptr;
};

}  // namespace zt
