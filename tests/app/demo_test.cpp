// The demo as the program wires it: it always comes up connected, saving in it never
// touches the real settings file, and a calibration in it settles, adjusts and passes.
#include <QtTest>
#include <cmath>

#include "calibration_dialog.h"
#include "demo.h"
#include "main_window.h"
#include "quiet_platform.h"
#include "recording_sink.h"
#include "settings_file.h"
#include "ui_calibration_dialog.h"
#include "ui_main_window.h"

using namespace zt;

namespace {

// The marker keeps a file that is not there apart from one that is there but empty.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// Qt Test runs the private slots as tests; the one ending in _data supplies the rows for the test
// of the same name, which runs once for each.
class DemoTest : public QObject {
    Q_OBJECT
private slots:
    void comesUpConnectedAndKeepsItsSettingsApart_data();
    void comesUpConnectedAndKeepsItsSettingsApart();
    void aCalibrationSettlesAdjustsAndPasses();
};

void DemoTest::comesUpConnectedAndKeepsItsSettingsApart_data()
{
    QTest::addColumn<QByteArray>("commSet");  // the real file; null: none
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("rate");  // the baud list's text after start-up
    QTest::newRow("no settings file") << QByteArray() << 1 << "9600";
    QTest::newRow("saved port 3 at 19200") << QByteArray("3,19200\r\n") << 3 << "19200";
    // Port and rate fall back separately: the port goes to 1 while the saved rate is kept.
    QTest::newRow("saved port outside the list") << QByteArray("20,9600\r\n") << 1 << "9600";
    // The other way round: port 16 is kept, and a rate that the list lacks shows as 19200, not as
    // the 9600 of a missing file.
    QTest::newRow("saved rate outside the list") << QByteArray("16,2400\r\n") << 16 << "19200";
    // Nothing usable in it, so the result is the same as with no file.
    QTest::newRow("garbled file") << QByteArray("port three") << 1 << "9600";
}

void DemoTest::comesUpConnectedAndKeepsItsSettingsApart()
{
    QFETCH(QByteArray, commSet);
    QFETCH(int, port);
    QFETCH(QString, rate);

    QTemporaryDir real;
    const QString realFile = SettingsFilePath(real.path());
    // The file is closed at the end of this block, which gets its bytes to disk before the demo's
    // settings are read from it.
    if (!commSet.isNull()) {
        QFile f(realFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(commSet);
    }

    // As the program wires it.
    Demo demo;
    QString error;
    QVERIFY2(demo.Start(ReadSettingsFile(real.path()), &error), qPrintable(error));
    QCOMPARE(demo.PortNumber(), port);
    QVERIFY(demo.SettingsDir() != real.path());
    RecordingSink sink;
    // Declared after the demo and the sink, so it is destroyed before them while both still exist.
    MainWindow window(demo.MakePort(), demo.SettingsDir(), sink, nullptr);
    window.FormLoad();

    QVERIFY2(window.link().Port().PortOpen(), qPrintable(window.link().Port().LastOpenError()));
    QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM%1").arg(port));
    QCOMPARE(window.ui().Combo2->currentText(), rate);
    window.comDoOnce_Click();
    // The answer arrives through the event loop, so the test waits for the display to leave its
    // initial "0".
    QTRY_VERIFY_WITH_TIMEOUT(window.txtValue(0)->text() != QLatin1String("0"), 10000);
    QCOMPARE(sink.Texts(), QStringList());

    // Saving in the demo works, into the demo's own file only.
    window.ui().Combo2->setCurrentIndex(3);
    // The rate chosen above is the 19200 expected in the saved file: with port 3 the content is
    // "3,19200" and a line end.
    window.cmdCom_Click();
    QCOMPARE(sink.Texts(), QStringList{QStringLiteral("串口设置保存成功")});
    QVERIFY(sink.asked.isEmpty());
    QCOMPARE(ReadFile(SettingsFilePath(demo.SettingsDir())), QStringLiteral("%1,19200\r\n").arg(port).toLatin1());
    // The real file must be byte for byte what the test wrote, or still absent; the count after it
    // catches any extra file, hidden ones included.
    QCOMPARE(ReadFile(realFile), commSet.isNull() ? QByteArray("<missing>") : commSet);
    QCOMPARE(QDir(real.path()).entryList(QDir::Files | QDir::Hidden).size(), commSet.isNull() ? 0 : 1);
}

// Runs a calibration on two of the three quantities, with references set off from the readings by
// known amounts, then checks the offsets, the remaining error and that the demo's readings move
// again.
void DemoTest::aCalibrationSettlesAdjustsAndPasses()
{
    // The demo's readings wander by about 2 °C a minute at their fastest, far beyond any
    // stability rule: it holds them still while the calibration runs.
    const QuietPlatform quiet;
    Demo demo;
    QString error;
    QVERIFY2(demo.Start(CommSettings{}, &error), qPrintable(error));
    RecordingSink sink;
    MainWindow window(demo.MakePort(), demo.SettingsDir(), sink, nullptr);
    window.FormLoad();
    QTemporaryDir dir;
    window.ShowCalibration();
    CalibrationDialog* dialog = window.Calibration();
    QVERIFY(dialog);
    const QString record = dir.filePath(QStringLiteral("cal.csv"));
    dialog->SetPathAsker([&](QWidget*, const QString&, const QString&, const QString&, bool) { return record; });

    // References a little off what the sensor reads, as a sensor's own error would be.
    window.comDoOnce_Click();
    QTRY_VERIFY_WITH_TIMEOUT(window.txtValue(0)->text() != QLatin1String("0"), 10000);
    // The first value may show before the exchange is over; waiting for an idle line means that
    // both readings are in and the calibration does not start into a busy line.
    QTRY_VERIFY_WITH_TIMEOUT(!window.link().LineBusy(), 3000);
    const double t = window.txtValue(0)->text().toDouble(), h = window.txtValue(1)->text().toDouble();
    // Temperature should be raised by 0.30 and humidity lowered by 1.20. Pressure gets no
    // reference, hence the two results expected below.
    dialog->ui().txtReference_0->setText(QString::number(t + 0.30, 'f', 2));
    dialog->ui().txtReference_1->setText(QString::number(h - 1.20, 'f', 2));
    dialog->ui().spnWindow->setValue(5);
    dialog->ui().spnInterval->setValue(0.5);
    dialog->ui().spnLimit->setValue(30);
    int asked = 0, finished = 0;
    connect(&dialog->Run(), &CalibrationRun::WriteAsked, this, [&] { ++asked; });
    connect(dialog, &CalibrationDialog::RunFinished, this, [&] { ++finished; });
    QVERIFY(dialog->Start());
    // Waits for either outcome, so that a run that ends early fails at once in the next line, with
    // its status text, and not after the full 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(asked == 1 || finished == 1, 30000);
    QVERIFY2(asked == 1, qPrintable(dialog->ui().lblStatus->text()));
    // Gives the consent that WriteAsked was waiting for; the run goes on from here to its end.
    dialog->Write();
    QTRY_VERIFY_WITH_TIMEOUT(finished == 1, 30000);
    QCOMPARE(dialog->Results().size(), std::size_t(2));
    for (const CalResult& r : dialog->Results()) {
        QVERIFY2(r.verdict == CalVerdict::Pass, r.why.c_str());
        // Both corrections, 0.30 and 1.20, are larger than 0.2 in size, so a run that passed
        // without adjusting would fail here.
        QVERIFY(r.newOffset && std::fabs(*r.newOffset) > 0.2);
        QVERIFY(r.errorAfter && std::fabs(*r.errorAfter) <= 0.01);
    }
    QCOMPARE(dialog->ui().lblResult_0->text(), QStringLiteral("合格"));
    QCOMPARE(dialog->ui().lblResult_1->text(), QStringLiteral("合格"));

    // Released afterwards: the readings wander on.
    auto read = [&] {
        window.comDoOnce_Click();
        // Qt's wait keeps the event loop running, without which the reply would not be handled.
        if (!QTest::qWaitFor([&] { return !window.link().LineBusy(); }, 3000))
            return QString();
        return window.txtValue(0)->text() + window.txtValue(1)->text() + window.txtValue(2)->text();
    };
    const QString before = read();
    // At the 2 °C a minute named above, three seconds are worth up to 0.1 °C, ten steps of the two
    // decimals shown.
    QTest::qWait(3000);
    QVERIFY(read() != before);
    // The whole run must get by without a single message box; if one came up, its text is in the
    // failure.
    QVERIFY2(sink.shown.isEmpty(), qPrintable(sink.Texts().join('\n')));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included at the end.
QTEST_MAIN(DemoTest)
#include "demo_test.moc"
