#include "history_menus.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <memory>

#include "measurement_history.h"
#include "trend_window.h"

namespace zt {

namespace {

// Beside the main window when the screen has room, so that its buttons stay in reach.
void PutBeside(QWidget& window, const QWidget& main)
{
    const QScreen* screen = main.screen();
    if (!screen)
        return;
    // Narrower than that, the value axes' labels no longer fit.
    constexpr int kNarrowest = 560;
    const QRect frame = window.frameGeometry();
    const QSize extra = frame.size() - window.size();  // the frame around the client area
    if (const auto at = PlaceBeside(main.frameGeometry(), frame.size(), screen->availableGeometry(), kNarrowest)) {
        window.move(at->topLeft());
        window.resize(at->size() - extra);
    }
}

}  // namespace

HistoryMenus::HistoryMenus(QWidget& window, QWidget& panel, const QList<QLineEdit*>& valueBoxes,
                           MeasurementHistory& history)
    : history_(history)
{
    history.SetTrendPlacer([&window](QWidget& trend) { PutBeside(trend, window); });

    trendAction_ = new QAction(texts::kTrendTitle, &window);
    trendAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    recordAction_ = new QAction(texts::kStartRecording, &window);
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    // Shortcuts of the main window, wherever its focus is.
    window.addAction(trendAction_);
    window.addAction(recordAction_);
    connect(trendAction_, &QAction::triggered, &history, &MeasurementHistory::ShowTrend);
    connect(recordAction_, &QAction::triggered, &history, &MeasurementHistory::ToggleRecording);
    connect(&history, &MeasurementHistory::RecordingNoteChanged, this, &HistoryMenus::RecordingChanged);

    panel.setToolTip(texts::kPanelTip);
    panel.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&panel, &QWidget::customContextMenuRequested, this, [this, &panel](const QPoint& pos) {
        QMenu menu(&panel);
        ShowMenu(menu, &panel, pos);
    });
    // The value boxes keep their own menu (copy, select all) with ours below it.
    for (QLineEdit* box : valueBoxes) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box, &QWidget::customContextMenuRequested, this, [this, box](const QPoint& pos) {
            std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
            menu->addSeparator();
            ShowMenu(*menu, box, pos);
        });
    }
}

void HistoryMenus::ShowMenu(QMenu& menu, QWidget* on, const QPoint& pos)
{
    menu.addAction(trendAction_);
    menu.addAction(recordAction_);
    menu.exec(on->mapToGlobal(pos));
}

void HistoryMenus::RecordingChanged()
{
    recordAction_->setText(history_.Recording() ? texts::kStopRecording : texts::kStartRecording);
}

}  // namespace zt
