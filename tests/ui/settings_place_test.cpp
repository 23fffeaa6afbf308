// Where comm.set is kept: --settings-dir when given, else beside the
// executable when that folder takes new files, else the per-user configuration
// folder. A save lands there and succeeds: an installed program's folder
// (Program Files, /usr/bin) would make every save fail.
#include <QDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "settings_file.h"
#include "window_fixture.h"

using namespace zt;

namespace {

// A folder the program cannot create files in, and its clean-up.
class ReadOnlyFolder {
public:
    ReadOnlyFolder()
    {
#ifdef Q_OS_UNIX
        if (geteuid() == 0) {
            // Root writes through permission bits; /proc takes no new files even from root.
            path = QStringLiteral("/proc");
            return;
        }
        path = scratch_.path();
        chmod(QFile::encodeName(path).constData(), 0555);
#else
        // No permission bits to take away: a folder below a plain file takes no files either.
        QFile plain(scratch_.filePath(QStringLiteral("plain")));
        plain.open(QIODevice::WriteOnly);
        path = scratch_.filePath(QStringLiteral("plain/bin"));
#endif
    }
    ~ReadOnlyFolder()
    {
#ifdef Q_OS_UNIX
        if (path == scratch_.path())
            chmod(QFile::encodeName(path).constData(), 0755);
#endif
    }
    QString path;

private:
    QTemporaryDir scratch_;
};

QStringList Entries(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System); }

}  // namespace

class SettingsPlaceTest : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void saveInTheUserFolderWhenBesideTheProgramIsReadOnly();
};

void SettingsPlaceTest::choice_data()
{
    QTest::addColumn<QString>("chosen");  // "", or "mine" for a --settings-dir
    QTest::addColumn<bool>("exeWritable");
    QTest::addColumn<QString>("expected");  // "chosen", "exe" or "user"
    QTest::newRow("writable executable folder") << "" << true << "exe";
    QTest::newRow("--settings-dir before a writable executable folder") << "mine" << true << "chosen";
    QTest::newRow("read-only executable folder") << "" << false << "user";
    QTest::newRow("--settings-dir before a read-only executable folder") << "mine" << false << "chosen";
    QTest::newRow("executable folder gone") << "" << false << "user";
}

void SettingsPlaceTest::choice()
{
    QFETCH(QString, chosen);
    QFETCH(bool, exeWritable);
    QFETCH(QString, expected);
    QTemporaryDir scratch;
    ReadOnlyFolder readOnly;
    const QString tag = QTest::currentDataTag();
    const QString exeDir = exeWritable                           ? scratch.filePath(QStringLiteral("bin"))
                           : tag.contains(QLatin1String("gone")) ? scratch.filePath(QStringLiteral("gone"))
                                                                 : readOnly.path;
    if (exeWritable)
        QVERIFY(QDir().mkpath(exeDir));
    const QString userDir = scratch.filePath(QStringLiteral("config/zt55w31"));
    const QString mine = scratch.filePath(QStringLiteral("mine"));

    const QString got = ChooseSettingsDir(chosen.isEmpty() ? QString() : mine, exeDir, userDir);
    const QString want = expected == QLatin1String("chosen") ? mine
                         : expected == QLatin1String("exe")  ? exeDir
                                                             : userDir;
    QCOMPARE(got, want);
    // Trying the folder leaves nothing behind.
    if (exeWritable)
        QCOMPARE(Entries(exeDir), QStringList());
}

void SettingsPlaceTest::saveInTheUserFolderWhenBesideTheProgramIsReadOnly()
{
    QTemporaryDir scratch;
    ReadOnlyFolder exe;
    const QString userDir = scratch.filePath(QStringLiteral("config/zt55w31"));
    const QString dir = ChooseSettingsDir(QString(), exe.path, userDir);
    QCOMPARE(dir, userDir);
    QVERIFY(QDir().mkpath(dir));  // as the program does at start

    RecordingSink sink;
    MainWindow window(std::make_unique<FakeSerialPort>(), dir, sink);
    window.FormLoad();
    window.ui().Combo1->setCurrentIndex(window.ui().Combo1->findText(QStringLiteral("COM2")));
    window.ui().Combo2->setCurrentIndex(window.ui().Combo2->findText(QStringLiteral("19200")));
    window.cmdCom_Click();
    QCOMPARE(sink.Texts(), QStringList{texts::kSaved});
    QCOMPARE(ReadSettingsFile(userDir).CommNum, 2);
    QCOMPARE(ReadSettingsFile(userDir).CommRate, 19200);
    QVERIFY(!QFile::exists(SettingsFilePath(exe.path)));

    // The next start finds it there again.
    RecordingSink again;
    MainWindow next(std::make_unique<FakeSerialPort>(), ChooseSettingsDir(QString(), exe.path, userDir), again);
    next.FormLoad();
    QCOMPARE(next.ui().Combo1->currentText(), QStringLiteral("COM2"));
}

QTEST_MAIN(SettingsPlaceTest)
#include "settings_place_test.moc"
