/*
 * Strokes the widget's diagonal in its palette's text colour.
 */
#include "slanted_line.h"

#include <QPainter>

namespace zt {

void SlantedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // At width 10 the last column is 9.
    painter.drawLine(width() - 1, 0, 0, height() - 1);
}

}  // namespace zt
