#include "trend_plot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace zt {

namespace {

// The plot area sits at the same place in all three plots, so their time axes line up.
constexpr int kPlotLeft = 72;   // room for a value label such as "101.125"
constexpr int kPlotRight = 40;  // room for half of the last time label
constexpr int kTick = 4;        // tick marks outside the plot area
constexpr int kGap = 3;         // between a tick mark and its label

const QColor kGrid(224, 224, 224);
const QColor kAxis(134, 134, 134);

}  // namespace

const QStaticText& LaidOutTexts::Get(const QString& text, const QFont& font)
{
    auto it = laid_.find(text);
    if (it == laid_.end()) {
        if (laid_.size() > 200)
            laid_.clear();
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), font);
        it = laid_.insert(text, laid);
    }
    return *it;
}

TrendPlot::TrendPlot(const QString& name, const QColor& colour, QWidget* parent) : QWidget(parent), colour_(colour)
{
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);  // paints every pixel itself
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TrendPlot::minimumSizeHint() const { return {kPlotLeft + kPlotRight + 60, 120}; }

QRect TrendPlot::PlotArea() const
{
    const int text = fontMetrics().height();
    // Half a label above the top tick, a tick mark and a label below the bottom.
    return QRect(QPoint(kPlotLeft, text / 2 + 1), QPoint(width() - kPlotRight, height() - 1 - kTick - kGap - text));
}

void TrendPlot::SetTime(qint64 from, qint64 to, const std::vector<qint64>& ticks, const QStringList& labels)
{
    if (from == from_ && to == to_ && ticks == timeTicks_ && labels == timeLabels_)
        return;
    from_ = from;
    to_ = std::max(to, from + 1);
    timeTicks_ = ticks;
    timeLabels_ = labels;
    update();
}

void TrendPlot::SetValues(const ValueTicks& ticks)
{
    if (ticks.first == values_.first && ticks.last == values_.last && ticks.step == values_.step &&
        ticks.decimals == values_.decimals && !valueLabels_.isEmpty())
        return;
    values_ = ticks;
    if (!(values_.last > values_.first))
        values_.last = values_.first + 1;
    valueLabels_.clear();
    for (int i = 0, n = values_.Count(); i < n; ++i)
        valueLabels_ << QString::number(values_.first + i * values_.step, 'f', values_.decimals);
    update();
}

void TrendPlot::SetPoints(const std::vector<PlotPoint>& points)
{
    points_ = points;
    update();
}

double TrendPlot::XOf(double t, const QRect& area) const
{
    // The span's ends on the area's first and last pixel column.
    return area.left() + (t - double(from_)) * (area.width() - 1) / double(to_ - from_);
}

double TrendPlot::YOf(double v, const QRect& area) const
{
    return area.bottom() - (v - values_.first) * (area.height() - 1) / (values_.last - values_.first);
}

void TrendPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRect area = PlotArea();
    if (area.width() < 2 || area.height() < 2)
        return;

    // The grid, then the axes with their tick marks. All run along a pixel row or column, and a
    // rectangle one pixel wide fills at memory speed where a line is drawn pixel by pixel.
    for (const qint64 t : timeTicks_)
        painter.fillRect(qRound(XOf(double(t), area)), area.top(), 1, area.height(), kGrid);
    for (int i = 0; i < valueLabels_.size(); ++i)
        painter.fillRect(area.left(), qRound(YOf(values_.first + i * values_.step, area)), area.width(), 1, kGrid);
    painter.fillRect(area.left(), area.bottom(), area.width(), 1, kAxis);
    painter.fillRect(area.left(), area.top(), 1, area.height(), kAxis);
    for (const qint64 t : timeTicks_)
        painter.fillRect(qRound(XOf(double(t), area)), area.bottom() + 1, 1, kTick, kAxis);
    for (int i = 0; i < valueLabels_.size(); ++i)
        painter.fillRect(area.left() - kTick, qRound(YOf(values_.first + i * values_.step, area)), kTick, 1, kAxis);

    // Labels: values right-aligned beside their ticks, times centred under theirs and kept
    // inside the plot's width, so that none is cut off at a small size.
    painter.setPen(palette().color(QPalette::WindowText));
    const double textHeight = fontMetrics().height();
    for (int i = 0; i < valueLabels_.size(); ++i) {
        const QStaticText& label = texts_.Get(valueLabels_[i], font());
        const double y = YOf(values_.first + i * values_.step, area);
        painter.drawStaticText(QPointF(area.left() - kTick - kGap - label.size().width(), y - textHeight / 2), label);
    }
    for (int i = 0; i < timeLabels_.size() && i < int(timeTicks_.size()); ++i) {
        const QStaticText& label = texts_.Get(timeLabels_[i], font());
        const double w = label.size().width();
        const double x = std::clamp(XOf(double(timeTicks_[i]), area) - w / 2, 0.0, std::max(0.0, width() - w));
        painter.drawStaticText(QPointF(x, area.bottom() + kTick + kGap), label);
    }

    // The line: one thin polyline, no antialiasing. With a point or two per pixel column it
    // changes little to the eye and doubles the cost of painting.
    if (!points_.empty()) {
        // On whole pixels, where a point on the pixel of the one before adds nothing, and the
        // middle of three on one row or column is passed over: a seventh of the cost of drawing
        // every point as it came. (A point far outside, such as the sample before a long gap,
        // is brought to a million pixels: the slope of what shows changes by less than a pixel.)
        const auto pixel = [](double v) { return qRound(std::clamp(v, -1e6, 1e6)); };
        mapped_.clear();
        for (const PlotPoint& p : points_) {
            const QPoint at(pixel(XOf(p.x, area)), pixel(YOf(p.y, area)));
            const qsizetype n = mapped_.size();
            if (n && mapped_[n - 1] == at)
                continue;
            if (n >= 2 && ((mapped_[n - 2].y() == at.y() && mapped_[n - 1].y() == at.y()) ||
                           (mapped_[n - 2].x() == at.x() && mapped_[n - 1].x() == at.x() &&
                            std::min(mapped_[n - 2].y(), at.y()) <= mapped_[n - 1].y() &&
                            mapped_[n - 1].y() <= std::max(mapped_[n - 2].y(), at.y()))))
                mapped_[n - 1] = at;
            else
                mapped_.append(at);
        }
        painter.setClipRect(area);
        painter.setPen(QPen(colour_, 0));
        if (mapped_.size() == 1)
            painter.drawPoint(mapped_.first());
        else
            painter.drawPolyline(mapped_);
        painter.setClipping(false);
    }

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = area.adjusted(-2, -2, 2, 2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

void TrendPlot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        texts_.Clear();
    QWidget::changeEvent(event);
}

void TrendPlot::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    dragging_ = true;
    lastX_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void TrendPlot::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    const double x = event->position().x();
    if (x != lastX_)
        emit PannedBy(x - lastX_);
    lastX_ = x;
    event->accept();
}

void TrendPlot::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    unsetCursor();
    event->accept();
}

void TrendPlot::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0)
        return QWidget::wheelEvent(event);
    // One notch (120) zooms in or out by a fifth, around the pointer.
    const QRect area = PlotArea();
    const double fraction = std::clamp((event->position().x() - area.left()) / std::max(1, area.width()), 0.0, 1.0);
    emit ZoomedAt(fraction, std::pow(0.8, steps / 120.0));
    event->accept();
}

void TrendPlot::keyPressEvent(QKeyEvent* event)
{
    // As a drag of a tenth of the plot, and as a wheel notch at its middle.
    const QRect area = PlotArea();
    switch (event->key()) {
    case Qt::Key_Left:
        emit PannedBy(area.width() / 10.0);
        break;
    case Qt::Key_Right:
        emit PannedBy(-area.width() / 10.0);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        emit ZoomedAt(0.5, 0.8);
        break;
    case Qt::Key_Minus:
        emit ZoomedAt(0.5, 1.25);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

}  // namespace zt
