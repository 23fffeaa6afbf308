// How the window is drawn, checked on its pixels: group-box frames through the
// middle of their titles with the controls below, the slash between the two
// counters, and the measurement panel's sunken edge with its client area.
#include <QGroupBox>
#include <QStyleFactory>
#include <QtTest>

#include "group_frame_style.h"
#include "window_fixture.h"

using namespace zt;

namespace {

constexpr int kTwipsPerPixel = 15;

bool Dark(QRgb pixel) { return qGray(pixel) < 100; }

}  // namespace

class WindowLookTest : public QObject {
    Q_OBJECT
private slots:
    void framesRunThroughTheirTitles();
    void slashBetweenTheCounters();
    void panelControlsCountFromItsClientArea();
    void boxRedrawsOnlyWhatTouchesItsFrameOrTitle_data();
    void boxRedrawsOnlyWhatTouchesItsFrameOrTitle();
    void keepsItsSizeWhenMaximizedOrResized();
};

// The controls stand at fixed places: a window manager must be told the size is fixed, and a
// resize leaves the window as it is laid out.
void WindowLookTest::keepsItsSizeWhenMaximizedOrResized()
{
    WindowFixture f;
    const QSize laidOut(717, 480);
    QCOMPARE(f.window->minimumSize(), laidOut);
    QCOMPARE(f.window->maximumSize(), laidOut);
    // A maximize is the window manager's to refuse by these hints (checked under openbox); the
    // offscreen platform maximizes whatever they say.
    f.window->resize(1280, 881);
    QCOMPARE(f.window->size(), laidOut);
}

void WindowLookTest::framesRunThroughTheirTitles()
{
    WindowFixture f;
    const QList<QGroupBox*> boxes = f.window->findChildren<QGroupBox*>();
    QCOMPARE(boxes.size(), 7);
    for (QGroupBox* box : boxes) {
        const QImage image = box->grab().toImage();
        const int background = qGray(image.pixel(image.width() / 2, image.height() - 4));

        // The top line, found in a column right of every title and control.
        const int x = image.width() - 5;
        int line = -1;
        for (int y = 0; y < image.height() / 2 && line < 0; ++y)
            if (std::abs(qGray(image.pixel(x, y)) - background) > 20)
                line = y;
        QVERIFY2(line >= 0, qPrintable(box->objectName()));

        // The title's ink, above the first row of controls (16 pixels down).
        int top = 100;
        int bottom = -1;
        int right = -1;
        for (int y = 0; y < 16; ++y)
            for (int i = 0; i < image.width() / 2; ++i)
                if (Dark(image.pixel(i, y))) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    right = std::max(right, i);
                }
        const QString where =
            QStringLiteral("%1: line at %2, title from %3 to %4").arg(box->objectName()).arg(line).arg(top).arg(bottom);
        QVERIFY2(bottom >= 0, qPrintable(where));
        QVERIFY2(std::abs(line - (top + bottom) / 2) <= 2, qPrintable(where));
        // The title interrupts the line.
        QVERIFY2(std::abs(qGray(image.pixel(right + 1, line)) - background) <= 20, qPrintable(where));

        // Every control lies below the line, inside the frame.
        for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            QVERIFY2(child->y() > line + 1, qPrintable(child->objectName() + QStringLiteral(" / ") + where));
            QVERIFY2(child->geometry().right() < box->width() - 1, qPrintable(child->objectName()));
        }
    }
}

void WindowLookTest::slashBetweenTheCounters()
{
    WindowFixture f;
    const QImage image = f.ui().Frame6->grab().toImage();
    // From 2400,240 to 2160,480 twips: one pixel on each row from 160,16 to 144,32.
    QSet<QPair<int, int>> want;
    for (int k = 0; k <= 16; ++k)
        want.insert({160 - k, 16 + k});
    QSet<QPair<int, int>> drawn;
    for (int y = 12; y < 38; ++y)
        for (int x = 136; x < 168; ++x)
            if (Dark(image.pixel(x, y)))
                drawn.insert({x, y});
    QCOMPARE(drawn, want);
    QCOMPARE(QPoint(2400, 240) / kTwipsPerPixel, QPoint(160, 16));
}

void WindowLookTest::panelControlsCountFromItsClientArea()
{
    WindowFixture f;
    QFrame* panel = f.ui().PictureShow;
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);
    QCOMPARE(panel->frameWidth(), 2);  // the 3D edge: two lines
    QCOMPARE(panel->geometry(), QRect(QPoint(120, 1080) / kTwipsPerPixel, QSize(6135, 4695) / kTwipsPerPixel));

    const QList<QPair<QWidget*, QPoint>> laidOut = {
        {f.ui().lblDanWei_1, {240, 720}},   {f.ui().txtValue_0, {1920, 720}},  {f.ui().lblDanWei_3, {4560, 720}},
        {f.ui().lblDanWei_5, {240, 2190}},  {f.ui().txtValue_1, {1920, 2160}}, {f.ui().lblDanWei_10, {4560, 2160}},
        {f.ui().lblDanWei_9, {240, 3480}},  {f.ui().txtValue_2, {1920, 3480}}, {f.ui().lblDanWei_8, {4560, 3480}},
        {f.ui().lblDanWei_12, {120, 4920}}, {f.ui().txtValue_5, {1920, 5160}}, {f.ui().lblDanWei_11, {4560, 5040}},
    };
    const QPoint client = panel->contentsRect().topLeft();
    QCOMPARE(client, QPoint(2, 2));
    for (const auto& [control, twips] : laidOut)
        QCOMPARE(control->pos() - client, twips / kTwipsPerPixel);
    // Every direct child is in the table.
    QCOMPARE(panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), laidOut.size());
}

void WindowLookTest::boxRedrawsOnlyWhatTouchesItsFrameOrTitle_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("drawn");
    // A box of 200 x 80 at the top-left, titled: its frame starts half a line of text down.
    QTest::newRow("a caret inside") << QRect(40, 40, 1, 14) << false;
    QTest::newRow("all of the inside") << QRect(2, 20, 195, 57) << false;
    QTest::newRow("the title") << QRect(10, 0, 4, 4) << true;
    QTest::newRow("the title, inside the frame") << QRect(20, 11, 2, 2) << true;
    QTest::newRow("beside the title, inside the frame") << QRect(150, 11, 1, 2) << false;
    QTest::newRow("the left lines") << QRect(1, 40, 1, 1) << true;
    QTest::newRow("the right lines") << QRect(197, 40, 2, 1) << true;
    QTest::newRow("the bottom lines") << QRect(40, 77, 1, 1) << true;
    QTest::newRow("the whole box") << QRect(0, 0, 200, 80) << true;
}

void WindowLookTest::boxRedrawsOnlyWhatTouchesItsFrameOrTitle()
{
    QFETCH(QRect, area);
    QFETCH(bool, drawn);
    struct Counting : GroupFrameStyle {
        using GroupFrameStyle::GroupFrameStyle;
        void drawComplexControl(ComplexControl c, const QStyleOptionComplex* o, QPainter* p,
                                const QWidget* w) const override
        {
            draws += c == CC_GroupBox;
            GroupFrameStyle::drawComplexControl(c, o, p, w);
        }
        mutable int draws = 0;
    };
    QWidget window;
    window.resize(220, 100);
    QGroupBox box(QStringLiteral("运行状态"), &window);
    box.setGeometry(0, 0, 200, 80);
    auto* style = new Counting(QStyleFactory::create(QStringLiteral("Fusion")));
    style->setParent(&window);
    box.setStyle(style);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    style->draws = 0;
    box.repaint(area);
    QCOMPARE(style->draws, drawn ? 1 : 0);
}

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
