// The receive box against the plain text edit whose look and behaviour it keeps.

#include "receive_box.h"

#include <QLineEdit>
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
    SideBySide() {
        window.resize(300, 120);
        reference.setGeometry(10, 10, 217, 41);
        box.setGeometry(10, 60, 217, 41);
        for (QAbstractScrollArea* a : std::initializer_list<QAbstractScrollArea*>{&reference, &box})
            a->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        reference.setFocusPolicy(Qt::NoFocus);
        box.setFocusPolicy(Qt::NoFocus);
        window.show();
    }
    void Show(const QString& text) {
        reference.setPlainText(text);
        box.setPlainText(text);
    }
    QWidget window;
    QPlainTextEdit reference{&window};
    ReceiveBox box{&window};
};

}  // namespace

class ReceiveBoxTest : public QObject {
    Q_OBJECT

private slots:
    void looksLikeAPlainTextEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("one byte") << QStringLiteral(" 01");
        QTest::newRow("a reply, wrapped on two lines") << kDump;
        QTest::newRow("three replies, scrolled") << kDump + kDump + kDump;
    }

    void looksLikeAPlainTextEdit() {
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
    void sameTextAgainTouchesNothingElse() {
        SideBySide s;
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        s.box.setPlainText(kDump);
        QTest::qWait(20);
        QSignalSpy changed(&s.box, &ReceiveBox::textChanged);
        struct BarPaints : QObject {
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override {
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

    void operatorEditsInThePlaceClicked() {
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

    void tabIntoTheBoxEdits() {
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
