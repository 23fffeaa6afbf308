#pragma once

#include <QProxyStyle>

namespace zt {

// Group boxes drawn as the layout expects them: an etched frame whose top line
// runs through the middle of the title, with the content area below it. The
// controls inside are placed from the box's top-left corner, so the title and
// the line must stay within the top half-line of text; styles such as Fusion
// put the title above the frame and the line through the first row of controls.
class GroupFrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

}  // namespace zt
