// The trend window and the recording from the operator's side: replies
// through the window become samples and CSV lines, the right-click menu and
// the shortcuts reach both, the plots follow and stop following, recorded
// files open, and a failing file is told once.
#include <QComboBox>
#include <QtTest>

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <memory>

#include "context_menu.h"
#include "measurement_history.h"
#include "recording_sink.h"
#include "live_window.h"
#include "sensor_sim.h"
#include "quiet_platform.h"
#include "recent_folder.h"
#include "trend_window.h"
#include "window_fixture.h"

using namespace zt;

namespace {

class AnsweringFiles : public FileAsker {
public:
    QString SaveFileName(QWidget*, const QString&, const QString& proposed, const QString&) override
    {
        lastProposed = proposed;
        ++asked;
        return answer;
    }
    QString OpenFileName(QWidget*, const QString&, const QString& dir, const QString&) override
    {
        lastDir = dir;
        ++asked;
        return answer;
    }
    QString answer;
    QString lastProposed;
    QString lastDir;
    int asked = 0;
};

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
}

// The window on the simulated sensor over a pseudo-terminal, at 19200 baud.
struct Live : LiveWindow {
    Live()
    {
        SimOptions options;
        options.baud = 19200;
        sim = std::make_unique<SensorSim>(options);
        std::string error;
        started = sim->Start(&error);
        if (!started)
            return;
        Start(QString::fromStdString(sim->DevicePath()), 19200, &files);
    }
    MeasurementHistory& history() { return window->history(); }
    bool Cycle(std::size_t samples)
    {
        const std::size_t want = history().Live().Size() + samples;
        window->ui().txtTimerSet->setText("50");
        window->cmdOneM_Click();
        const bool ok = QTest::qWaitFor([&] { return history().Live().Size() >= want; }, 10000);
        window->cmdStopOnce_Click();
        return ok;
    }

    AnsweringFiles files;
    std::unique_ptr<SensorSim> sim;
    bool started = false;
};


QStringList ActionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

}  // namespace

class TrendWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Any Qt warning fails the test, but for the offscreen platform's own.
    void init() { quiet_ = std::make_unique<QuietPlatform>(); }
    void cleanup() { quiet_.reset(); }
    void repliesBecomeSamplesAndLines();
    void plotsFollowAndStopOnPanAndZoom();
    void plotsFillTheirPlaceAfterAResize();
    void menuAndShortcutsReachBoth();
    void failingRecordTellsOnceAndStops();
    void recordedFilesOpenAndDamagedOnesAreRefused();
    void closingTheMainWindowEndsBoth();
    void clearingAsksFirst();
    void dialogsStartWhereTheOperatorWorked();
    void statisticsShowTheNewestSample();
    void plotDrawsEveryExtreme();
    void pictureHasTheTrendTitleAndAMargin_data();
    void pictureHasTheTrendTitleAndAMargin();

private:
    std::unique_ptr<QuietPlatform> quiet_;
};

void TrendWindowTest::repliesBecomeSamplesAndLines()
{
    auto f = WindowFixture::Started();
    MeasurementHistory& h = f->window->history();
    const QString csv = f->dir.filePath("run.csv");
    QVERIFY(h.StartRecording(csv));
    QVERIFY(f->window->windowTitle().endsWith(QStringLiteral(" - 记录中：run.csv")));

    struct Step {
        const char* name;
        std::function<void()> send;
        QByteArray reply;
        const char* line;  // after the time; nullptr: no sample
    };
    const QList<Step> steps = {
        {"measurement", [&] { f->window->comDoOnce_Click(); }, QByteArray::fromHex("010306 09E6 1770 2710 3669"),
         ",25.34,60.00,100.00"},
        {"one register",
         [&] {
             f->ui().txtDataLength->setText("1");
             f->window->comDoOnce_Click();
         },
         QByteArray::fromHex("010302 04D2 3AD9"), ",12.34,,"},
        {"offsets block",
         [&] {
             f->ui().txtDataLength->setText("3");
             f->window->cmdReadRef_Click();
         },
         QByteArray::fromHex("010306 0000 FF6A 0032 B0A8"), nullptr},
        {"one offset", [&] { f->window->cmdREADS_Click(1); }, QByteArray::fromHex("010302FF6A799B"), nullptr},
        {"address", [&] { f->window->cmdReadAdd_Click(); }, QByteArray::fromHex("FA250101E167"), nullptr},
        {"measurement again", [&] { f->window->comDoOnce_Click(); }, QByteArray::fromHex("010306 FE0C 0005 FFFF 351B"),
         ",650.36,0.05,655.35"},
    };
    QStringList expected;
    for (const Step& s : steps) {
        const std::size_t before = h.Live().Size();
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        s.send();
        f->port->SimulateReceivedData(s.reply);
        QVERIFY2(h.Live().Size() == before + (s.line ? 1 : 0), s.name);
        if (!s.line)
            continue;
        expected << QString::fromLatin1(s.line);
        QVERIFY2(h.Live().Time(before) >= t0 && h.Live().Time(before) <= QDateTime::currentMSecsSinceEpoch(), s.name);
    }
    QCOMPARE(h.Live().Value(0, 0), 25.34f);
    QVERIFY(std::isnan(h.Live().Value(1, 1)));
    QCOMPARE(h.Live().Value(2, 2), 655.35f);

    const QList<QByteArray> lines = ReadAll(csv).split('\n');
    QCOMPARE(lines.size(), expected.size() + 2);
    QCOMPARE(lines.first(), QByteArray("time,temperature_C,humidity_RH,pressure_kPa"));
    // Local time with its UTC offset.
    const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)"));
    for (int i = 0; i < expected.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i + 1]);
        const QRegularExpressionMatch m = time.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(line.mid(m.capturedLength()), expected[i]);
    }
    QCOMPARE(lines.last(), QByteArray());
    h.StopRecording();
    QVERIFY(!f->window->windowTitle().contains(QStringLiteral("记录中")));
}

void TrendWindowTest::plotsFollowAndStopOnPanAndZoom()
{
    Live l;
    QVERIFY(l.started);
    l.history().ShowTrend();
    TrendWindow* trend = l.history().Trend();
    QVERIFY(trend && trend->isVisible());
    trend->SetRange(TrendWindow::Range::Minute);
    QVERIFY(l.Cycle(12));
    trend->RedrawNow();
    const SampleStore& live = l.history().Live();
    for (std::size_t q = 0; q < kQuantities; ++q) {
        QVERIFY(trend->Plot(q)->Count() >= 12);
        QVERIFY(trend->StatsLabel(q)->text().contains(QStringLiteral("最新")));
    }
    QVERIFY(trend->Following());
    QCOMPARE(trend->ViewTo(), live.LastTime());
    QCOMPARE(trend->ViewTo() - trend->ViewFrom(), 60'000);

    // Dragging to the right looks back in time and stops following.
    TrendPlot* view = trend->Plot(1);
    const QPoint start(view->width() / 2, view->height() / 2);
    QTest::mousePress(view, Qt::LeftButton, {}, start);
    QTest::mouseMove(view, start + QPoint(200, 0));
    QTest::mouseRelease(view, Qt::LeftButton, {}, start + QPoint(200, 0));
    QVERIFY(!trend->Following());
    QVERIFY(!trend->FollowButton()->isChecked());
    const qint64 from = trend->ViewFrom(), to = trend->ViewTo();
    QVERIFY(to < live.LastTime() - 5'000);
    QVERIFY(l.Cycle(4));
    trend->RedrawNow();
    QCOMPARE(trend->ViewFrom(), from);
    QCOMPARE(trend->ViewTo(), to);

    // The control brings it back to the newest sample.
    QTest::mouseClick(trend->FollowButton(), Qt::LeftButton);
    QVERIFY(trend->Following());
    QCOMPARE(trend->ViewTo(), live.LastTime());

    // A wheel notch zooms in around the pointer and stops following too.
    QWheelEvent wheel(QPointF(start), view->mapToGlobal(QPointF(start)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    QVERIFY(!trend->Following());
    QCOMPARE(trend->ViewTo() - trend->ViewFrom(), 48'000);
    // The range list no longer names a range it does not show; following brings the range back.
    QComboBox* ranges = trend->findChild<QComboBox*>();
    QVERIFY(ranges);
    QCOMPARE(ranges->currentText(), QStringLiteral("（已缩放）"));
    QTest::mouseClick(trend->FollowButton(), Qt::LeftButton);
    QCOMPARE(ranges->currentText(), QStringLiteral("1 分钟"));
    QCOMPARE(trend->ViewTo() - trend->ViewFrom(), 60'000);
    // The keys do what the pointer does: +/- zoom about the middle, the arrows pan.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Plus);
    QCOMPARE(trend->ViewTo() - trend->ViewFrom(), 48'000);
    QTest::keyClick(view, Qt::Key_Minus);
    QCOMPARE(trend->ViewTo() - trend->ViewFrom(), 60'000);
    const qint64 before = trend->ViewTo();
    QTest::keyClick(view, Qt::Key_Left);
    QVERIFY(trend->ViewTo() < before - 5'000);
    QTest::mouseClick(trend->FollowButton(), Qt::LeftButton);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view);
    QVERIFY(read);
    QCOMPARE(read->role(), QAccessible::Chart);
    QCOMPARE(read->text(QAccessible::Name), QStringLiteral("湿度 (%RH)"));
    // The statistics say what they cover: the latest of all data, the rest of the view.
    QVERIFY2(trend->StatsLabel(0)->text().contains(QStringLiteral("视图内：最小")),
             qPrintable(trend->StatsLabel(0)->text()));

    // The picture of the plots.
    const QString png = l.dir.filePath("plots.png");
    QVERIFY(trend->SavePicture(png));
    QImage picture(png);
    QVERIFY(!picture.isNull());
    QVERIFY(picture.width() > 300 && picture.height() > 300);
}

void TrendWindowTest::plotsFillTheirPlaceAfterAResize()
{
    Live l;
    QVERIFY(l.started);
    l.history().ShowTrend();
    TrendWindow* trend = l.history().Trend();
    QVERIFY(l.Cycle(3));
    for (const QSize size : {QSize(560, 490), QSize(1100, 800)}) {
        trend->resize(size);
        QApplication::processEvents();
        trend->RedrawNow();
        QApplication::processEvents();
        const QRect first = trend->Plot(0)->PlotArea();
        for (std::size_t q = 0; q < kQuantities; ++q) {
            TrendPlot* view = trend->Plot(q);
            // The time axes line up, whatever the width of each plot's value labels.
            const QRect plot = view->PlotArea();
            QVERIFY2(qAbs(plot.left() - first.left()) <= 1 && qAbs(plot.right() - first.right()) <= 1,
                     qPrintable(QStringLiteral("%1 %2 / %3 %4 at %5")
                                    .arg(plot.left())
                                    .arg(plot.right())
                                    .arg(first.left())
                                    .arg(first.right())
                                    .arg(size.width())));
            QVERIFY2(plot.right() > view->width() - 60,
                     qPrintable(QStringLiteral("%1 of %2").arg(plot.right()).arg(view->width())));
            // Each axis keeps labels at both sizes, each saying something of its own.
            for (const QStringList& labels : {view->TimeLabels(), view->ValueLabels()}) {
                QVERIFY2(labels.size() >= 2, qPrintable(labels.join(QLatin1Char('|'))));
                QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
            }
            // The chart's background follows the view: right of the plot lies the chart, not the
            // window's grey around it.
            const QImage shot = view->grab().toImage();
            const QColor beside = shot.pixelColor(int(plot.right()) + 10, int(plot.center().y()));
            QVERIFY2(beside != view->palette().color(QPalette::Window), qPrintable(beside.name()));
        }
    }
}

void TrendWindowTest::menuAndShortcutsReachBoth()
{
    auto f = WindowFixture::Started();
    AnsweringFiles files;
    MeasurementHistory& h = f->window->history();
    h.SetFileAsker(&files);
    f->window->show();
    f->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    QVERIFY(f->ui().PictureShow->toolTip().contains("Ctrl+T"));

    // Shortcuts from a value box that has the focus.
    f->ui().txtValue_1->setFocus();
    QTest::keyClick(f->window.get(), Qt::Key_T, Qt::ControlModifier);
    QVERIFY(h.Trend() && h.Trend()->isVisible());
    h.Trend()->close();
    f->window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));

    files.answer = f->dir.filePath("keys.csv");
    QTest::keyClick(f->window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(h.Recording());
    QVERIFY(files.lastProposed.endsWith(".csv"));
    QVERIFY(QFileInfo(files.lastProposed).fileName().contains(QDate::currentDate().toString("yyyyMMdd")));
    QTest::keyClick(f->window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!h.Recording());
    files.answer.clear();  // the operator cancels the dialog
    QTest::keyClick(f->window.get(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(!h.Recording());

    // Right-click on the panel: our two entries; on a value box: its own menu above ours.
    QPoint empty(5, 5);
    QCOMPARE(f->ui().PictureShow->childAt(empty), nullptr);
    WithContextMenu(f->ui().PictureShow, empty, [&](QMenu* menu) {
        QCOMPARE(ActionTexts(menu), QStringList({texts::kTrendTitle, texts::kStartRecording}));
    });
    files.answer = f->dir.filePath("menu.csv");
    WithContextMenu(f->ui().txtValue_0, QPoint(10, 10), [&](QMenu* menu) {
        const QStringList t = ActionTexts(menu);
        QVERIFY(t.size() > 2);
        QCOMPARE(t.mid(t.size() - 2), QStringList({texts::kTrendTitle, texts::kStartRecording}));
        menu->actions().last()->trigger();
    });
    QVERIFY(h.Recording());
    QCOMPARE(h.RecordingPath(), f->dir.filePath("menu.csv"));
    WithContextMenu(f->ui().txtValue_2, QPoint(10, 10),
                    [&](QMenu* menu) { QCOMPARE(ActionTexts(menu).last(), texts::kStopRecording); });
}

void TrendWindowTest::failingRecordTellsOnceAndStops()
{
    auto f = WindowFixture::Started();
    MeasurementHistory& h = f->window->history();
    QDir(f->dir.path()).mkdir("usb");
    QVERIFY(h.StartRecording(f->dir.filePath("usb/run.csv")));
    const QByteArray reply = QByteArray::fromHex("010306 09E6 1770 2710 3669");
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(reply);
    QVERIFY(QDir(f->dir.filePath("usb")).removeRecursively());  // the stick is pulled
    // The box comes after the receive event, not from inside it, and once; while it is
    // open the cycle's ticks are dropped, as for every other box.
    f->window->cmdOneM_Click();
    f->window->cmdStopOnce_Click();
    int sentWhileOpen = -1;
    f->sink.onShow = [&] {
        const auto before = f->port->WrittenData().size();
        f->window->Timer2_Timer();
        sentWhileOpen = int(f->port->WrittenData().size() - before);
    };
    for (int i = 0; i < 3; ++i) {
        f->window->comDoOnce_Click();
        f->port->SimulateReceivedData(reply);
    }
    QVERIFY(f->sink.shown.isEmpty());
    QTRY_COMPARE(f->sink.shown.size(), 1);
    QTest::qWait(20);
    QCOMPARE(f->sink.shown.size(), 1);
    QCOMPARE(sentWhileOpen, 0);
    f->sink.onShow = nullptr;
    const auto before = f->port->WrittenData().size();
    f->window->Timer2_Timer();
    QCOMPARE(f->port->WrittenData().size(), before + 1);
    f->port->SimulateReceivedData(reply);
    QVERIFY(f->sink.shown[0].text.contains(QStringLiteral("记录已停止")));
    QCOMPARE(f->sink.shown[0].icon, MessageIcon::Warning);
    QVERIFY(!h.Recording());
    QVERIFY(!f->window->windowTitle().contains(QStringLiteral("记录中")));
    // Nothing else is disturbed: the boxes and the history go on.
    QCOMPARE(h.Live().Size(), 5u);
    QCOMPARE(f->ui().txtValue_2->text(), QStringLiteral("100.00"));

    // A file that cannot be made at all is told when recording starts.
    QVERIFY(!h.StartRecording(f->dir.filePath("no/such/dir/run.csv")));
    QCOMPARE(f->sink.shown.size(), 2);
    QVERIFY(!h.Recording());
}

void TrendWindowTest::recordedFilesOpenAndDamagedOnesAreRefused()
{
    auto f = WindowFixture::Started();
    AnsweringFiles files;
    MeasurementHistory& h = f->window->history();
    h.SetFileAsker(&files);
    h.AddMeasurement(QDateTime::currentMSecsSinceEpoch(),
                     {std::uint16_t(2000), std::uint16_t(5000), std::uint16_t(65000)});
    h.ShowTrend();
    TrendWindow* trend = h.Trend();

    // The companion's file, from the button.
    const QString watch = f->dir.filePath("watch.csv");
    WriteFile(watch,
              "time,temperature_C,humidity_RH,pressure_hPa\n"
              "2026-12-14T06:02:14.157,25.34,60.00,100.00\n"
              "2026-12-14T06:02:15.157,25.35,60.02,100.00\n"
              "2026-12-14T06:02:16.157,25.35,60.03,100.01\n");
    files.answer = watch;
    QPushButton* open = nullptr;
    for (QPushButton* b : trend->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("打开文件…"))
            open = b;
    QVERIFY(open);
    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(trend->ShowingFile());
    QCOMPARE(trend->Plot(1)->Count(), 3);
    QVERIFY(trend->windowTitle().contains("watch.csv"));
    QVERIFY(trend->StatsLabel(2)->text().contains(QStringLiteral("最大 100.01")));

    // A damaged file dropped on the window: a clear message, the view stays.
    const QString bad = f->dir.filePath("bad.csv");
    WriteFile(bad,
              "time,temperature_C,humidity_RH,pressure_hPa\n2026-12-14T06:02:14.157,25.34,x,100.00\n"
              "2026-12-14T06:02:15.157,25.35,60.02,100.00\n");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(bad)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(trend, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(trend, &drop);
    QCOMPARE(f->sink.shown.size(), 1);
    QVERIFY(f->sink.shown[0].text.contains(QStringLiteral("第 2 行格式有误")));
    QVERIFY(trend->ShowingFile());
    QCOMPARE(trend->Plot(1)->Count(), 3);
    QVERIFY(trend->windowTitle().contains("watch.csv"));

    // Back to the live history, which went on meanwhile.
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("010306 09E6 1770 2710 3669"));
    trend->BackToLive();
    QVERIFY(!trend->ShowingFile());
    QCOMPARE(h.Live().Size(), 2u);
    QVERIFY(trend->StatsLabel(0)->text().contains(QStringLiteral("最新 25.34")));

    // Our own recording opens too.
    const QString ours = f->dir.filePath("ours.csv");
    QVERIFY(h.StartRecording(ours));
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("010306 09E6 1770 2710 3669"));
    h.StopRecording();
    QVERIFY(trend->OpenFile(ours));
    QVERIFY(trend->ShowingFile());
    QCOMPARE(trend->Shown().Size(), 1u);
    QCOMPARE(f->sink.shown.size(), 1);
}

void TrendWindowTest::closingTheMainWindowEndsBoth()
{
    auto f = WindowFixture::Started();
    MeasurementHistory& h = f->window->history();
    f->window->show();
    h.ShowTrend();
    const QString csv = f->dir.filePath("run.csv");
    QVERIFY(h.StartRecording(csv));
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("010306 09E6 1770 2710 3669"));
    QVERIFY(f->window->close());
    QVERIFY(!h.Recording());
    QVERIFY(!h.Trend()->isVisible());
    QCOMPARE(ReadAll(csv).count('\n'), 2);
}

// "清除" beside "保存图片…" throws away up to a day: it asks first, and "no" keeps everything.
void TrendWindowTest::clearingAsksFirst()
{
    auto f = WindowFixture::Started();
    MeasurementHistory& h = f->window->history();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 3; ++i)
        h.AddMeasurement(now - 1000 + i * 100, {std::uint16_t(2534), std::uint16_t(6000), std::uint16_t(10000)});
    h.ShowTrend();
    QPushButton* clear = nullptr;
    for (QPushButton* b : h.Trend()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("清除"))
            clear = b;
    QVERIFY(clear);

    f->sink.confirm = false;
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(f->sink.asked.size(), 1);
    QVERIFY2(f->sink.asked[0].text.contains(QStringLiteral("3 个")), qPrintable(f->sink.asked[0].text));
    QCOMPARE(h.Live().Size(), 3u);

    f->sink.confirm = true;
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(h.Live().Size(), 0u);
    // Nothing left: nothing to ask about.
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(f->sink.asked.size(), 2);
}

// Every file dialog starts in the folder of the last file chosen, also after a restart, with a
// name of date and time where one is proposed; the picture names what it shows.
void TrendWindowTest::dialogsStartWhereTheOperatorWorked()
{
    QTemporaryDir work;
    QDir(work.path()).mkdir(QStringLiteral("night"));
    const QString night = work.filePath(QStringLiteral("night"));
    {
        auto f = WindowFixture::Started();
        AnsweringFiles files;
        MeasurementHistory& h = f->window->history();
        h.SetFileAsker(&files);
        files.answer = night + QStringLiteral("/run.csv");
        h.AskAndStartRecording();
        QVERIFY(h.Recording());
        h.StopRecording();
        h.AddMeasurement(QDateTime::currentMSecsSinceEpoch(),
                         {std::uint16_t(2534), std::uint16_t(6000), std::uint16_t(10000)});
        h.ShowTrend();
        files.answer.clear();
        for (QPushButton* b : h.Trend()->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("打开文件…"))
                QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(files.lastDir, night);

        // The picture: the window's title and the time range above the plots.
        const QString png = night + QStringLiteral("/plots.png");
        QVERIFY(h.Trend()->SavePicture(png));
        const QImage picture(png);
        const QRgb background = picture.pixel(picture.width() - 2, 2);
        bool written = false;
        for (int y = 0; y < 20 && !written; ++y)
            for (int x = 0; x < picture.width() / 2 && !written; ++x)
                written = picture.pixel(x, y) != background;
        QVERIFY(written);

        // Kept beside comm.set for the next start.
        QVERIFY(QFile::exists(f->dir.filePath(QStringLiteral("zt55w31-folders.ini"))));
        QFile::copy(f->dir.filePath(QStringLiteral("zt55w31-folders.ini")),
                    work.filePath(QStringLiteral("folders.ini")));
    }
    RecentFolder again;
    again.SetStore(work.filePath(QStringLiteral("folders.ini")));
    QCOMPARE(again.Folder(), night);
    // A folder that is gone: an existing one instead, never a name typed into the dialog.
    QVERIFY(QDir(night).removeRecursively());
    QVERIFY(QFileInfo(again.Folder()).isDir());
}

// The statistics lines repaint themselves without a layout pass: a new sample must still reach
// the screen, drawn as a fresh line of the same text is, and the plots keep their place.
void TrendWindowTest::statisticsShowTheNewestSample()
{
    SampleStore store;
    RecordingSink sink;
    AnsweringFiles files;
    RecentFolder folders;
    TrendWindow trend(store, sink, files, folders);
    trend.resize(900, 700);
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 60'000;
    for (int i = 0; i < 200; ++i)
        store.Append(t0 + i * 50, {25.0f, 60.0f, 101.3f});
    trend.show();
    QVERIFY(QTest::qWaitForWindowExposed(&trend));
    trend.RedrawNow();
    const QRect plot = trend.Plot(0)->geometry();
    const QImage before = trend.StatsLabel(0)->grab().toImage();

    store.Append(t0 + 200 * 50, {27.5f, 60.0f, 101.3f});
    trend.RedrawNow();
    StatsLine* line = trend.StatsLabel(0);
    QVERIFY2(line->text().contains(QStringLiteral("最新 27.50")), qPrintable(line->text()));
    QVERIFY(line->text().contains(QStringLiteral("最大 27.50")));
    const QImage after = line->grab().toImage();
    QVERIFY(after != before);
    StatsLine fresh(trend.Plots());
    fresh.resize(line->size());
    fresh.setText(line->text());
    QCOMPARE(fresh.grab().toImage(), after);
    QCOMPARE(trend.Plot(0)->geometry(), plot);
    QCOMPARE(line->height(), line->fontMetrics().height());

    // As a label: never narrower than its text (the window cannot cut it off), read as text.
    QVERIFY(line->minimumSizeHint().width() >= line->fontMetrics().horizontalAdvance(line->text()));
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
    QVERIFY(read);
    QCOMPARE(read->role(), QAccessible::StaticText);
    QCOMPARE(read->text(QAccessible::Name), line->text());
}

// The line goes through every point it is given, on whole pixels: a flat run drawn as one
// stroke still shows, and so do a one-sample spike and dip, and a far point's slope.
void TrendWindowTest::plotDrawsEveryExtreme()
{
    const QColor colour(200, 30, 30);
    TrendPlot plot(QStringLiteral("温度 (°C)"), colour);
    plot.resize(600, 220);
    ValueTicks values;
    values.first = 0, values.last = 10, values.step = 5;
    plot.SetValues(values);
    plot.SetTime(0, 1000, {0, 500, 1000}, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    std::vector<PlotPoint> points{{-1e12, 5}};  // the sample before a long gap
    for (int t = 0; t <= 1000; t += 2)
        points.push_back({double(t), t == 300 ? 10.0 : t == 700 ? 0.0 : 5.0});
    plot.SetPoints(points);
    const QImage shot = plot.grab().toImage();
    const QRect area = plot.PlotArea();
    const auto x = [&](double t) { return qRound(area.left() + t * (area.width() - 1) / 1000); };
    const auto y = [&](double v) { return qRound(area.bottom() - v * (area.height() - 1) / 10); };
    for (const QPoint at : {QPoint(x(300), y(10)), QPoint(x(700), y(0)), QPoint(x(100), y(5)), QPoint(x(500), y(5)),
                            QPoint(x(900), y(5)), QPoint(area.left(), y(5)), QPoint(area.right(), y(5))})
        QVERIFY2(shot.pixelColor(at) == colour, qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    QVERIFY(shot.pixelColor(x(500), y(8)) != colour);
}

QTEST_MAIN(TrendWindowTest)
#include "trend_window_test.moc"

// The saved picture names what it shows, not whether a recording ran as it was saved, and
// keeps the plots' labels off its edges.
void TrendWindowTest::pictureHasTheTrendTitleAndAMargin_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QString>("title");
    QTest::newRow("live, recording") << false << QStringLiteral("数据曲线");
    QTest::newRow("a file, recording") << true << QStringLiteral("数据曲线 - old.csv");
}

void TrendWindowTest::pictureHasTheTrendTitleAndAMargin()
{
    QFETCH(bool, fromFile);
    QFETCH(QString, title);
    auto f = WindowFixture::Started();
    AnsweringFiles files;
    MeasurementHistory& h = f->window->history();
    h.SetFileAsker(&files);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < 5; ++i)
        h.AddMeasurement(now + i * 1000, {std::uint16_t(2534 + i), std::uint16_t(6000 - i), std::uint16_t(10000)});
    const QString old = f->dir.filePath(QStringLiteral("old.csv"));
    WriteFile(old,
              "time,temperature_C,humidity_RH,pressure_hPa\n"
              "2026-12-14T06:02:14.157,25.34,60.00,100.00\n"
              "2026-12-14T06:02:15.157,25.35,60.02,100.00\n");
    files.answer = f->dir.filePath(QStringLiteral("run.csv"));
    h.AskAndStartRecording();
    QVERIFY(h.Recording());
    h.ShowTrend();
    TrendWindow* trend = h.Trend();
    if (fromFile)
        QVERIFY(trend->OpenFile(old));
    QVERIFY(trend->windowTitle().contains(QStringLiteral("记录中")));

    const QString png = f->dir.filePath(QStringLiteral("plots.png"));
    QVERIFY(trend->SavePicture(png));
    const QImage picture(png);
    QVERIFY(!picture.isNull());
    const QRgb background = trend->palette().color(QPalette::Window).rgb();
    auto ink = [&](int x, int y) { return picture.pixel(x, y) != background; };

    // No label on an edge: a band of background all round.
    const int band = 4;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < band; ++x) {
            QVERIFY2(!ink(x, y), qPrintable(QStringLiteral("ink at the left edge, %1,%2").arg(x).arg(y)));
            QVERIFY2(!ink(picture.width() - 1 - x, y),
                     qPrintable(QStringLiteral("ink at the right edge, row %1").arg(y)));
        }
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < band; ++y) {
            QVERIFY2(!ink(x, y), qPrintable(QStringLiteral("ink at the top edge, column %1").arg(x)));
            QVERIFY2(!ink(x, picture.height() - 1 - y),
                     qPrintable(QStringLiteral("ink at the bottom edge, column %1").arg(x)));
        }

    // The first line of text is the title alone: its ink is as wide as the title in the window's font.
    int top = -1;
    for (int y = 0; y < picture.height() && top < 0; ++y)
        for (int x = 0; x < picture.width() && top < 0; ++x)
            if (ink(x, y))
                top = y;
    QVERIFY(top >= 0);
    const QFontMetrics metrics(trend->font());
    int left = picture.width();
    int right = -1;
    for (int y = top; y < top + metrics.height() / 2; ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (ink(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    const int drawn = right - left + 1;
    const int expected = metrics.boundingRect(title).width();
    QVERIFY2(std::abs(drawn - expected) <= metrics.height() / 2,
             qPrintable(QStringLiteral("title ink %1 px wide, \"%2\" is %3 px").arg(drawn).arg(title).arg(expected)));
    h.StopRecording();
}
