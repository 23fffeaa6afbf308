// The counters' label against the plain label whose look it keeps.

#include "counter_label.h"
#include "fonts.h"

#include <QtTest>

using namespace zt;

// Draws a CounterLabel and a plain QLabel with the same settings and demands the same pixels from
// both. Each data row gives a text, an alignment, a state, a font and a frame; the test applies
// them to the two labels in one loop, shows the window and compares the grabbed images. The
// fallback fonts are installed once, before the first row, because the rows name a Chinese font
// family.
class CounterLabelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InstallFontFallbacks(); }

    void looksLikeAPlainLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("family");  // empty: the application's font, as the window has it
        QTest::addColumn<bool>("framed");
        const int top = Qt::AlignHCenter | Qt::AlignTop;
        // An empty family leaves the font untouched, so this row measures the inherited font; the
        // rows that name a family also get a size of 9 points.
        QTest::newRow("the window's font") << QStringLiteral("65536") << top << true << QString() << false;
        QTest::newRow("one digit") << QStringLiteral("0") << top << true << QStringLiteral("宋体") << false;
        QTest::newRow("five digits") << QStringLiteral("65536") << top << true << QStringLiteral("宋体") << false;
        QTest::newRow("a sign and a point")
            << QStringLiteral("-12.5") << top << true << QStringLiteral("宋体") << false;
        QTest::newRow("right") << QStringLiteral("1234") << int(Qt::AlignRight | Qt::AlignTop) << true
                               << QStringLiteral("宋体") << false;
        QTest::newRow("middle") << QStringLiteral("1234") << int(Qt::AlignHCenter | Qt::AlignVCenter) << true
                                << QStringLiteral("宋体") << false;
        QTest::newRow("bottom") << QStringLiteral("1234") << int(Qt::AlignLeft | Qt::AlignBottom) << true
                                << QStringLiteral("宋体") << false;
        QTest::newRow("disabled") << QStringLiteral("42") << top << false << QStringLiteral("宋体") << false;
        QTest::newRow("framed, drawn as a label draws it")
            << QStringLiteral("1234") << int(Qt::AlignRight | Qt::AlignTop) << true << QString() << true;
        // With no text at all the label must still paint the same background as the plain one.
        QTest::newRow("empty") << QString() << top << true << QStringLiteral("宋体") << false;
        QTest::newRow("Chinese, drawn as a label draws it")
            << QStringLiteral("误码 7") << top << true << QStringLiteral("宋体") << false;
    }

    void looksLikeAPlainLabel()
    {
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(bool, enabled);
        QFETCH(QString, family);
        QFETCH(bool, framed);
        QWidget window;
        window.resize(200, 60);
        QLabel reference(&window);
        CounterLabel label(&window);
        // Equal sizes are needed for the images to be comparable. The first label ends at y = 27
        // and the second begins at 35, so they do not overlap.
        reference.setGeometry(10, 10, 57, 17);
        label.setGeometry(10, 35, 57, 17);
        // The cast gives both entries the type QLabel*, without which the list has no common type.
        // The settings thus go through QLabel's interface for both.
        for (QLabel* l : {&reference, static_cast<QLabel*>(&label)}) {
            QFont f = l->font();
            if (!family.isEmpty()) {
                f.setFamily(family);
                f.setPointSizeF(9);
            }
            l->setFont(f);
            l->setAlignment(Qt::Alignment(alignment));
            l->setAutoFillBackground(true);
            if (framed)
                l->setFrameStyle(QFrame::Box | QFrame::Plain);
            // Changing the text makes a label that keeps something from the old one show it as a
            // difference.
            l->setText(QStringLiteral("9"));  // a text before, as between two exchanges
            l->setText(text);
            l->setEnabled(enabled);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(label.grab().toImage(), reference.grab().toImage());
    }
};

QTEST_MAIN(CounterLabelTest)
#include "counter_label_test.moc"
