// How the window is drawn, checked on its pixels: group-box frames through the
// middle of their titles with the controls below, the slash between the two
// counters, and the measurement panel's sunken edge with its client area.
#include <QGroupBox>
#include <QtTest>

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
};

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
        const QString where = QStringLiteral("%1: line at %2, title from %3 to %4")
                                  .arg(box->objectName()).arg(line).arg(top).arg(bottom);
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

QTEST_MAIN(WindowLookTest)
#include "window_look_test.moc"
