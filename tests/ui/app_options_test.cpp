// The program's --record and --trend options, on the real executable with
// its simulated sensor (--demo), offscreen.
#include <QtTest>

class AppOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void recordAndTrendAtStartUp();
    void optionsAreListedAndRecordNeedsAFile();
    void retriesTakeAWholeNumber_data();
    void retriesTakeAWholeNumber();
    void demoOptionsNeedTheDemo_data();
    void demoOptionsNeedTheDemo();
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
            return f.open(QIODevice::ReadOnly) && f.readAll() == "time,temperature_C,humidity_RH,pressure_kPa\n";
        },
        10000));
    QCOMPARE(app.state(), QProcess::Running);
    app.kill();
    app.waitForFinished();

    // Started again with the same command line, the program keeps what was recorded.
    const QByteArray recorded =
        "time,temperature_C,humidity_RH,pressure_kPa\n2026-12-14T06:02:14.157+08:00,1.00,2.00,3.00\n";
    {
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(recorded);
    }
    QProcess again;
    again.setProcessEnvironment(Offscreen());
    again.start(ZT_APP_EXE, {"--demo", "--settings-dir", dir.path(), "--record", csv});
    QVERIFY(again.waitForStarted());
    QTest::qWait(1500);
    QCOMPARE(again.state(), QProcess::Running);
    again.kill();
    again.waitForFinished();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith(recorded));

    // Any other file is refused before the window opens, as a bad option is.
    const QString notes = dir.filePath("notes.csv");
    {
        QFile n(notes);
        QVERIFY(n.open(QIODevice::WriteOnly));
        n.write("a night of someone else's data\n");
    }
    QProcess refused;
    refused.setProcessEnvironment(Offscreen());
    refused.start(ZT_APP_EXE, {"--demo", "--settings-dir", dir.path(), "--record", notes});
    QVERIFY(refused.waitForFinished(10000));
    QCOMPARE(refused.exitCode(), 1);
    QVERIFY(refused.readAllStandardError().contains("never overwritten"));
    QFile n(notes);
    QVERIFY(n.open(QIODevice::ReadOnly));
    QCOMPARE(n.readAll(), QByteArray("a night of someone else's data\n"));

    // A device never takes a recording: the text would go onto its line.
    QProcess device;
    device.setProcessEnvironment(Offscreen());
    device.start(ZT_APP_EXE, {"--demo", "--settings-dir", dir.path(), "--record", "/dev/null"});
    QVERIFY(device.waitForFinished(10000));
    QCOMPARE(device.exitCode(), 1);
    QVERIFY(device.readAllStandardError().contains("not a regular file"));

    // A file that cannot be opened for writing is said on standard error too, not only in the
    // box; the window runs on.
    const QString unwritable = dir.filePath("no-such-folder/run.csv");
    QProcess failing;
    failing.setProcessEnvironment(Offscreen());
    failing.start(ZT_APP_EXE, {"--demo", "--settings-dir", dir.path(), "--record", unwritable});
    QVERIFY(failing.waitForStarted());
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += failing.readAllStandardError();
            return err.contains("the window runs without recording");
        },
        10000));
    QVERIFY2(err.contains("--record " + unwritable.toUtf8()), err.constData());
    failing.terminate();
    QVERIFY(failing.waitForFinished(10000));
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
    QVERIFY(text.contains("--retries <N>"));

    QProcess bad;
    bad.setProcessEnvironment(Offscreen());
    bad.start(ZT_APP_EXE, {"--record"});
    QVERIFY(bad.waitForFinished());
    QCOMPARE(bad.exitCode(), 1);
    QVERIFY(bad.readAllStandardError().contains("record"));
}

// The simulated sensor's timing means nothing on a real port: silence there would let the
// operator think a slow sensor was being tried.
void AppOptionsTest::retriesTakeAWholeNumber_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("negative") << "-1";
    QTest::newRow("above 100") << "101";
    QTest::newRow("a word") << "two";
    QTest::newRow("a fraction") << "1.5";
}

// A count the link cannot take is refused before the window opens, naming the option and what it takes.
void AppOptionsTest::retriesTakeAWholeNumber()
{
    QFETCH(QString, value);
    QProcess app;
    app.setProcessEnvironment(Offscreen());
    app.start(ZT_APP_EXE, {"--demo", "--retries", value});
    QVERIFY(app.waitForFinished());
    QCOMPARE(app.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(app.readAllStandardError()).section('\n', 0, 0),
             QStringLiteral("zt55w31: --retries takes a whole number from 0 to 100, not '%1'").arg(value));
}

void AppOptionsTest::demoOptionsNeedTheDemo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("jitter") << QStringList{"--demo-jitter", "40"}
                            << QByteArray("zt55w31: --demo-jitter belongs to --demo\n");
    QTest::newRow("turnaround") << QStringList{"--demo-turnaround=20"}
                                << QByteArray("zt55w31: --demo-turnaround belongs to --demo\n");
    QTest::newRow("both") << QStringList{"--demo-jitter", "1", "--demo-turnaround", "2"}
                          << QByteArray("zt55w31: --demo-turnaround and --demo-jitter belong to --demo\n");
    QTest::newRow("with a bad value") << QStringList{"--demo-jitter", "x"}
                                      << QByteArray("zt55w31: --demo-jitter belongs to --demo\n");
}

void AppOptionsTest::demoOptionsNeedTheDemo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    QProcess app;
    app.setProcessEnvironment(Offscreen());
    app.start(ZT_APP_EXE, QStringList{"--settings-dir", dir.path()} + arguments);
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished();
        QFAIL("the window started");
    }
    QCOMPARE(app.exitCode(), 1);
    QCOMPARE(app.readAllStandardError(), said + "Try 'zt55w31 --help'.\n");
}

QTEST_MAIN(AppOptionsTest)
#include "app_options_test.moc"
