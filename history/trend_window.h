#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>

#include "decimation.h"
#include "axis_ticks.h"
#include "sample_store.h"
#include "trend_plot.h"

class QComboBox;
class QLabel;
class QPainter;
class QPushButton;

namespace zt {

// Where a window of `size` goes beside the main window's frame `main` on `screen` (its available
// area), so that it covers none of the main window's controls: to the right, else to the left,
// top edges level as far as the screen allows; narrower, down to `minWidth`, on the wider side
// when neither has room for the whole width. Empty when even that does not fit.
std::optional<QRect> PlaceBeside(const QRect& main, const QSize& size, const QRect& screen, int minWidth);

class FileAsker;
class RecentFolder;
class MessageSink;

namespace texts {
inline const QString kTrendTitle = QStringLiteral("数据曲线");
}

// A plot's statistics line. Its text changes at every redraw: a QLabel had the plots' layout
// run again for each change and shaped the whole line, Chinese words included, at each paint.
// This line keeps its height, so a new text only repaints it, and lays out each word once.
// Like a label it is as wide as the widest text it has held (a relayout only when a text is
// wider than any before), and screen readers read it as a label.
class StatsLine : public QWidget {
public:
    explicit StatsLine(QWidget* parent);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Measures the text and, given a painter, draws it; returns its width.
    double Walk(QPainter* painter);

    QString text_;
    int widest_ = 0;
    LaidOutTexts words_;
};

// The trend window: temperature, humidity and pressure over one time axis,
// from the live history or from a recorded file.
class TrendWindow : public QWidget {
    Q_OBJECT
public:
    enum class Range { Minute, TenMinutes, Hour, Everything };

    TrendWindow(SampleStore& live, MessageSink& messages, FileAsker& files, RecentFolder& folders,
                QWidget* parent = nullptr);
    ~TrendWindow() override;

    // New samples in the live history; the plots catch up at the next redraw.
    void SamplesAdded();
    void SetRecordingNote(const QString& note);

    void SetRange(Range range);
    Range CurrentRange() const { return range_; }
    bool Following() const { return following_; }
    void Follow();
    // Shows [from, to] (msecs since the epoch) and stops following.
    void ShowSpan(qint64 from, qint64 to);
    qint64 ViewFrom() const { return from_; }
    qint64 ViewTo() const { return to_; }
    bool ShowingFile() const { return showingFile_; }
    const SampleStore& Shown() const { return showingFile_ ? file_ : live_; }

    // Operator actions, public for tests and the benchmark.
    bool OpenFile(const QString& path);
    void BackToLive();
    void ClearHistory();
    bool SavePicture(const QString& path);
    void RedrawNow();

    TrendPlot* Plot(std::size_t quantity) const { return plot_[quantity]; }
    StatsLine* StatsLabel(std::size_t quantity) const { return stats_[quantity]; }
    QPushButton* FollowButton() const { return followButton_; }
    QWidget* Plots() const { return plots_; }

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    // What the window shows, without the recording's note.
    QString ShownTitle() const;
    void UpdateTitle();
    void ScheduleRedraw();
    void PanBy(double pixels);
    void ZoomAt(double fraction, double factor);
    int Columns() const;
    qint64 RangeMs() const;
    void SetFollowing(bool on);
    void SetTimeTicks(const TimeTicks& ticks);
    void AskAndOpen();
    void AskAndSavePicture();

    SampleStore& live_;
    SampleStore file_;
    bool showingFile_ = false;
    QString fileName_;
    QString recordingNote_;
    MessageSink& messages_;
    FileAsker& files_;
    RecentFolder& folders_;

    Range range_ = Range::TenMinutes;
    bool following_ = true;
    qint64 from_ = 0;
    qint64 to_ = 0;
    bool dirty_ = true;
    QTimer redraw_;
    QElapsedTimer sinceRedraw_;
    DecimatedView view_;

    // The time axis' ticks and labels, shared by the three plots and made anew only when they change.
    TimeTicks timeTicks_;
    QString timeFormat_;
    std::vector<qint64> tickTimes_;
    QStringList tickLabels_;
    std::array<TrendPlot*, kQuantities> plot_{};
    std::array<StatsLine*, kQuantities> stats_{};
    std::array<QString, kQuantities> statsText_;
    QComboBox* rangeBox_ = nullptr;
    QPushButton* followButton_ = nullptr;
    QPushButton* liveButton_ = nullptr;
    QWidget* plots_ = nullptr;
};

}  // namespace zt
