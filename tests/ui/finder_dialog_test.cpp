// The window's finder against the simulated sensor on a pseudo-terminal, which answers only at
// its own rate: found, used, stopped and closed as the operator does it.
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "context_menu.h"
#include "finder_dialog.h"
#include "quiet_platform.h"
#include "sim_window.h"
#include "ui_finder_dialog.h"

using namespace zt;

namespace {

// The window at `windowBaud` on the simulated sensors' pseudo-terminal, the finder open.
struct Bench : SimWindow {
    // Station numbers are moved into the simulator's options, and the window then starts at its
    // own rate, which may differ from the sensors'. A constructor cannot fail a test, so each test
    // checks `started` before going on.
    Bench(int simBaud, std::vector<std::uint8_t> stations, int windowBaud)
    {
        SimOptions options;
        options.baud = simBaud;
        options.stations = std::move(stations);
        StartOnSim(options, windowBaud);
    }
    // From the port group's right-click menu, as the operator finds it.
    void OpenFromTheMenu()
    {
        // A QCOMPARE that fails in the lambda returns from the lambda alone; the lines after this
        // call still run.
        WithContextMenu(ui().Frame5, QPoint(265, 30), [](QMenu* menu) {
            const QList<QAction*> actions = menu->actions();
            QCOMPARE(actions.size(), 1);
            QCOMPARE(actions.first()->text(), texts::kFindAction);
            actions.first()->trigger();
        });
        finder = window->Finder();
    }
    void Open()
    {
        window->FindAction()->trigger();
        finder = window->Finder();
    }
    // Valid only after one of the two open methods: `finder` is null until then.
    Ui::FinderDialog& f() { return finder->ui(); }
    // True only if the click really started a search and it ended within the timeout. Refused
    // input leaves Running() false right after the click, so it gives false without waiting.
    bool Search(const QString& stations, int timeoutMs = 15000)
    {
        f().txtFindStations->setText(stations);
        QTest::mouseClick(f().cmdFindStart, Qt::LeftButton);
        return finder->Running() && Spin([this] { return !finder->Running(); }, timeoutMs);
    }
    // Each row becomes "rate/station" plus a space, so two hits read "9600/2 9600/3 " and an empty
    // list gives an empty string.
    QString Rows() const
    {
        QString rows;
        for (int i = 0; i < finder->ui().lstFound->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = finder->ui().lstFound->topLevelItem(i);
            rows += item->text(0) + '/' + item->text(1) + ' ';
        }
        return rows;
    }
    FinderDialog* finder = nullptr;
};

}  // namespace

class FinderDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Made anew for each test and dropped in cleanup(), after the test's local Bench is gone, so
    // it outlives the window.
    void init() { quiet_ = std::make_unique<QuietPlatform>(); }
    void cleanup() { quiet_.reset(); }
    void findsTheSensorAndUsesItsRateAndStation();
    void aBusNeedsItsStations();
    void stoppedOrClosedTheRateGoesBack();

private:
    std::unique_ptr<QuietPlatform> quiet_;
};

void FinderDialogTest::findsTheSensorAndUsesItsRateAndStation()
{
    // The rates differ on purpose: the window cannot reach station 7 until the finder has found
    // 19200.
    Bench b(19200, {7}, 9600);
    QVERIFY(b.started);
    b.OpenFromTheMenu();
    QVERIFY(b.finder && b.finder->isVisible());
    QCOMPARE(b.window->FindAction()->shortcut(), QKeySequence(QKeySequence::Find));
    QCOMPARE(b.finder->RateBoxes().size(), 4);
    // At the window's rate the sensor is silent.
    QVERIFY(b.AwaitExchange([&] { b.window->comDoOnce_Click(); }));
    QVERIFY(b.window->link().LastReplyProblem().startsWith(QStringLiteral("no reply")));

    // With no stations given, the 7 in the row has to come from the sensor's own reply.
    QVERIFY(b.Search(QString()));
    QCOMPARE(b.Rows(), QStringLiteral("19200/7 "));
    QVERIFY2(b.f().lblFindState->text().startsWith(QStringLiteral("找到 1 个传感器")),
             qPrintable(b.f().lblFindState->text()));
    QCOMPARE(b.f().barFind->value(), b.f().barFind->maximum());
    // The search over, the port is back at its rate until the operator takes the one found.
    QCOMPARE(int(b.state().CommRate), 9600);
    QVERIFY(b.window->link().Port().PortOpen());
    QVERIFY(b.f().cmdFindUse->isEnabled());

    QTest::mouseClick(b.f().cmdFindUse, Qt::LeftButton);
    QVERIFY(!b.finder->isVisible());
    // Taking the sensor must change the rate and the station together; the exchange below succeeds
    // only with both.
    QCOMPARE(b.ui().Combo2->currentText(), QStringLiteral("19200"));
    QCOMPARE(b.ui().txtStationID->text(), QStringLiteral("7"));
    QCOMPARE(int(b.state().CommRate), 19200);
    QVERIFY(b.AwaitExchange([&] { b.window->comDoOnce_Click(); }));
    QCOMPARE(b.Values(), QStringLiteral("25.34 60.00 100.00"));
    // Saved only by 保存设置.
    QCOMPARE(b.CommSet(), QByteArray("1,9600\r\n"));
}

void FinderDialogTest::aBusNeedsItsStations()
{
    Bench b(9600, {1, 2, 3}, 9600);
    QVERIFY(b.started);
    b.Open();
    // Every sensor answers the address query at once.
    QVERIFY(b.Search(QString()));
    // The rate matches here, yet three replies at once name no single station, so no row may
    // appear.
    QCOMPARE(b.Rows(), QString());
    QVERIFY2(b.f().lblFindState->text().contains(QStringLiteral("9600 波特收到的字节不是一个传感器的应答")),
             qPrintable(b.f().lblFindState->text()));
    for (QCheckBox* box : b.finder->RateBoxes())
        box->setChecked(box->text() == QStringLiteral("9600") || box->text() == QStringLiteral("19200"));
    QVERIFY(b.Search(QStringLiteral("2-4")));
    // Station 1 is on the bus but outside 2-4, and 4 is asked but absent, which leaves 2 and 3.
    QCOMPARE(b.Rows(), QStringLiteral("9600/2 9600/3 "));
    // One step for each rate and station: 2 ticked rates x 3 stations = 6.
    QCOMPARE(b.f().barFind->maximum(), 6);

    // Station 0 makes the whole range invalid, so the click must be refused before any search
    // starts.
    b.f().txtFindStations->setText(QStringLiteral("0-3"));
    QTest::mouseClick(b.f().cmdFindStart, Qt::LeftButton);
    QVERIFY(!b.finder->Running());
    QVERIFY(b.f().lblFindState->text().startsWith(QStringLiteral("站号有误：0-3")));
}

void FinderDialogTest::stoppedOrClosedTheRateGoesBack()
{
    Bench b(19200, {7}, 9600);
    QVERIFY(b.started);
    // The stop button comes first, then Escape, on the same bench: the second pass also shows that
    // a stopped finder can search again.
    for (const bool close : {false, true}) {
        b.Open();
        // A range this long keeps the search going until the test interrupts it.
        b.f().txtFindStations->setText(QStringLiteral("1-247"));
        QTest::mouseClick(b.f().cmdFindStart, Qt::LeftButton);
        QVERIFY(b.finder->Running());
        QVERIFY(!b.f().cmdFindStart->isEnabled());
        QVERIFY(b.f().lblFindState->text().contains(QStringLiteral("至多还需")));
        // Wait for two steps, so that the interruption falls in the middle of the search.
        QVERIFY(Spin([&] { return b.f().barFind->value() >= 2; }));
        if (close)
            QTest::keyClick(b.finder, Qt::Key_Escape);
        else
            QTest::mouseClick(b.f().cmdFindStop, Qt::LeftButton);
        QVERIFY(Spin([&] { return !b.finder->Running(); }, 2000));
        QCOMPARE(b.finder->isVisible(), !close);
        if (!close)
            QVERIFY(b.f().lblFindState->text().startsWith(QStringLiteral("已停止")));
        // A bar short of its maximum shows that the search was cut off and did not just finish.
        QVERIFY(b.f().barFind->value() < b.f().barFind->maximum());
        QCOMPARE(int(b.state().CommRate), 9600);
        // The question on the line comes back, and nothing follows it.
        QVERIFY(Spin([&] { return !b.window->link().LineBusy(); }, 2000));
        const int exchanges = b.Exchanges();
        QTest::qWait(500);
        QCOMPARE(b.Exchanges(), exchanges);
    }
}

QTEST_MAIN(FinderDialogTest)
#include "finder_dialog_test.moc"
