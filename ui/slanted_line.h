#pragma once

#include <QWidget>

namespace zt {

// A one-pixel stroke from the top-right to the bottom-left corner: the slash
// between the two counters.
class SlantedLine : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace zt

using zt::SlantedLine;
