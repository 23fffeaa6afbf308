/*
 * Draws one plot's points as a polyline inside the chart. The setters store points, axis ranges
 * and plot area, and schedule a repaint; paint() maps the points to pixels from whatever is stored
 * then.
 */
#include "trace_item.h"

#include <QChart>
#include <QPainter>
#include <QPen>

namespace zt {

TraceItem::TraceItem(QChart* chart, const QColor& colour) : QGraphicsItem(chart), colour_(colour)
{
    // Above the grid and the plot area's background, as a series would be.
    setZValue(20);
    setAcceptedMouseButtons(Qt::NoButton);
}

void TraceItem::SetPoints(const std::vector<PlotPoint>& points)
{
    points_ = points;
    update();
}

void TraceItem::SetRanges(double xMin, double xMax, double yMin, double yMax)
{
    if (xMin == xMin_ && xMax == xMax_ && yMin == yMin_ && yMax == yMax_)
        return;
    xMin_ = xMin, xMax_ = xMax, yMin_ = yMin, yMax_ = yMax;
    update();
}

void TraceItem::SetPlotArea(const QRectF& area)
{
    if (area == area_)
        return;
    // Qt requires this call before boundingRect() changes, and that returns area_; the scene's
    // index would go stale otherwise.
    prepareGeometryChange();
    area_ = area;
}

void TraceItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // An empty range would divide by zero below.
    if (points_.empty() || xMax_ <= xMin_ || yMax_ <= yMin_)
        return;
    const double sx = area_.width() / (xMax_ - xMin_);
    // Pixels per unit. With y from 20 to 30 on a height of 200, sy is 20, so 25 lies 100 pixels
    // above the bottom; y is subtracted because painter coordinates grow downwards.
    const double sy = area_.height() / (yMax_ - yMin_);
    mapped_.resize(static_cast<qsizetype>(points_.size()));
    for (std::size_t i = 0; i < points_.size(); ++i)
        mapped_[static_cast<qsizetype>(i)] =
            QPointF(area_.left() + (points_[i].x - xMin_) * sx, area_.bottom() - (points_[i].y - yMin_) * sy);
    QPen pen(colour_, 1);
    pen.setCosmetic(true);
    painter->setPen(pen);
    // The decimated points include a neighbour on either side of the range; clipping cuts the line
    // at the plot's edges.
    painter->setClipRect(area_);
    if (mapped_.size() == 1)
        painter->drawPoint(mapped_.first());
    else
        painter->drawPolyline(mapped_);
}

}  // namespace zt
