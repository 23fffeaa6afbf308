#include "group_frame_style.h"

#include <QPainter>
#include <QStyleOptionGroupBox>
#include <QWidget>

namespace zt {

namespace {
constexpr int kTitleLeft = 6;     // where the gap in the line starts
constexpr int kTitlePadding = 2;  // line-free room on either side of the title
}  // namespace

QRect GroupFrameStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = box->rect;
    const int titleHeight = box->fontMetrics.height();
    switch (sub) {
    case SC_GroupBoxFrame:
        return r.adjusted(0, titleHeight / 2, 0, 0);
    case SC_GroupBoxLabel:
        return QRect(r.left() + kTitleLeft, r.top(),
                     box->fontMetrics.horizontalAdvance(box->text) + 2 * kTitlePadding, titleHeight);
    case SC_GroupBoxContents:
        return r.adjusted(2, titleHeight, -2, -2);
    default:
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
}

void GroupFrameStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const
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
    drawItemText(painter, label, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                 box->state & State_Enabled, box->text, QPalette::WindowText);
    painter->restore();
}

}  // namespace zt
