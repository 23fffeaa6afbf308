#pragma once

// Right-clicks for the window tests, delivered as the window system delivers them.

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace zt {

// Opens the menu that a right click at `at` on `target` raises and hands it to `use`; the menu
// is closed afterwards. The click goes to the window, as from the window system: Qt finds the
// widget under the pointer and turns the press into its context menu event.
inline void WithContextMenu(QWidget* target, QPoint at, const std::function<void(QMenu*)>& use)
{
    QWidget* top = target->window();
    if (!top->isVisible()) {
        top->show();
        QVERIFY(QTest::qWaitForWindowExposed(top));
    }
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        seen = menu != nullptr;
        if (menu)
            use(menu);
        if (QApplication::activePopupWidget())
            QApplication::activePopupWidget()->close();
    });
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, target->mapTo(top, at));
    QVERIFY2(seen, "no menu opened");
}

}  // namespace zt
