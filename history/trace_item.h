#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QPolygonF>
#include <QRectF>
#include <vector>

#include "decimation.h"

class QChart;

namespace zt {

// The line of one plot, drawn over the chart's plot area. Qt Charts' own line
// series outlines the whole line with a stroker at every change, for mouse hit
// tests a trend never makes; that outline cost most of a redraw at a 50 ms
// cycle. This draws the decimated points as one thin polyline and nothing else.
class TraceItem : public QGraphicsItem {
public:
    TraceItem(QChart* chart, const QColor& colour);

    // Points in the axes' units: milliseconds since the epoch and the value.
    void SetPoints(const std::vector<PlotPoint>& points);
    // The axes' ranges, mapped onto the chart's plot area.
    void SetRanges(double xMin, double xMax, double yMin, double yMax);
    void SetPlotArea(const QRectF& area);
    int Count() const { return static_cast<int>(points_.size()); }

    QRectF boundingRect() const override { return area_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QColor colour_;
    std::vector<PlotPoint> points_;
    QPolygonF mapped_;  // kept between paints, so a paint allocates nothing
    QRectF area_;
    double xMin_ = 0, xMax_ = 1, yMin_ = 0, yMax_ = 1;
};

}  // namespace zt
