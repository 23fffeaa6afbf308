// The receive box against the plain text edit whose look and behaviour it keeps.

#include "receive_box.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

using namespace zt;

namespace {

const QString kDump = QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69");

// The box as the window has it (217 x 41, scroll bar always on) beside a plain text edit of
// the same size, neither with the focus.
struct SideBySide {
    SideBySide()
    {
        window.resize(300, 120);
        reference.setGeometry(10, 10, 217, 41);
        box.setGeometry(10, 60, 217, 41);
        for (QAbstractScrollArea* a : std::initializer_list<QAbstractScrollArea*>{&reference, &box})
            a->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        reference.setFocusPolicy(Qt::NoFocus);
        box.setFocusPolicy(Qt::NoFocus);
        window.show();
    }
    void Show(const QString& text)
    {
        reference.setPlainText(text);
        box.setPlainText(text);
    }
    QWidget window;
    QPlainTextEdit reference{&window};
    ReceiveBox box{&window};
};

// The box alone in a window, where the window has it.
struct BoxAlone {
    BoxAlone()
    {
        window.resize(300, 120);
        box.setGeometry(10, 10, 217, 41);
        window.show();
    }
    QWidget window;
    ReceiveBox box{&window};
};

}  // namespace

class ReceiveBoxTest : public QObject {
    Q_OBJECT

private slots:
    void looksLikeAPlainTextEdit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("one byte") << QStringLiteral(" 01");
        QTest::newRow("a reply, wrapped on two lines") << kDump;
        QTest::newRow("three replies, scrolled") << kDump + kDump + kDump;
    }

    void looksLikeAPlainTextEdit()
    {
        QFETCH(QString, text);
        SideBySide s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.Show(kDump);  // a text before, as between two exchanges
        s.Show(text);
        QTest::qWait(20);
        QCOMPARE(s.box.toPlainText(), text);
        QCOMPARE(s.box.verticalScrollBar()->maximum(), s.reference.verticalScrollBar()->maximum());
        QCOMPARE(s.box.verticalScrollBar()->pageStep() >= 1, true);
        QCOMPARE(s.box.grab().toImage(), s.reference.grab().toImage());
        // Disabled, the text turns grey: the picture of the text must not outlive its colours.
        s.box.setEnabled(false);
        s.reference.setEnabled(false);
        QCOMPARE(s.box.grab().toImage(), s.reference.grab().toImage());
        s.box.setEnabled(true);
        s.reference.setEnabled(true);

        if (s.box.verticalScrollBar()->maximum() > 0) {
            s.box.verticalScrollBar()->setValue(1);
            s.reference.verticalScrollBar()->setValue(1);
            QTest::qWait(20);
            QCOMPARE(s.box.grab().toImage(), s.reference.grab().toImage());
        }
    }

    // Emptied for the request, filled with the same dump for the reply: each change is one
    // signal, an unchanged text none, and the scroll bar, whose range stays, is not repainted.
    void sameTextAgainTouchesNothingElse()
    {
        SideBySide s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.box.setPlainText(kDump);
        QTest::qWait(20);
        QSignalSpy changed(&s.box, &ReceiveBox::textChanged);
        struct BarPaints : QObject {
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                n += e->type() == QEvent::Paint;
                return false;
            }
        } bar;
        s.box.verticalScrollBar()->installEventFilter(&bar);
        for (int i = 0; i < 3; ++i) {
            s.box.setPlainText(QString());
            QTest::qWait(5);
            s.box.setPlainText(kDump);
            s.box.setPlainText(kDump);
            QTest::qWait(5);
        }
        QCOMPARE(changed.size(), 6);
        QCOMPARE(bar.n, 0);
        QCOMPARE(s.box.toPlainText(), kDump);
    }

    void operatorEditsInThePlaceClicked()
    {
        QWidget window;
        window.resize(300, 120);
        ReceiveBox box(&window);
        box.setGeometry(10, 10, 217, 41);
        QLineEdit elsewhere(&window);
        elsewhere.setGeometry(10, 70, 100, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box.setPlainText(QStringLiteral(" 01 03"));

        // A click at the left of the first line puts the caret before the text.
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(5, 8));
        QVERIFY(box.Editor());
        QVERIFY(box.Editor()->hasFocus());
        QCOMPARE(box.Editor()->textCursor().position(), 0);
        QTest::keyClicks(box.Editor(), QStringLiteral("AB"));
        QCOMPARE(box.toPlainText(), QStringLiteral("AB 01 03"));

        // A reply while the operator is in the box replaces the text, as it always did.
        box.setPlainText(QStringLiteral(" 7F"));
        QCOMPARE(box.Editor()->toPlainText(), QStringLiteral(" 7F"));
        QTest::keyClick(box.Editor(), Qt::Key_End);
        QTest::keyClicks(box.Editor(), QStringLiteral("!"));

        // Leaving the box keeps what was typed, shown the cheap way again.
        elsewhere.setFocus();
        QTRY_VERIFY(!box.Editor());
        QCOMPARE(box.toPlainText(), QStringLiteral(" 7F!"));
        box.setPlainText(QString());
        QCOMPARE(box.toPlainText(), QString());
    }

    // What a screen reader reads: the dump, character by character, where each is drawn, and
    // every change of the text.
    void readByAssistiveTechnology()
    {
        BoxAlone b;
        ReceiveBox& box = b.box;
        QVERIFY(QTest::qWaitForWindowExposed(&b.window));
        static QList<QString> changes;
        changes.clear();
        QAccessible::installUpdateHandler([](QAccessibleEvent* e) {
            if (e->type() == QAccessible::TextUpdated)
                changes << static_cast<QAccessibleTextUpdateEvent*>(e)->textInserted();
        });
        QAccessible::setActive(true);
        box.setPlainText(kDump);

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Value), kDump);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), int(kDump.size()));
        QCOMPARE(text->text(0, text->characterCount()), kDump);
        QCOMPARE(text->text(1, 3), QStringLiteral("01"));
        const QRect second = text->characterRect(4);
        QVERIFY(QRect(box.mapToGlobal(QPoint()), box.size()).contains(second));
        QCOMPARE(text->offsetAtPoint(second.center()), 4);
        QCOMPARE(text->selectionCount(), 0);
        if (QAccessible::isActive())
            QCOMPARE(changes, QList<QString>{kDump});

        // While the operator works in the box, caret and selection are the editor's.
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(5, 8));
        QVERIFY(box.Editor());
        text->setSelection(0, 1, 3);
        QCOMPARE(text->selectionCount(), 1);
        QCOMPARE(box.Editor()->textCursor().selectedText(), QStringLiteral("01"));
        QCOMPARE(text->cursorPosition(), 3);
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::setActive(false);
    }

    // The first right-click brings the editor up and its Copy / Select All menu at once.
    void firstRightClickOpensTheMenu_data()
    {
        QTest::addColumn<bool>("menuBeforeFocus");
        // On X11 the focus comes after the menu event, which reaches the box, not the editor.
        QTest::newRow("menu event before the focus") << true;
        // Through the window, as the offscreen platform orders it: the menu on the press.
        QTest::newRow("press and release") << false;
    }
    void firstRightClickOpensTheMenu()
    {
        QFETCH(bool, menuBeforeFocus);
        BoxAlone b;
        ReceiveBox& box = b.box;
        QWidget& window = b.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box.setPlainText(kDump);
        const QPoint at(20, 8);
        if (menuBeforeFocus) {
            QContextMenuEvent asked(QContextMenuEvent::Mouse, at, box.viewport()->mapToGlobal(at));
            QApplication::sendEvent(box.viewport(), &asked);
        } else {
            const QPoint inWindow = box.viewport()->mapTo(&window, at);
            QTest::mousePress(window.windowHandle(), Qt::RightButton, {}, inWindow);
            QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {}, inWindow);
        }
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList names;
        for (const QAction* a : menu->actions())
            names << a->objectName();
        QVERIFY2(names.contains(QStringLiteral("edit-copy")) && names.contains(QStringLiteral("select-all")),
                 qPrintable(names.join(',')));
        menu->close();
        QVERIFY(box.Editor());
    }

    void tabIntoTheBoxEdits()
    {
        QWidget window;
        QLineEdit before(&window);
        ReceiveBox box(&window);
        box.setGeometry(0, 30, 217, 41);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        before.setFocus();
        box.setPlainText(QStringLiteral(" 01"));
        QTest::keyClick(&before, Qt::Key_Tab);
        QTRY_VERIFY(box.Editor());
        QCOMPARE(box.Editor()->toPlainText(), QStringLiteral(" 01"));
    }
};

QTEST_MAIN(ReceiveBoxTest)
#include "receive_box_test.moc"
