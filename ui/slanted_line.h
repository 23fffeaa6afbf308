#pragma once

#include <QWidget>

namespace zt {

// A one-pixel stroke from the top-right to the bottom-left pixel, both drawn:
// the slash between the two counters. Its geometry spans the two end points.
class SlantedLine : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zt

using zt::SlantedLine;
