// The program's --record and --trend options, on the real executable with
// its simulated sensor (--demo), offscreen.
#include <QtTest>

class AppOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void recordAndTrendAtStartUp();
    void optionsAreListedAndRecordNeedsAFile();
};

namespace {
QProcessEnvironment Offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
}  // namespace

void AppOptionsTest::recordAndTrendAtStartUp()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath("start.csv");
    QProcess app;
    app.setProcessEnvironment(Offscreen());
    app.start(ZT_APP_EXE, {"--demo", "--settings-dir", dir.path(), "--record", csv, "--trend"});
    QVERIFY(app.waitForStarted());
    // Recording begins with the header as soon as the window is up.
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile f(csv);
            return f.open(QIODevice::ReadOnly) && f.readAll() == "time,temperature_C,humidity_RH,pressure_hPa\n";
        },
        10000));
    QCOMPARE(app.state(), QProcess::Running);
    app.kill();
    app.waitForFinished();
}

void AppOptionsTest::optionsAreListedAndRecordNeedsAFile()
{
    QProcess help;
    help.setProcessEnvironment(Offscreen());
    help.start(ZT_APP_EXE, {"--help"});
    QVERIFY(help.waitForFinished());
    const QByteArray text = help.readAllStandardOutput();
    QVERIFY(text.contains("--record <FILE>"));
    QVERIFY(text.contains("--trend"));

    QProcess bad;
    bad.setProcessEnvironment(Offscreen());
    bad.start(ZT_APP_EXE, {"--record"});
    QVERIFY(bad.waitForFinished());
    QCOMPARE(bad.exitCode(), 1);
    QVERIFY(bad.readAllStandardError().contains("record"));
}

QTEST_MAIN(AppOptionsTest)
#include "app_options_test.moc"
