// The window's calibration dialog driven end to end on the in-process simulated sensor, a
// chamber with noise, a settling start and a bias of the sensor's own: the as-found and the
// offsets shown before anything is written, one write, the as-left, the record, the report;
// verify-only and a stop that write nothing; the window's cycle running all along.
//
// ZT_SHOTS=DIR saves the dialog at its stages as PNG files and the report as report.pdf, to
// look at (under Xvfb with QT_QPA_PLATFORM=xcb for the real fonts and frames).
#include <QAccessible>
#include <QContextMenuEvent>
#include <QMenu>
#include <QProcess>
#include <QtTest>
#include <cmath>
#include <memory>

#include "context_menu.h"
#include "calibration_dialog.h"
#include "calibration_record.h"
#include "calibration_reasons.h"
#include "live_window.h"
#include "quiet_platform.h"
#include "settling_plot.h"
#include "sim_serial_port.h"
#include "ui_calibration_dialog.h"
#include "window_fixture.h"

using namespace zt;

namespace {

// Drives the calibration dialog in a full window on a simulated sensor and checks three things
// against each other: what the dialog shows, which offset words the sensor holds, and what the
// record file says. Chamber does the set-up and counts the signals of a run; a test fills the
// fields, calls StartRun, waits for the write question or the end of the run, then compares. Two
// tests stand apart: the menu test uses a plain window fixture, and the report test hands made-up
// results to the report writer without a window.
constexpr std::array<std::uint16_t, 3> kTruth{2300, 5000, 10130};
// Added to the truth this gives the expected as-found values: 23.00 + 0.50 = 23.50 °C, 50.00 -
// 2.00 = 48.00 % and 101.30 + 0.10 = 101.40 for pressure. The checks below rely on these sums, so
// a change here must be carried into them.
constexpr std::array<int, 3> kBias{50, -200, 10};  // what this sensor reads beside the truth, in hundredths
constexpr std::uint16_t kPressureOffset = 25;      // there before, and left alone when pressure is left out

// Offsets travel as 16-bit two's complement words. An offset of -0.50 is held as 65486, which this
// turns back into -50.
int Signed(std::uint16_t word) { return static_cast<std::int16_t>(word); }

// The window on a simulated chamber with the calibration dialog open, a short stability rule
// (a second's window at ten readings a second) and the file dialogs answered by the test.
struct Chamber : LiveWindow {
    explicit Chamber(double noise = 0.01, double settleS = 0.3, std::vector<StationWriteFault> writeFaults = {})
    {
        SimOptions o;
        o.write_faults = std::move(writeFaults);
        o.values = kTruth;
        o.offsets = {0, 0, kPressureOffset};
        o.noise = noise;
        o.settle_s = settleS;
        o.bias = {{1, kBias}};
        o.seed = 33;
        Start(std::make_unique<SimSerialPort>(o, 1), "1,19200\r\n");
        window->ShowCalibration();
        dialog = window->Calibration();
        dialog->SetPathAsker(
            [this](QWidget*, const QString& title, const QString& proposed, const QString&, bool replaces) {
                asked << title;
                proposals << proposed;
                return replaces ? reportAnswer : recordAnswer;
            });
        QObject::connect(dialog, &CalibrationDialog::RunFinished, [this] { ++finished; });
        QObject::connect(&dialog->Run(), &CalibrationRun::WriteAsked, [this] { ++writeQuestions; });
        QObject::connect(&dialog->Run(), &CalibrationRun::Measured,
                         [this](int, double seconds, const std::array<double, 3>&) { lastMeasured = seconds; });
        cal().spnWindow->setValue(1);
        cal().spnInterval->setValue(0.1);
        cal().spnLimit->setValue(20);
        // Over a second the slope of eleven readings with a noise of 0.01 scatters by 0.6 a minute.
        for (QLineEdit* slope : {cal().txtSlope_0, cal().txtSlope_1, cal().txtSlope_2})
            slope->setText(QStringLiteral("3"));
        cal().txtOperator->setText(QStringLiteral("A. Tester"));
        cal().txtInstrument->setText(QStringLiteral("PT100 ref, SN 42"));
        recordAnswer = dir.filePath(QStringLiteral("cal.csv"));
    }

    Ui::CalibrationDialog& cal() { return dialog->ui(); }
    // The cast holds because the constructor handed the window a SimSerialPort; a Chamber started
    // on another kind of port would make it undefined.
    SimSerialPort& Port() { return static_cast<SimSerialPort&>(window->link().Port()); }
    std::array<std::uint16_t, 3> Offsets() { return Port().Sensor().Offsets(); }
    // Reads the count from the label the operator sees. A text that is not a number counts as 0.
    int Ticks() const { return window->ui().lblCounter->text().toInt(); }

    void StartCycle()
    {
        ui().txtTimerSet->setText(QStringLiteral("100"));
        window->cmdOneM_Click();
    }
    bool AwaitWriteQuestion(int timeoutMs = 20000)
    {
        return Spin([&] { return writeQuestions > 0; }, timeoutMs, 5);
    }
    bool StartRun()
    {
        finishedBefore = finished;
        return dialog->Start();
    }
    // The run StartRun began has ended.
    bool AwaitFinished(int timeoutMs = 30000)
    {
        return Spin([&] { return finished > finishedBefore; }, timeoutMs, 5) && !dialog->Running() &&
               ReasonsSaid();
    }
    // Every reason the run gave has the operator's words (the dialog and the report show those).
    bool ReasonsSaid() const
    {
        for (const CalResult& r : dialog->Results())
            if (!CalReasonKnown(r.why)) {
                std::fprintf(stderr, "no Chinese words for the reason \"%s\"\n", r.why.c_str());
                return false;
            }
        return true;
    }
    // The header and the final results, without the lines a run writes as it goes.
    QList<QByteArray> RecordLines() const
    {
        QList<QByteArray> lines;
        for (const QByteArray& line : AllRecordLines())
            if (!line.contains(",writing,") && !line.contains(",adjusted,") && !line.contains(",restoring,"))
                lines << line;
        return lines;
    }
    QList<QByteArray> AllRecordLines() const
    {
        QFile f(recordAnswer);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    // The mean of a few single reads through the window's own button, as the operator checks.
    std::array<double, 3> Reads()
    {
        std::array<double, 3> sum{};
        constexpr int kReads = 10;
        for (int i = 0; i < kReads; ++i) {
            if (!AwaitExchange([this] { window->comDoOnce_Click(); }))
                qFatal("no reply to a read");
            for (std::size_t q = 0; q < 3; ++q)
                sum[q] += window->txtValue(int(q))->text().toDouble() / kReads;
        }
        return sum;
    }
    void Shot(const char* name)
    {
        const QString shots = qEnvironmentVariable("ZT_SHOTS");
        if (!shots.isEmpty())
            dialog->grab().save(QDir(shots).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    }

    CalibrationDialog* dialog = nullptr;
    QString recordAnswer;
    QString reportAnswer;
    QStringList asked, proposals;
    int finished = 0;
    int finishedBefore = 0;
    int writeQuestions = 0;
    double lastMeasured = 0;  // seconds of the run's latest reading
};

// Needs the pdftotext program on the path; "-" sends the text to standard output and -layout keeps
// table cells in their places. A failure comes back as text, so the caller's search fails and
// prints the reason with it.
QString PdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(p.errorString());
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class CalibrationDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init() { quiet_ = std::make_unique<QuietPlatform>(); }
    void cleanup() { quiet_.reset(); }

    void menuAndShortcutOpenItForTheStationInTheBox();
    void calibratesAgainstTypedReferencesWhileTheCycleRuns();
    void verifyOnlyWritesNothing();
    void stoppingWritesNothingAndRecordsWhatWasFound_data();
    void stoppingWritesNothingAndRecordsWhatWasFound();
    void anotherPortPickedFailsTheRunWithoutAWrite();
    void recordFileIsChosenOnceAndRemembered();
    void fieldsAreCheckedBeforeAnythingIsSent();
    void reportCarriesTheCalibration();
    void aTableCutByThePageFootIsFramedOnThePageItLeaves();
    void aFailedWriteIsPutBackAndRestoreUndoesTheRun();
    void aLargeCorrectionAsksASecondTime_data();
    void aLargeCorrectionAsksASecondTime();
    void anUnfinishedEarlierRunIsToldAndARangeIsKept();
    void aPassedDueDateIsRefusedUnlessConfirmed_data();
    void aPassedDueDateIsRefusedUnlessConfirmed();
    void dialogStandsBesideTheWindow();

private:
    // Held by pointer because its life runs from init to cleanup, not as long as the test
    // object's.
    std::unique_ptr<QuietPlatform> quiet_;
};

void CalibrationDialogTest::menuAndShortcutOpenItForTheStationInTheBox()
{
    auto f = WindowFixture::Started();
    f->window->show();
    f->window->activateWindow();
    // Qt delivers shortcuts to the active window alone, so without this wait the Ctrl+K below
    // could be lost and the dialog would not open.
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    QVERIFY(f->ui().Frame3->toolTip().contains(QStringLiteral("Ctrl+K")));
    f->ui().txtStationID->setText(QStringLiteral("7"));

    // The shortcut, from a box of another group that has the focus.
    f->ui().txtValue_1->setFocus();
    QTest::keyClick(f->window.get(), Qt::Key_K, Qt::ControlModifier);
    CalibrationDialog* dialog = f->window->Calibration();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), texts::kCalibrateTitle);
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->ui().lblStation->text(), QStringLiteral("7"));
    QCOMPARE(dialog->ui().lblPort->text(), QStringLiteral("COM1"));
    // It follows the station box while no run goes.
    f->ui().txtStationID->setText(QStringLiteral("9"));
    // The dialog is still open from the shortcut, so this shows that the label is updated live and
    // not just filled in when the dialog opens.
    QCOMPARE(dialog->ui().lblStation->text(), QStringLiteral("9"));
    dialog->close();

    // The group's menu, over its caption and its buttons; the offset boxes keep their own above it.
    const QPoint empty(f->ui().Frame3->width() - 6, f->ui().Frame3->height() - 6);
    // Makes sure the point six pixels in from the corner lies on the frame itself. Should the
    // layout put a child there, the menu test below would be testing that child's menu instead.
    QCOMPARE(f->ui().Frame3->childAt(empty), nullptr);
    WithContextMenu(f->ui().Frame3, empty, [&](QMenu* menu) {
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), texts::kCalibrateAction);
        menu->actions().first()->trigger();
    });
    QVERIFY(dialog->isVisible());
    dialog->close();
    WithContextMenu(f->ui().cmdReadRef, QPoint(3, 3),
                    [&](QMenu* menu) { QCOMPARE(menu->actions().last()->text(), texts::kCalibrateAction); });
    WithContextMenu(f->ui().txtsetValue_1, QPoint(5, 5), [&](QMenu* menu) {
        // An edit box brings its own editing actions. More than two entries with the calibration
        // last shows that it was added to them and did not replace them.
        QVERIFY(menu->actions().size() > 2);
        QCOMPARE(menu->actions().last()->text(), texts::kCalibrateAction);
    });
    QVERIFY(f->sink.shown.isEmpty());
}

void CalibrationDialogTest::calibratesAgainstTypedReferencesWhileTheCycleRuns()
{
    Chamber c;
    c.StartCycle();
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().txtReference_1->setText(QStringLiteral("50.0"));
    c.cal().txtTag->setText(QStringLiteral("A-0042"));
    c.cal().txtCertificate->setText(QStringLiteral("L1234-077"));
    c.cal().txtDue->setText(QStringLiteral("2999-12-31"));
    c.cal().txtAmbient->setText(QStringLiteral("22.8 °C"));
    c.cal().txtRefU_1->setText(QStringLiteral("0.8"));
    c.Shot("1-filled");
    // Every entry says to a screen reader which it is: no two share a name.
    const QList<QWidget*> entries = c.dialog->findChildren<QWidget*>();
    QStringList names;
    for (QWidget* w : entries)
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QCheckBox*>(w)) {
            if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                continue;  // a spin box's own line edit
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            const QString name = a->text(QAccessible::Name);
            QVERIFY2(!name.isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
        }
    QVERIFY2(names.size() >= 22, qPrintable(names.join(QLatin1Char(','))));
    QVERIFY(names.contains(QStringLiteral("湿度允差")));
    const QColor editableBase = c.cal().txtTolerance_0->palette().color(QPalette::Base);
    const int ticksAtStart = c.Ticks();
    const std::size_t samplesAtStart = c.window->history().Live().Size();
    QVERIFY(c.StartRun());
    QCOMPARE(c.asked, QStringList{texts::kChooseRecord});  // no record chosen yet

    // Settling: the plot and the live readings fill in; nothing is written.
    QVERIFY(Spin([&] { return c.cal().plot->Readings() >= 5; }, 5000, 5));
    QVERIFY(c.cal().lblLive_0->text() != QStringLiteral("—"));
    QCOMPARE(c.cal().lblLive_2->text(), QStringLiteral("—"));  // pressure is left out
    // The plan is fixed while it runs, and the entries look it.
    for (QLineEdit* box : c.dialog->findChildren<QLineEdit*>()) {
        if (qobject_cast<QAbstractSpinBox*>(box->parentWidget()))
            QVERIFY2(!box->isEnabled(), qPrintable(box->parentWidget()->objectName()));
        else {
            QVERIFY2(box->isReadOnly(), qPrintable(box->objectName()));
            QVERIFY2(box->palette().color(QPalette::Base) != editableBase, qPrintable(box->objectName()));
        }
    }
    QVERIFY(!c.cal().chkVerifyOnly->isEnabled() && !c.cal().cmdStart->isEnabled());
    // A screen reader hears what the plot shows.
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(c.cal().plot);
    QVERIFY(plot);
    QCOMPARE(plot->text(QAccessible::Name), QStringLiteral("读数稳定过程"));
    QVERIFY2(plot->text(QAccessible::Description).contains(QStringLiteral("参考值 23.00")),
             qPrintable(plot->text(QAccessible::Description)));
    c.Shot("2-settling");

    // As-found and the offsets it would write, before anything is written.
    QVERIFY(c.AwaitWriteQuestion());
    c.Shot("3-as-found");
    QVERIFY(c.cal().cmdWrite->isEnabled());
    QCOMPARE(c.Offsets(), (std::array<std::uint16_t, 3>{0, 0, kPressureOffset}));
    const double asFound0 = c.cal().lblAsFound_0->text().toDouble();
    const double asFound1 = c.cal().lblAsFound_1->text().toDouble();
    QVERIFY2(std::fabs(asFound0 - 23.50) < 0.05, qPrintable(c.cal().lblAsFound_0->text()));
    QVERIFY2(std::fabs(asFound1 - 48.00) < 0.1, qPrintable(c.cal().lblAsFound_1->text()));
    const double planned0 = c.cal().lblNewOffset_0->text().toDouble();
    const double planned1 = c.cal().lblNewOffset_1->text().toDouble();
    // The as-found is shown to the thousandth, the offset to the hundredth.
    QVERIFY(std::fabs(planned0 - (23.00 - asFound0)) <= 0.0051);
    QVERIFY(std::fabs(planned1 - (50.00 - asFound1)) <= 0.0051);
    QCOMPARE(c.cal().lblOldOffset_0->text(), QStringLiteral("0.00"));
    QCOMPARE(c.cal().lblNewOffset_2->text(), QStringLiteral("—"));
    // The cycle and the trend kept going while the dialog waited.
    QVERIFY2(c.Ticks() - ticksAtStart >= 5, qPrintable(QString::number(c.Ticks() - ticksAtStart)));
    QVERIFY(c.window->history().Live().Size() >= samplesAtStart + 10);

    // The operator takes a moment; the plot marks the write when it went out, not the as-found.
    QSignalSpy sent(&c.dialog->Run(), &CalibrationRun::OffsetSent);
    const double askedAt = c.lastMeasured;
    QTest::qWait(400);
    QTest::mouseClick(c.cal().cmdWrite, Qt::LeftButton);
    QVERIFY(c.AwaitFinished());
    c.Shot("4-as-left");
    QCOMPARE(sent.size(), 2);
    QVERIFY(c.cal().plot->WrittenAt());
    QCOMPARE(*c.cal().plot->WrittenAt(), sent.first().at(2).toDouble());
    QVERIFY2(*c.cal().plot->WrittenAt() >= askedAt + 0.35,
             qPrintable(QStringLiteral("%1 after %2").arg(*c.cal().plot->WrittenAt()).arg(askedAt)));
    for (QLineEdit* box : {c.cal().txtReference_0, c.cal().txtTag, c.cal().txtSlope_2})
        QVERIFY(!box->isReadOnly() && box->palette().color(QPalette::Base) == editableBase);
    c.window->cmdStopOnce_Click();

    // The sensor holds the offsets shown, pressure's is untouched, and it reads the references.
    const auto offsets = c.Offsets();
    QCOMPARE(Signed(offsets[0]), int(std::lround(planned0 * 100)));
    QCOMPARE(Signed(offsets[1]), int(std::lround(planned1 * 100)));
    QCOMPARE(offsets[2], kPressureOffset);
    QVERIFY(QTest::qWaitFor([&] { return !c.window->link().LineBusy(); }, 3000));
    const std::array<double, 3> now = c.Reads();
    QVERIFY2(std::fabs(now[0] - 23.00) <= 0.1, qPrintable(QString::number(now[0])));
    QVERIFY2(std::fabs(now[1] - 50.00) <= 0.5, qPrintable(QString::number(now[1])));
    QVERIFY2(std::fabs(now[2] - 101.40) <= 0.05, qPrintable(QString::number(now[2])));

    // The verdicts, and one line per quantity in the record.
    QCOMPARE(c.dialog->Results().size(), std::size_t(2));
    for (const CalResult& r : c.dialog->Results()) {
        QCOMPARE(r.verdict, CalVerdict::Pass);
        QVERIFY(r.asLeft && std::fabs(*r.asLeft - *r.reference) <= r.tolerance);
    }
    QCOMPARE(c.cal().lblResult_0->text(), QStringLiteral("合格"));
    QCOMPARE(c.cal().lblResult_1->text(), QStringLiteral("合格"));
    QCOMPARE(c.cal().lblResult_2->text(), QStringLiteral("—"));
    QVERIFY(c.cal().lblAsLeft_0->text() != QStringLiteral("—"));
    const QList<QByteArray> lines = c.RecordLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray(kCalibrationRecordHeader.data(), int(kCalibrationRecordHeader.size())));
    for (int i = 1; i <= 2; ++i) {
        // The instrument is quoted: it holds a comma.
        QVERIFY2(lines[i].contains(",A. Tester,\"PT100 ref, SN 42\","), lines[i].constData());
        const QList<QByteArray> f = lines[i].split(',');
        // One more than the header's: the comma inside the quotes.
        QCOMPARE(f.size(), QByteArray(kCalibrationRecordHeader.data(), int(kCalibrationRecordHeader.size())).count(',') + 2);
        QCOMPARE(f[20], QByteArray("written"));  // the write, read back as sent
        QCOMPARE(f[1], QByteArray("COM1"));
        QCOMPARE(f[2], QByteArray("1"));
        QCOMPARE(f[3], QByteArray(i == 1 ? "temperature" : "humidity"));
        QCOMPARE(f[6], QByteArray("typed"));
        QVERIFY(!f[7].isEmpty() && !f[10].isEmpty());  // as found, as left
        QCOMPARE(f[13], QByteArray("pass"));
        // The certificate's columns, one further on for the comma in the instrument's quotes.
        QCOMPARE(f[23], QByteArray("A-0042"));
        QCOMPARE(f[24], QByteArray("L1234-077"));
        QCOMPARE(f[25], QByteArray("2999-12-31"));
        QCOMPARE(f[26], QByteArray("22.8 °C"));
        QCOMPARE(f[28], QByteArray("11"));  // as_found_n: a second's window at ten a second
        QCOMPARE(f[f.size() - 1].left(3), QByteArray("ZT-"));
    }
    QVERIFY2(c.sink.shown.isEmpty(), qPrintable(c.sink.Texts().join('\n')));

    // The report beside the record, as proposed.
    c.reportAnswer = c.dir.filePath(QStringLiteral("report.pdf"));
    QVERIFY(c.cal().cmdReport->isEnabled());
    QTest::mouseClick(c.cal().cmdReport, Qt::LeftButton);
    QVERIFY(QFileInfo(c.proposals.last()).fileName().startsWith(QStringLiteral("校准报告-站1-")));
    QCOMPARE(QFileInfo(c.proposals.last()).absolutePath(), QFileInfo(c.recordAnswer).absolutePath());
    QVERIFY(QFileInfo(c.reportAnswer).size() > 1000);
    if (const QString shots = qEnvironmentVariable("ZT_SHOTS"); !shots.isEmpty()) {
        QFile::remove(QDir(shots).filePath(QStringLiteral("report.pdf")));
        QFile::copy(c.reportAnswer, QDir(shots).filePath(QStringLiteral("report.pdf")));
    }
}

void CalibrationDialogTest::verifyOnlyWritesNothing()
{
    Chamber c;
    c.cal().chkVerifyOnly->setChecked(true);
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));   // 0.5 °C off: beyond the tolerance
    c.cal().txtReference_2->setText(QStringLiteral("101.40"));  // what it reads
    QVERIFY(c.StartRun());
    QVERIFY(c.AwaitFinished());
    QCOMPARE(c.writeQuestions, 0);
    QCOMPARE(c.Offsets(), (std::array<std::uint16_t, 3>{0, 0, kPressureOffset}));
    QCOMPARE(c.cal().lblResult_0->text(), QStringLiteral("不合格"));
    QCOMPARE(c.cal().lblResult_2->text(), QStringLiteral("合格"));
    QCOMPARE(c.cal().lblNewOffset_0->text(), QStringLiteral("—"));
    QVERIFY2(c.cal().lblResult_0->toolTip().startsWith(QStringLiteral("仅核查，未写入：校准前与参考值相差 ")),
             qPrintable(c.cal().lblResult_0->toolTip()));
    const QList<QByteArray> lines = c.RecordLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].contains(",temperature,") && lines[1].contains(",fail,\"verify only"), lines[1].constData());
    QVERIFY2(lines[2].contains(",pressure,") && lines[2].contains(",pass,\"verify only"), lines[2].constData());
    QVERIFY(c.sink.shown.isEmpty());
}

void CalibrationDialogTest::stoppingWritesNothingAndRecordsWhatWasFound_data()
{
    QTest::addColumn<double>("noise");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");    // the record's, for scripts
    QTest::addColumn<QString>("words");  // the operator's, in the dialog
    const QString waiting = QStringLiteral("stopped by the operator while waiting for stable readings");
    const QString waitingWords = QStringLiteral("操作员在等待读数稳定时停止");
    // A noise far above the spread: the readings never settle.
    QTest::newRow("stop while settling") << 0.5 << "stop" << waiting << waitingWords;
    QTest::newRow("dialog closed while settling") << 0.5 << "close" << waiting << waitingWords;
    QTest::newRow("window closed while settling") << 0.5 << "window" << waiting << waitingWords;
    QTest::newRow("stop at the write question") << 0.01 << "decline" << "the operator declined the write"
                                                << QStringLiteral("操作员未同意写入");
}

void CalibrationDialogTest::stoppingWritesNothingAndRecordsWhatWasFound()
{
    QFETCH(double, noise);
    QFETCH(QString, how);
    QFETCH(QString, why);
    QFETCH(QString, words);
    Chamber c(noise);
    c.StartCycle();
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().txtReference_1->setText(QStringLiteral("50.00"));
    QVERIFY(c.StartRun());
    if (how == QLatin1String("decline"))
        QVERIFY(c.AwaitWriteQuestion());
    else
        QVERIFY(Spin([&] { return c.cal().plot->Readings() >= 5; }, 5000, 5));

    if (how == QLatin1String("window")) {
        // Nothing waits for the event loop: the record has the lines once the window is gone.
        c.window->close();
        QVERIFY(!c.dialog->Running());
    } else {
        if (how == QLatin1String("close"))
            c.dialog->close();
        else
            QTest::mouseClick(c.cal().cmdStop, Qt::LeftButton);
        QVERIFY(c.AwaitFinished(5000));
        QVERIFY(c.cal().cmdStart->isEnabled());
        QCOMPARE(c.cal().lblResult_0->toolTip(), words);
        QVERIFY2(c.cal().lblStatus->text().contains(words), qPrintable(c.cal().lblStatus->text()));
    }
    QCOMPARE(c.Offsets(), (std::array<std::uint16_t, 3>{0, 0, kPressureOffset}));
    const QList<QByteArray> lines = c.RecordLines();
    QCOMPARE(lines.size(), 3);
    for (const QByteArray& line : lines.mid(1)) {
        QVERIFY2(line.contains(",not adjusted," + why.toUtf8() + ","), line.constData());
        QVERIFY(line.contains(",A. Tester,"));
    }
    QVERIFY(c.sink.shown.isEmpty());
}

void CalibrationDialogTest::anotherPortPickedFailsTheRunWithoutAWrite()
{
    Chamber c;
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().spnInterval->setValue(0.05);
    QVERIFY(c.StartRun());
    QVERIFY(Spin([&] { return c.cal().plot->Readings() >= 3; }, 5000, 5));
    // COM2 has no sensor; back on COM1 the run still sends nothing.
    c.ui().Combo1->setCurrentIndex(1);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it itself.
    emit c.ui().Combo1->activated(1);
    // Four reading intervals of 0.05 s, enough for the run to come upon the changed port before
    // COM1 is picked again.
    QTest::qWait(200);
    c.ui().Combo1->setCurrentIndex(0);
    emit c.ui().Combo1->activated(0);
    QVERIFY(c.Port().PortOpen());
    // Taken once the sensor's port is open again and compared after the run has ended. Equal
    // counts show that the run did not pick up its reading where it left off.
    const auto requests = c.Port().Sensor().Counters().requests;
    QVERIFY(c.AwaitFinished(5000));
    QCOMPARE(c.Port().Sensor().Counters().requests, requests);
    QCOMPARE(c.writeQuestions, 0);
    QCOMPARE(c.Offsets(), (std::array<std::uint16_t, 3>{0, 0, kPressureOffset}));
    const QList<QByteArray> lines = c.RecordLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(",not adjusted,stopped answering: not sent: COM2 was picked after the calibration "
                               "began on COM1,"),
             lines[1].constData());
    QCOMPARE(c.cal().lblResult_0->text(), QStringLiteral("未调整"));
    QVERIFY(c.sink.shown.isEmpty());
}

void CalibrationDialogTest::recordFileIsChosenOnceAndRemembered()
{
    Chamber c;
    // A file that is not a calibration record is refused, and nothing starts.
    const QString other = c.dir.filePath(QStringLiteral("measurements.csv"));
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("time,temperature_C\n");
    }
    c.recordAnswer = other;
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().chkVerifyOnly->setChecked(true);
    QVERIFY(!c.StartRun());
    // Two messages are expected: first why the file was refused, then that the run has no record
    // file.
    QCOMPARE(c.sink.shown.size(), 2);
    QVERIFY(c.sink.Heads().first().startsWith(QStringLiteral("无法追加到校准记录文件")));
    QCOMPARE(c.sink.Heads().last(), texts::kNoRecordFile);
    QVERIFY(!c.dialog->Running());
    c.sink.shown.clear();

    // Chosen once: the next runs and the next start of the program ask no more.
    c.recordAnswer = c.dir.filePath(QStringLiteral("cal.csv"));
    QVERIFY(c.StartRun());
    QVERIFY(c.AwaitFinished());
    // The first run was allowed to ask. Emptying the list here makes the later check speak for the
    // second run alone.
    c.asked.clear();
    QVERIFY(c.StartRun());
    QVERIFY(c.AwaitFinished());
    QVERIFY(c.asked.isEmpty());
    QCOMPARE(c.RecordLines().size(), 3);  // the header, then one line a run
    QCOMPARE(c.cal().lblRecord->text(), QDir::toNativeSeparators(c.recordAnswer));

    // Stands for the next start of the program: a new window and dialog given the same folder,
    // which must come up with the path chosen in the first.
    MainWindow again(std::make_unique<FakeSerialPort>(), c.dir.path(), c.sink);
    again.ShowCalibration();
    QCOMPARE(again.Calibration()->RecordPath(), c.recordAnswer);
    again.Calibration()->close();
    QVERIFY(c.sink.shown.isEmpty());
}

void CalibrationDialogTest::fieldsAreCheckedBeforeAnythingIsSent()
{
    // Each row spoils one field and keeps the others valid, so the message can have one cause. 248
    // is one past 247, the highest Modbus station address, and "23,5" shows that a decimal comma
    // is refused, not read as 23.
    const struct {
        const char* name;
        const char* station;
        const char* reference;
        const char* tolerance;
        QString said;
    } cases[] = {
        {"no reference", "1", "", "0.10", texts::kNoReference},
        {"reference not a number", "1", "23,5", "0.10", texts::kReferenceFormat.arg("温度", "23,5")},
        {"tolerance zero", "1", "23", "0", texts::kToleranceFormat.arg("温度", "0")},
        {"station out of range", "248", "23", "0.10", texts::kCalStationFormat.arg("248")},
        {"station not whole", "1.5", "23", "0.10", texts::kCalStationFormat.arg("1.5")},
    };
    Chamber c;
    const auto requests = c.Port().Sensor().Counters().requests;
    for (const auto& k : cases) {
        c.ui().txtStationID->setText(k.station);
        c.cal().txtReference_0->setText(k.reference);
        c.cal().txtTolerance_0->setText(k.tolerance);
        c.sink.shown.clear();
        QVERIFY2(!c.StartRun(), k.name);
        // The whole list is compared, so a second message for the same mistake would fail as well.
        QCOMPARE(c.sink.Texts(), QStringList{k.said});
    }
    // The fields are checked before the record file is asked for, so the operator is not made to
    // choose a file for a run that cannot start.
    QVERIFY(c.asked.isEmpty());
    // Lets pending events and timers run first, so a request sent with a delay would still show in
    // the count.
    QTest::qWait(50);
    QCOMPARE(c.Port().Sensor().Counters().requests, requests);

    // A closed port: said at once, not after three unanswered reads.
    c.ui().txtStationID->setText(QStringLiteral("1"));
    // Station and tolerance are made valid again, and the reference is still 23 from the last row,
    // which leaves the closed port as the one reason to refuse.
    c.cal().txtTolerance_0->setText(QStringLiteral("0.10"));
    c.window->link().Port().SetPortOpen(false);
    c.sink.shown.clear();
    QVERIFY(!c.StartRun());
    QCOMPARE(c.sink.Texts(), QStringList{texts::kCalPortClosed});
}

void CalibrationDialogTest::reportCarriesTheCalibration()
{
    QTemporaryDir dir;
    CalibrationReport report;
    report.port = QStringLiteral("COM3 (/dev/ttyUSB0)");
    report.station = 4;
    report.rows = {0, 1, 2};
    report.who.port = "COM3 (/dev/ttyUSB0)";
    report.who.operatorName = "A. Tester";
    report.who.instrument = "PT100 ref, SN 42";
    report.who.tags = {{4, "A-0042 (line 3)"}};
    report.who.certificate = "L1234-2026-077";
    report.who.due = "2026-06-30";  // passed before the run: confirmed, and said so
    report.who.ambient = "22.8 °C, 41 %RH";
    report.who.runStart = "2026-12-19T16:01:00.500+01:00";
    report.referenceUncertainty = {0.06, 0, 0};
    report.recordPath = dir.filePath(QStringLiteral("cal.csv"));
    CalResult t;
    t.time = "2026-12-19T16:02:11.123+01:00";
    t.station = 4;
    t.row = 0;
    t.reference = 23.0;
    t.referenceSource = "typed";
    t.asFound = 23.504;
    t.foundWindow = CalWindow{16, 23.504, 0.0123, 0.021};
    t.foundTime = "2026-12-19T16:01:31+01:00";
    t.foundInTolerance = false;
    t.oldOffset = 0.0;
    t.plannedOffset = -0.5;
    t.newOffset = -0.5;
    t.write = kWriteWritten;
    t.asLeft = 23.003;
    t.leftWindow = CalWindow{16, 23.003, 0.0101, -0.012};
    t.leftTime = "2026-12-19T16:02:11+01:00";
    t.uncertainty = EstimateUncertainty(*t.leftWindow, 30, 0.06);
    t.errorAfter = 0.003;
    t.tolerance = 0.1;
    t.verdict = CalVerdict::Pass;
    CalResult h = t;
    h.row = 1;
    h.reference = 50.0;
    h.asFound = 48.012;
    h.foundWindow.reset();
    h.foundInTolerance.reset();
    h.leftWindow.reset();
    h.uncertainty.reset();
    h.oldOffset = 1.5;
    h.plannedOffset.reset();
    h.newOffset = 1.5;  // untouched
    h.write.clear();
    h.asLeft.reset();
    h.errorAfter.reset();
    h.tolerance = 0.5;
    h.verdict = CalVerdict::NotAdjusted;
    h.why = "stopped by the operator while waiting for stable readings";
    CalResult p = t;
    p.row = 2;
    p.reference = 101.3;
    p.asFound = 101.32;
    p.foundInTolerance = true;
    p.tolerance = 0.05;
    p.uncertainty = EstimateUncertainty(*p.leftWindow, 30, 0);
    report.results = {t, h, p};

    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    QString why;
    QVERIFY2(WriteCalibrationReport(pdf, report, &why), qPrintable(why));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.read(5) == "%PDF-");

    if (const QString shots = qEnvironmentVariable("ZT_SHOTS"); !shots.isEmpty()) {
        QFile::remove(QDir(shots).filePath(QStringLiteral("report-notes.pdf")));
        QFile::copy(pdf, QDir(shots).filePath(QStringLiteral("report-notes.pdf")));
    }
    const QString number = QString::fromStdString(CalReportNumber(report.who, 4));
    QVERIFY(number.startsWith(QStringLiteral("ZT-20261219-160100-")));
    const QString text = PdfText(pdf);
    for (const QString& wanted :
         {QStringLiteral("Calibration report"), QStringLiteral("报告编号 No. ") + number, QStringLiteral("第 1 页，共 1 页"),
          QStringLiteral("COM3 (/dev/ttyUSB0)"), QStringLiteral("站号 4"), QStringLiteral("A-0042 (line 3)"),
          // Each time to the second, the as-found's and the as-left's apart.
          QStringLiteral("2026-12-19T16:01:31+01:00"), QStringLiteral("2026-12-19T16:02:11+01:00"),
          QStringLiteral("PT100 ref, SN 42"), QStringLiteral("L1234-2026-077"),
          QStringLiteral("2026-06-30（已过期，经操作员确认）"), QStringLiteral("22.8 °C, 41 %RH"),
          QStringLiteral("斜率 ≤"), QStringLiteral("0.05 %RH/min"), QStringLiteral("23.504"), QStringLiteral("超差"),
          QStringLiteral("允差内"), QStringLiteral("0.00 → -0.50"), QStringLiteral("23.003"), QStringLiteral("+0.003"),
          QStringLiteral("± 0.10 °C"), QStringLiteral("合格"), QStringLiteral("1.50（未改）"), QStringLiteral("未调整"),
          QStringLiteral("大气压力 (kPa)"), QStringLiteral("判定规则"), QStringLiteral("不确定度评定"),
          QStringLiteral("未给出"), QStringLiteral("0.0300"), QStringLiteral("0.0123"), QStringLiteral("+0.021 °C/min"),
          QStringLiteral("操作员在等待读数稳定时停止"), QStringLiteral("A. Tester"), QStringLiteral("Signature"),
          QStringLiteral("有未合格项")})
        QVERIFY2(text.contains(wanted), qPrintable(wanted + QStringLiteral(" not in:\n") + text));
    QVERIFY2(!text.contains(QStringLiteral("stopped by")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral(".123")), "no time to the millisecond");

    // A report longer than a page: every page says which of how many it is.
    CalibrationReport longer = report;
    for (int i = 0; i < 12; ++i)
        longer.results.push_back(i % 2 ? t : h);
    const QString two = dir.filePath(QStringLiteral("long.pdf"));
    QVERIFY2(WriteCalibrationReport(two, longer, &why), qPrintable(why));
    const QString longText = PdfText(two);
    const int pages = int(longText.count(QLatin1Char('\f')));
    QVERIFY2(pages >= 2, qPrintable(longText));
    for (int page = 1; page <= pages; ++page)
        QVERIFY2(longText.contains(QStringLiteral("第 %1 页，共 %2 页").arg(page).arg(pages)), qPrintable(longText));

    // A place that cannot take the file says why.
    QVERIFY(!WriteCalibrationReport(dir.filePath(QStringLiteral("no/such/folder/r.pdf")), report, &why));
    QVERIFY(!why.isEmpty());
}

// A table too long for its page goes on on the next one; the part left behind keeps its
// outline down to the foot, as the part that goes on has it.
void CalibrationDialogTest::aTableCutByThePageFootIsFramedOnThePageItLeaves()
{
    QTemporaryDir dir;
    CalibrationReport report;
    report.station = 4;
    report.rows = {0};
    CalResult r;
    r.time = "2026-12-19T16:02:11+01:00";
    r.station = 4;
    r.row = 0;
    r.reference = 23.0;
    r.referenceSource = "typed";
    r.asFound = 23.1;
    r.tolerance = 0.1;
    r.verdict = CalVerdict::Pass;
    // Far more rows than the results table can hold on the first page, whatever stands above it.
    report.results.assign(60, r);
    const QString pdf = dir.filePath(QStringLiteral("long.pdf"));
    QString why;
    QVERIFY2(WriteCalibrationReport(pdf, report, &why), qPrintable(why));

    constexpr int kDpi = 100;
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                               QStringLiteral("1"), QStringLiteral("-r"), QString::number(kDpi),
                                               QStringLiteral("-gray"), pdf, dir.filePath(QStringLiteral("page"))});
    QVERIFY2(render.waitForFinished(20000) && render.exitCode() == 0, qPrintable(render.errorString()));
    const QStringList pages = QDir(dir.path()).entryList({QStringLiteral("page*.pgm")});
    QCOMPARE(pages.size(), 1);
    const QImage page(dir.filePath(pages.first()));
    QVERIFY(!page.isNull());
    auto px = [](double mm) { return int(std::lround(mm * kDpi / 25.4)); };
    // The outline's left edge stands on the left margin (18 mm); from below the fields at the
    // top down to just above the foot, all of it lies inside the cut table.
    int dark = 0;
    const int from = px(130);
    const int to = px(255);
    for (int y = from; y < to; ++y) {
        int least = 255;
        for (int x = px(18) - 2; x <= px(18) + 2; ++x)
            least = std::min(least, qGray(page.pixel(x, y)));
        dark += least < 128;
    }
    QVERIFY2(dark > (to - from) * 9 / 10, qPrintable(QStringLiteral("%1 of %2 rows dark").arg(dark).arg(to - from)));
}

void CalibrationDialogTest::aPassedDueDateIsRefusedUnlessConfirmed_data()
{
    QTest::addColumn<QString>("due");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QString>("told");
    QTest::newRow("none") << QString() << false << true << 0 << QString();
    QTest::newRow("today") << QString::fromStdString(CalToday()) << false << true << 0 << QString();
    QTest::newRow("passed, declined") << "2001-02-28" << false << false << 1 << QString();
    QTest::newRow("passed, confirmed") << "2001-02-28" << true << true << 1 << QString();
    QTest::newRow("not a date") << "2025-02-29" << true << false << 0 << texts::kDueFormat.arg("2025-02-29");
}

void CalibrationDialogTest::aPassedDueDateIsRefusedUnlessConfirmed()
{
    QFETCH(QString, due);
    QFETCH(bool, confirm);
    QFETCH(bool, starts);
    QFETCH(int, asked);
    QFETCH(QString, told);
    Chamber c(0.5);  // never settles: a run that starts is stopped at once
    c.sink.confirm = confirm;
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().txtDue->setText(due);
    const std::uint64_t requests = c.Port().Sensor().Counters().requests;
    QCOMPARE(c.StartRun(), starts);
    QCOMPARE(int(c.sink.asked.size()), asked);
    if (asked)
        QVERIFY2(c.sink.asked.first().text.startsWith(QStringLiteral("参考仪器的校准有效期已过（2001-02-28，今天是 ")),
                 qPrintable(c.sink.asked.first().text));
    QCOMPARE(c.sink.Texts(), told.isEmpty() ? QStringList{} : QStringList{told});
    if (!starts) {
        QTest::qWait(50);
        QCOMPARE(c.Port().Sensor().Counters().requests, requests);
        QCOMPARE(c.RecordLines().size(), 0);
        return;
    }
    c.dialog->Stop();
    QVERIFY(c.AwaitFinished(5000));
    const QList<QByteArray> lines = c.RecordLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains("," + due.toUtf8() + ","), lines[1].constData());
}

void CalibrationDialogTest::dialogStandsBesideTheWindow()
{
    // Both whole on a 1280x800 screen with the window and the dialog as they are built.
    Chamber c;
    const QSize window = c.window->frameGeometry().size();
    const QSize dialog = c.dialog->size();
    QVERIFY2(window.width() + dialog.width() <= 1280 && dialog.height() <= 800 - 30,
             qPrintable(QStringLiteral("%1x%2 beside %3x%4").arg(window.width()).arg(window.height())
                            .arg(dialog.width()).arg(dialog.height())));
    const QRect small(0, 0, 1280, 800), wide(0, 0, 1920, 1080), second(1920, 0, 1280, 800);
    const struct {
        const char* name;
        QRect screen;
        QPoint windowAt;
        QPoint movedTo;  // the window
    } cases[] = {
        {"centred on 1280x800: the window goes left", small, {281, 160}, {0, 160}},
        {"room on the right", wide, {100, 100}, {100, 100}},
        {"room on the left only", wide, {1900 - window.width(), 100}, {1900 - window.width(), 100}},
        {"on a second screen", second, {1920 + 281, 160}, {1920, 160}},
    };
    for (const auto& k : cases) {
        const Placement at = PlaceBeside(k.screen, QRect(k.windowAt, window), dialog);
        const QRect w(at.window, window), d(at.dialog, dialog);
        QVERIFY2(at.window == k.movedTo, k.name);
        QVERIFY2(k.screen.contains(w) && k.screen.contains(d), k.name);
        QVERIFY2(!w.intersects(d), k.name);
    }
    // The window, opened, places them so.
    c.dialog->close();
    c.window->ShowCalibration();
    QVERIFY(!c.window->frameGeometry().intersects(c.dialog->frameGeometry()) ||
            c.window->screen()->availableGeometry().width() < window.width() + dialog.width());
}

QTEST_MAIN(CalibrationDialogTest)
// A sensor that keeps at most ±1.00: humidity's +2.00 reads back as 1.00, fails, and is put
// back; temperature's -0.50 passes; "恢复校准前偏移" then puts temperature back too.
void CalibrationDialogTest::aFailedWriteIsPutBackAndRestoreUndoesTheRun()
{
    Chamber c(0.01, 0.3, {{1, WriteFault::KeepWithin1}});
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().txtReference_1->setText(QStringLiteral("50.00"));
    QVERIFY(!c.cal().cmdRestore->isEnabled());
    QVERIFY(c.StartRun());
    QVERIFY(c.AwaitWriteQuestion());
    QTest::mouseClick(c.cal().cmdWrite, Qt::LeftButton);
    QVERIFY(c.AwaitFinished());
    QCOMPARE(c.cal().lblResult_0->text(), QStringLiteral("合格"));
    QCOMPARE(c.cal().lblResult_1->text(), QStringLiteral("不合格"));
    QVERIFY2(c.cal().lblResult_1->toolTip().contains(QStringLiteral("后读回 1.00；已写回原偏移 0.00 并读回")),
             qPrintable(c.cal().lblResult_1->toolTip()));
    QCOMPARE(c.cal().lblNewOffset_1->text(), QStringLiteral("0.00"));  // what it holds, after the put-back
    QCOMPARE(Signed(c.Offsets()[1]), 0);
    QVERIFY(Signed(c.Offsets()[0]) != 0);
    const QList<QByteArray> all = c.AllRecordLines();
    QVERIFY2(all.size() == 1 + 6, all.join('\n').constData());  // writing, adjusted, pass; writing, restoring, fail
    QList<QByteArray> humidity;
    for (const QByteArray& line : all)
        if (line.contains(",humidity,"))
            humidity << line;
    QCOMPARE(humidity.size(), 3);
    QVERIFY2(humidity[0].contains(",writing,"), humidity[0].constData());
    QVERIFY2(humidity[1].contains(",restoring,"), humidity[1].constData());
    QVERIFY2(humidity[2].contains(",fail,") && humidity[2].contains(",readback_mismatch,restored,"),
             humidity[2].constData());

    QVERIFY(c.cal().cmdRestore->isEnabled());
    c.sink.confirm = false;
    QVERIFY(!c.dialog->RestoreOffsets());
    QVERIFY2(Signed(c.Offsets()[0]) != 0, "declined: nothing sent");
    c.sink.confirm = true;
    c.finishedBefore = c.finished;
    QTest::mouseClick(c.cal().cmdRestore, Qt::LeftButton);
    QVERIFY(c.AwaitFinished());
    QCOMPARE(c.Offsets(), (std::array<std::uint16_t, 3>{0, 0, kPressureOffset}));
    QVERIFY2(c.cal().lblStatus->text().startsWith(QStringLiteral("恢复完成：2 项已恢复并读回")),
             qPrintable(c.cal().lblStatus->text()));
    QVERIFY(!c.cal().cmdRestore->isEnabled());
    QCOMPARE(c.AllRecordLines().mid(all.size()).size(), 4);
    for (const QByteArray& line : c.AllRecordLines().mid(all.size()))
        QVERIFY2(line.contains(",restore of run "), line.constData());
    QVERIFY2(c.sink.shown.isEmpty(), qPrintable(c.sink.Texts().join('\n')));
}

void CalibrationDialogTest::aLargeCorrectionAsksASecondTime_data()
{
    QTest::addColumn<bool>("allow");
    QTest::newRow("allowed") << true;
    QTest::newRow("refused") << false;
}

// Humidity reads 48.00: a reference of 56 needs +8.00 %RH, beyond the 5.00 of the limit.
void CalibrationDialogTest::aLargeCorrectionAsksASecondTime()
{
    QFETCH(bool, allow);
    Chamber c;
    c.cal().txtReference_0->setText(QStringLiteral("23.00"));
    c.cal().txtReference_1->setText(QStringLiteral("56.00"));
    QVERIFY(c.StartRun());
    QVERIFY(c.AwaitWriteQuestion());
    c.sink.confirm = allow;
    QTest::mouseClick(c.cal().cmdWrite, Qt::LeftButton);
    QVERIFY(c.AwaitFinished());
    QCOMPARE(c.sink.asked.size(), 1);
    QCOMPARE(c.sink.asked[0].title, texts::kLargeTitle);
    QVERIFY2(c.sink.asked[0].text.contains(QStringLiteral("湿度：8.")), qPrintable(c.sink.asked[0].text));
    QCOMPARE(c.cal().lblResult_0->text(), QStringLiteral("合格"));
    QCOMPARE(c.cal().lblResult_1->text(), allow ? QStringLiteral("合格") : QStringLiteral("未调整"));
    if (!allow) {
        QVERIFY2(c.cal().lblResult_1->toolTip().contains(QStringLiteral("修正量将为 +8.")),
                 qPrintable(c.cal().lblResult_1->toolTip()));
        QCOMPARE(Signed(c.Offsets()[1]), 0);
    }
}

// An earlier run cut short on this station is said before anything is sent; a reference
// outside the measuring range starts nothing.
void CalibrationDialogTest::anUnfinishedEarlierRunIsToldAndARangeIsKept()
{
    Chamber c;
    c.cal().txtReference_1->setText(QStringLiteral("150"));
    const auto requests = c.Port().Sensor().Counters().requests;
    QVERIFY(!c.StartRun());
    QVERIFY2(c.sink.Heads().last().contains(QStringLiteral("超出测量范围 0～100 %RH")),
             qPrintable(c.sink.Texts().join('\n')));
    QCOMPARE(c.Port().Sensor().Counters().requests, requests);

    {
        CalResult cut;
        cut.time = "2027-01-02T10:00:00.000+01:00";
        cut.station = 1;
        cut.row = 1;
        cut.referenceSource = "typed";
        cut.oldOffset = 0.0;
        cut.plannedOffset = 2.0;
        cut.newOffset = 0.0;
        cut.verdict = CalVerdict::Writing;
        QFile f(c.recordAnswer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kCalibrationRecordHeader.data(), int(kCalibrationRecordHeader.size())) + "\n" +
                QByteArray::fromStdString(CalibrationRecordLine(cut, {"COM1", "", "", "R0", {}, "", "", "", ""})) + "\n");
    }
    c.sink.shown.clear();
    c.cal().txtReference_1->setText(QStringLiteral("50.00"));
    c.cal().chkVerifyOnly->setChecked(true);
    QVERIFY(c.StartRun());
    QVERIFY(Spin([&] { return !c.sink.shown.isEmpty(); }, 5000, 5));
    // Told with what the sensor holds, read before anything else.
    QVERIFY2(c.sink.shown[0].text.startsWith(QStringLiteral(
                 "校准记录显示此前有未完成的写入：\n站 1 湿度：运行 R0 停在“正在写入”（2027-01-02T10:00:00.000+01:00，"
                 "偏移 0.00 → 2.00），现有偏移 0.00 %RH\n")),
             qPrintable(c.sink.shown[0].text));
    QVERIFY(c.AwaitFinished());
    QCOMPARE(c.sink.shown.size(), 1);
    QVERIFY2(c.cal().lblResult_1->toolTip().contains(QStringLiteral("校准前读数取自运行 R0 停在")) &&
                 c.cal().lblResult_1->toolTip().contains(QStringLiteral("开始时偏移为 0.00")),
             qPrintable(c.cal().lblResult_1->toolTip()));
}

#include "calibration_dialog_test.moc"
