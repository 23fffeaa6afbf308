#include "group_frame_style.h"

#include <QGroupBox>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace zt {

namespace {
constexpr int kTitleLeft = 6;     // where the gap in the line starts
constexpr int kTitlePadding = 2;  // line-free room on either side of the title

QRect FrameRect(const QRect& box, const QFontMetrics& metrics) { return box.adjusted(0, metrics.height() / 2, 0, 0); }

QRect LabelRect(const QRect& box, const QFontMetrics& metrics, const QString& title)
{
    return QRect(box.left() + kTitleLeft, box.top(), metrics.horizontalAdvance(title) + 2 * kTitlePadding,
                 metrics.height());
}
}  // namespace

void GroupFrameStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QGroupBox*>(widget))
        widget->installEventFilter(this);
}

void GroupFrameStyle::unpolish(QWidget* widget)
{
    widget->removeEventFilter(this);
    QProxyStyle::unpolish(widget);
}

bool GroupFrameStyle::eventFilter(QObject* watched, QEvent* event)
{
    auto* box = qobject_cast<QGroupBox*>(watched);
    if (event->type() != QEvent::Paint || !box || box->isCheckable())
        return QProxyStyle::eventFilter(watched, event);
    // The two etched lines take the frame's outer two pixels on each side but the right and
    // bottom, where they end one pixel short.
    const QFontMetrics metrics = box->fontMetrics();
    const QRegion& region = static_cast<QPaintEvent*>(event)->region();
    const QRect bounds = region.boundingRect();
    if (!FrameRect(box->rect(), metrics).adjusted(2, 2, -3, -3).contains(bounds))
        return false;
    // Below the title there is nothing to draw; beside it, only the title itself.
    return bounds.top() >= metrics.height() || !region.intersects(LabelRect(box->rect(), metrics, box->title()));
}

QRect GroupFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = box->rect;
    switch (sub) {
    case SC_GroupBoxFrame:
        return FrameRect(r, box->fontMetrics);
    case SC_GroupBoxLabel:
        return LabelRect(r, box->fontMetrics, box->text);
    case SC_GroupBoxContents:
        return r.adjusted(2, box->fontMetrics.height(), -2, -2);
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

void GroupFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                         const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect frame = subControlRect(control, option, SC_GroupBoxFrame, widget);
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    painter->save();
    // Etched: a shadow line with a light one one pixel to its lower right.
    painter->setPen(box->palette.color(QPalette::Mid));
    painter->drawRect(frame.adjusted(0, 0, -2, -2));
    painter->setPen(box->palette.color(QPalette::Light));
    painter->drawRect(frame.adjusted(1, 1, -1, -1));
    // The title interrupts the line, on the box's own background.
    painter->fillRect(label, box->palette.brush(widget ? widget->backgroundRole() : QPalette::Window));
    drawItemText(painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette, box->state & State_Enabled,
                 box->text, QPalette::WindowText);
    painter->restore();
}

}  // namespace zt
