#pragma once

#include <QProxyStyle>

namespace zt {

// Group boxes drawn as the layout expects them: an etched frame whose top line
// runs through the middle of the title, with the content area below it. The
// controls inside are placed from the box's top-left corner, so the title and
// the line must stay within the top half-line of text; styles such as Fusion
// put the title above the frame and the line through the first row of controls.
// A box skips a repaint that touches neither its frame nor its title (a blinking caret
// in one of its fields asks for one twice a second): it would draw nothing there.
class GroupFrameStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
};

}  // namespace zt
