#pragma once

#include <QColor>
#include <QHash>
#include <QPolygon>
#include <QStaticText>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "axis_ticks.h"
#include "decimation.h"

namespace zt {

// Texts laid out once and drawn many times: axis labels and the words of the statistics come
// back at every redraw, and laying out a text (Chinese words shaped included) costs far more
// than drawing it. Cleared past a bound, as numbers that change never come back.
class LaidOutTexts {
public:
    const QStaticText& Get(const QString& text, const QFont& font);
    void Clear() { laid_.clear(); }

private:
    QHash<QString, QStaticText> laid_;
};

// One plot of the trend: a value axis on the left, the time axis below, their grid, and the
// decimated line. The window sets what it shows at each redraw and the plot paints it in one
// pass. (Qt Charts drew the same, but laid out every label of a moved time axis anew through a
// rich-text document and outlined each grid line with a stroker: most of a redraw at a 50 ms
// cycle.)
//
// Dragging with the left button pans and the wheel zooms the time axis; so do the arrow keys
// and +/- when the plot has the focus. The window applies both to all three plots.
class TrendPlot : public QWidget {
    Q_OBJECT
public:
    TrendPlot(const QString& name, const QColor& colour, QWidget* parent = nullptr);

    // The time in view, msecs since the epoch, and its ticks with their labels.
    void SetTime(qint64 from, qint64 to, const std::vector<qint64>& ticks, const QStringList& labels);
    void SetValues(const ValueTicks& ticks);
    // Points in the axes' units: msecs since the epoch and the value.
    void SetPoints(const std::vector<PlotPoint>& points);

    // Where the line is drawn. Its left and right edges are the same in every plot, so the
    // time axes of the three line up whatever their value labels.
    QRect PlotArea() const;
    int Count() const { return static_cast<int>(points_.size()); }
    QStringList TimeLabels() const { return timeLabels_; }
    QStringList ValueLabels() const { return valueLabels_; }

    QSize minimumSizeHint() const override;

signals:
    void PannedBy(double pixels);
    // At `fraction` of the plot area's width from its left edge.
    void ZoomedAt(double fraction, double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double XOf(double t, const QRect& area) const;
    double YOf(double v, const QRect& area) const;

    QColor colour_;
    qint64 from_ = 0, to_ = 1;
    std::vector<qint64> timeTicks_;
    QStringList timeLabels_;
    ValueTicks values_;
    QStringList valueLabels_;
    std::vector<PlotPoint> points_;
    LaidOutTexts texts_;
    // Kept between paints, so a paint allocates nothing.
    QPolygon mapped_;
    bool dragging_ = false;
    double lastX_ = 0;
};

}  // namespace zt
