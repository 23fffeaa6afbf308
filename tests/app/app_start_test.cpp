// zt55w31 as a process (offscreen): option errors said once, and the one line
// on standard output that tells a newcomer without a saved port what to do.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Long enough that only a hang fails; the waits end as soon as the line is there.
constexpr int kHangMs = 20000;

// Runs the program as a child and gathers its two streams in out and err. Both wait functions read
// both streams, so text that arrives on the other one while they wait is kept for later checks. A
// test calls Stop before it compares whole output.
class Window {
public:
    explicit Window(const QStringList& arguments)
    {
        // The demo's scratch settings folder lands here even when the process is killed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), scratch.path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ZT_WINDOW_EXE), arguments);
    }
    // A failed QVERIFY or QCOMPARE returns from the test at once, so the child may still be
    // running here. It is killed and waited for before the members go.
    ~Window()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kHangMs);
        }
    }
    // Waits until standard error holds `text`; false if the program ended or hung first.
    bool WaitForError(const QString& text)
    {
        QElapsedTimer clock;
        clock.start();
        // The text collected so far is looked at before the process state, so a message read in
        // the last round counts even if the program has ended since.
        while (!err.contains(text)) {
            if (process.state() == QProcess::NotRunning || clock.elapsed() > kHangMs)
                return false;
            // waitForReadyRead watches the current read channel, which is standard output by
            // default. Text that comes on standard error alone is therefore picked up when the 100
            // ms are over, and the hang limit is checked equally often.
            process.waitForReadyRead(100);
            err += QString::fromUtf8(process.readAllStandardError());
            out += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }
    bool WaitForOutputLine()
    {
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(QLatin1Char('\n'))) {
            if (process.state() == QProcess::NotRunning || clock.elapsed() > kHangMs)
                return false;
            process.waitForReadyRead(100);
            out += QString::fromUtf8(process.readAllStandardOutput());
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return true;
    }
    // Ends the window and collects what it wrote before.
    void Stop()
    {
        // On a process that has already ended, kill does nothing and only the collecting is left.
        // The reads come after the wait, when the child can write no more.
        process.kill();
        process.waitForFinished(kHangMs);
        out += QString::fromUtf8(process.readAllStandardOutput());
        err += QString::fromUtf8(process.readAllStandardError());
    }

    // Declared before process, so it is destroyed after it: the folder that TMPDIR names is
    // removed only once the child is gone.
    QTemporaryDir scratch;
    QProcess process;
    QString out;
    QString err;
};

// Makes the folder inside dir and returns its path. A null commSet leaves it without comm.set,
// while one that is not null is written as it stands.
QString SettingsDir(const QTemporaryDir& dir, const QByteArray& commSet)
{
    const QString path = dir.filePath(QStringLiteral("settings"));
    QDir().mkpath(path);
    if (!commSet.isNull()) {
        QFile f(path + QStringLiteral("/comm.set"));
        if (f.open(QIODevice::WriteOnly))
            f.write(commSet);
    }
    return path;
}

}  // namespace

class AppStartTest : public QObject {
    Q_OBJECT
private slots:
    void optionErrorIsSaidOnce_data();
    void optionErrorIsSaidOnce();
    void newcomerWithoutSavedPortGetsOneHint_data();
    void newcomerWithoutSavedPortGetsOneHint();
    void noHintWhenAPortIsSavedOrInTheDemo_data();
    void noHintWhenAPortIsSavedOrInTheDemo();
};

void AppStartTest::optionErrorIsSaidOnce_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("why");
    QTest::newRow("port number too large") << "99=/dev/ttyS0"
                                           << "port number 99 is outside 1..16";
    QTest::newRow("not a number") << "x=/dev/ttyS0"
                                  << "\"x\" is not a port number";
    QTest::newRow("no device") << "3="
                               << "no device after '='";
    QTest::newRow("no equals sign") << "/dev/ttyS0"
                                    << "expected N=DEVICE, e.g. 3=/dev/ttyUSB0";
}

void AppStartTest::optionErrorIsSaidOnce()
{
    QFETCH(QString, value);
    QFETCH(QString, why);
    Window w({QStringLiteral("--port"), value});
    // The program must end by itself on a bad option. Stop then only collects the output, and the
    // exit code compared below is the program's own.
    QVERIFY(w.process.waitForFinished(kHangMs));
    w.Stop();
    QCOMPARE(w.process.exitCode(), 1);
    // The text ends in a newline, so its last field is empty and the fields from -3 on are the
    // last two lines: "a\nb\nc\n" gives "b\nc\n". Text before them is not compared.
    QCOMPARE(w.err.section(QLatin1Char('\n'), -3),
             QStringLiteral("zt55w31: --port %1: %2\nTry 'zt55w31 --help'.\n").arg(value, why));
    QCOMPARE(w.out, QString());
}

void AppStartTest::newcomerWithoutSavedPortGetsOneHint_data()
{
    QTest::addColumn<QByteArray>("commSet");  // null: no file
    QTest::newRow("no settings file") << QByteArray();
    QTest::newRow("empty settings file") << QByteArray("");
    // Port 20 lies outside the ports 1..16, so this file counts as having no saved port, although
    // its line is well formed.
    QTest::newRow("port outside the list") << QByteArray("20,9600\r\n");
}

void AppStartTest::newcomerWithoutSavedPortGetsOneHint()
{
    QFETCH(QByteArray, commSet);
    QTemporaryDir dir;
    Window w({QStringLiteral("--settings-dir"), SettingsDir(dir, commSet)});
    QVERIFY2(w.WaitForOutputLine(), qPrintable(w.err));
    w.Stop();
    // Counted after Stop, when everything the program wrote is in out, so a second hint line would
    // show here.
    QCOMPARE(w.out.count(QLatin1Char('\n')), 1);
    QVERIFY2(w.out.contains(QLatin1String("pick one in the port list")) && w.out.contains(QLatin1String("--demo")),
             qPrintable(w.out));
}

void AppStartTest::noHintWhenAPortIsSavedOrInTheDemo_data()
{
    QTest::addColumn<QByteArray>("commSet");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<QString>("marker");  // a line on standard error that comes after the hint would have
    // The test maps port 3 to a path that does not exist. With port 3 saved and no demo, opening
    // it fails, and that message is the marker.
    QTest::newRow("saved port") << QByteArray("3,9600\r\n") << false << "cannot open COM3";
    QTest::newRow("demo without a saved port") << QByteArray() << true << "simulated sensor as COM1";
    QTest::newRow("demo with a port outside the list") << QByteArray("20,9600\r\n") << true << "as COM1";
}

void AppStartTest::noHintWhenAPortIsSavedOrInTheDemo()
{
    QFETCH(QByteArray, commSet);
    QFETCH(bool, demo);
    QFETCH(QString, marker);
    QTemporaryDir dir;
    // Nothing creates the file "gone", so COM3 leads nowhere. The mapping is passed in the demo
    // rows too, where the marker names COM1 instead.
    QStringList arguments = {QStringLiteral("--settings-dir"), SettingsDir(dir, commSet), QStringLiteral("--port"),
                             QStringLiteral("3=") + dir.filePath(QStringLiteral("gone"))};
    if (demo)
        arguments << QStringLiteral("--demo");
    Window w(arguments);
    QVERIFY2(w.WaitForError(marker), qPrintable(w.err));
    w.Stop();
    QCOMPARE(w.out, QString());
}

QTEST_MAIN(AppStartTest)
#include "app_start_test.moc"
