/*
 * Draws a calibration's readings against time as stacked strips that share one time axis, one
 * strip for each entry of the row list. The methods that take in data only store state, rebuild
 * the spoken description and schedule a repaint; painting works out each scale afresh from that
 * state. Row numbers index the three-element arrays, so they must lie in 0 to 2. Times must not
 * decrease between readings, because the first and last stored readings are taken as the ends of
 * the time range.
 */
#include "settling_plot.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "calibration.h"
#include "calibration_report.h"

namespace zt {

namespace {

// A wait of 900 s at one reading a second, twice, with room; older readings go first.
constexpr std::size_t kMostPoints = 4000;
// The time axis spans at least this, so the first readings do not fill the strip's width.
constexpr double kShortestSpanS = 10;

}  // namespace

SettlingPlot::SettlingPlot(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(120);
    // Qt fills the widget with the palette's Window colour before painting, so paintEvent draws no
    // background itself.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAccessibleName(QStringLiteral("读数稳定过程"));
    Describe();
}

void SettlingPlot::Describe()
{
    // Also guards points_.back() below, which is undefined on an empty deque.
    if (rows_.empty() || points_.empty()) {
        setAccessibleDescription(QStringLiteral("尚无读数"));
        return;
    }
    QStringList parts;
    for (const int row : rows_) {
        QString part = CalQuantityLabel(row) + QStringLiteral(" ") + QString::number(points_.back().v[std::size_t(row)], 'f', 2);
        if (reference_[std::size_t(row)])
            part += QStringLiteral("，参考值 ") + QString::number(*reference_[std::size_t(row)], 'f', 2);
        parts << part;
    }
    QString text = parts.join(QStringLiteral("；"));
    // The arguments go into this literal alone, before it is appended, so a percent sign in a
    // quantity's label is left untouched.
    text += QStringLiteral("；%1 个读数，%2").arg(points_.size()).arg(stable_ ? QStringLiteral("已稳定") : QStringLiteral("未稳定"));
    if (written_)
        text += QStringLiteral("；偏移已写入");
    setAccessibleDescription(text);
}

// Drops the old readings and the write mark together, so a new run may count its seconds from zero
// again. An empty row list brings back the placeholder text.
void SettlingPlot::Restart(const std::vector<int>& rows, const std::array<std::optional<double>, 3>& reference,
                           const std::array<double, 3>& spreadLimit)
{
    rows_ = rows;
    reference_ = reference;
    limit_ = spreadLimit;
    points_.clear();
    window_ = 0;
    stable_ = false;
    written_.reset();
    Describe();
    update();
}

void SettlingPlot::AddReading(double seconds, const std::array<double, 3>& values)
{
    // Past the limit the oldest reading goes, which also moves the start of the time axis forward.
    points_.push_back({seconds, values});
    while (points_.size() > kMostPoints)
        points_.pop_front();
    Describe();
    update();
}

// The count is stored as given; paintEvent limits it to the readings held.
void SettlingPlot::SetWindow(int readings, bool stable)
{
    window_ = readings;
    stable_ = stable;
    Describe();
    update();
}

// Takes seconds on the same clock as AddReading. A second call moves the mark, as only one is
// kept.
void SettlingPlot::MarkWrite(double seconds)
{
    written_ = seconds;
    Describe();
    update();
}

void SettlingPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm = painter.fontMetrics();
    if (rows_.empty() || points_.empty()) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("开始后这里显示读数的稳定过程"));
        return;
    }
    const double t0 = points_.front().t;
    // Keeps t1 - t0 at 10 s or more, so x() never divides by zero. With readings at 0 and 4 s, the
    // newest sits at 40% of the width.
    const double t1 = std::max(points_.back().t, t0 + kShortestSpanS);
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("-000.00")) + 8;
    const int gap = 4;
    // There is one gap fewer than strips: 180 pixels and three rows give (180 - 8) / 3 = 57 each.
    const int stripHeight = (height() - gap * (static_cast<int>(rows_.size()) - 1)) / static_cast<int>(rows_.size());
    // A negative count becomes 0 before the unsigned conversion, which would otherwise turn it
    // into a huge number.
    const std::size_t window = std::min<std::size_t>(static_cast<std::size_t>(std::max(window_, 0)), points_.size());

    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto row = static_cast<std::size_t>(rows_[i]);
        const QRect strip(labelWidth, static_cast<int>(i) * (stripHeight + gap), width() - labelWidth - 4, stripHeight);
        const QRectF area = QRectF(strip).adjusted(0, fm.height() + 2, 0, -2);
        // Around the readings and the reference, never narrower than a few spreads of the
        // rule, so that noise within the rule does not look like a swing.
        double lo = points_.front().v[row], hi = lo;
        for (const Point& p : points_) {
            lo = std::min(lo, p.v[row]);
            hi = std::max(hi, p.v[row]);
        }
        if (reference_[row]) {
            lo = std::min(lo, *reference_[row]);
            hi = std::max(hi, *reference_[row]);
        }
        // The 0.04 floor keeps the range above zero for y() even with a zero limit and equal
        // readings. With a limit of 0.05, readings from 21.00 to 21.04 are widened to 20.92 to
        // 21.12, and the padding then makes it 20.904 to 21.136.
        const double least = std::max(4 * limit_[row], 0.04);
        if (hi - lo < least) {
            const double mid = (hi + lo) / 2;
            lo = mid - least / 2;
            hi = mid + least / 2;
        }
        const double pad = (hi - lo) * 0.08;
        lo -= pad;
        hi += pad;
        auto x = [&](double t) { return area.left() + (t - t0) / (t1 - t0) * area.width(); };
        // Subtracts from the bottom because widget coordinates grow downwards.
        auto y = [&](double v) { return area.bottom() - (v - lo) / (hi - lo) * area.height(); };

        painter.setPen(QColor(0xC8, 0xC8, 0xC8));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);
        painter.setPen(Qt::black);
        painter.drawText(strip.left(), strip.top() + fm.ascent(), CalQuantityLabel(int(row)));
        if (i == 0) {
            const QString legend = QStringLiteral("- - 参考值    ┆ 写入偏移    色带：稳定窗口");
            painter.setPen(Qt::darkGray);
            painter.drawText(QRect(strip.left(), strip.top(), strip.width(), fm.height()), Qt::AlignRight, legend);
        }
        // The axis' ends, kept inside the strip.
        painter.setPen(Qt::darkGray);
        painter.drawText(QRectF(0, area.top(), labelWidth - 4, fm.height()), Qt::AlignRight | Qt::AlignTop,
                         QString::number(hi, 'f', 2));
        painter.drawText(QRectF(0, area.bottom() - fm.height(), labelWidth - 4, fm.height()),
                         Qt::AlignRight | Qt::AlignBottom, QString::number(lo, 'f', 2));

        // The window of the procedure: the newest readings, their spread as a band.
        if (window > 0) {
            double wlo = points_.back().v[row], whi = wlo;
            for (std::size_t k = points_.size() - window; k < points_.size(); ++k) {
                wlo = std::min(wlo, points_[k].v[row]);
                whi = std::max(whi, points_[k].v[row]);
            }
            const QColor band = stable_ ? QColor(0x4C, 0xAF, 0x50, 70) : QColor(0xFF, 0x98, 0x00, 70);
            const double left = x(points_[points_.size() - window].t);
            const double top = y(whi), bottom = y(wlo);
            // The two-pixel minimum width and the extra pixel above and below keep the band
            // visible for a single reading or equal values.
            painter.fillRect(QRectF(left, top - 1, std::max(2.0, x(points_.back().t) - left), bottom - top + 2), band);
        }
        if (reference_[row]) {
            painter.setPen(QPen(QColor(0x15, 0x65, 0xC0), 1, Qt::DashLine));
            painter.drawLine(QPointF(area.left(), y(*reference_[row])), QPointF(area.right(), y(*reference_[row])));
        }
        if (written_) {
            painter.setPen(QPen(Qt::darkGray, 1, Qt::DotLine));
            painter.drawLine(QPointF(x(*written_), area.top()), QPointF(x(*written_), area.bottom()));
        }
        QPainterPath path;
        path.moveTo(x(points_.front().t), y(points_.front().v[row]));
        const Point* before = nullptr;  // the last reading before the write
        for (const Point& p : points_) {
            // True at most once, at the first reading after the write that has a predecessor at or
            // before it. With readings of 21.3 at 30 s and 21.0 at 45 s and a write at 42 s, the
            // line is dotted at 21.3 from 30 to 42 s, drops to 21.0 at 42 s and runs on solid to
            // 45 s.
            if (written_ && p.t > *written_ && before && before->t <= *written_) {
                // Not read while the operator decided: held, dotted, then the step at the write.
                painter.setPen(QPen(Qt::black, 1.2));
                painter.drawPath(path);
                painter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
                painter.drawLine(QPointF(x(before->t), y(before->v[row])), QPointF(x(*written_), y(before->v[row])));
                // Starts afresh at the write, so the final drawPath does not cover the dotted
                // stretch with a solid line.
                path = QPainterPath();
                path.moveTo(x(*written_), y(before->v[row]));
                path.lineTo(x(*written_), y(p.v[row]));
            }
            path.lineTo(x(p.t), y(p.v[row]));
            before = &p;
        }
        painter.setPen(QPen(Qt::black, 1.2));
        painter.drawPath(path);
    }
}

}  // namespace zt
