// Damaged settings files and places where the settings cannot be saved: start-up
// reads 0 for what it cannot read, save settings tells the operator it failed and
// the old file stays as it was.
#include <QDir>
#include <QtTest>

#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "settings_file.h"
#include "window_fixture.h"

using namespace zt;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Picks port list entry `port` and baud list entry `baud`, as the operator does before saving.
void Pick(MainWindow& window, const QString& port, const QString& baud)
{
    window.ui().Combo1->setCurrentIndex(window.ui().Combo1->findText(port));
    window.ui().Combo2->setCurrentIndex(window.ui().Combo2->findText(baud));
}

bool SaveFailed(const RecordingSink& sink)
{
    bool failed = false;
    for (const Shown& s : sink.shown) {
        if (s.text == texts::kSaved)
            return false;
        failed = failed || (s.text.startsWith(QStringLiteral("串口设置保存失败")) && s.title == texts::kSystemHint);
    }
    return failed;
}

// Files may not grow at all while this lives: the disk is, in effect, full.
// Binds root too, which ignores permission bits.
class NoRoomForFiles {
public:
    NoRoomForFiles()
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing us
        rlimit none = old_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoRoomForFiles()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

// Permission bits bind this thread while this lives, also when it runs as
// root: the overrides of the file permission checks are dropped from the
// effective set and given back at the end.
class PermissionBitsApply {
public:
    PermissionBitsApply()
    {
        if (geteuid() != 0) {
            applies_ = true;
            return;
        }
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
        applies_ = dropped_;
    }
    ~PermissionBitsApply()
    {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    bool Applies() const { return applies_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
    bool applies_ = false;
};

}  // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void startUpReadsWhatItCan_data();
    void startUpReadsWhatItCan();
    void failedSaveKeepsTheOldFile_data();
    void failedSaveKeepsTheOldFile();
    void readOnlyFolder_data();
    void readOnlyFolder();
};

void SettingsTest::startUpReadsWhatItCan_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");  // CommNum after start-up
    QTest::addColumn<int>("rate");  // CommRate after start-up (9600 when none could be read)
    QTest::addColumn<bool>("opened");

    QTest::newRow("garbage") << QByteArray("port three, fast\r\n") << 0 << 9600 << false;
    QTest::newRow("binary") << QByteArray("\x00\xff\x01,\x80\x7f\r\n\x00", 9) << 0 << 9600 << false;
    QTest::newRow("huge file of digits") << QByteArray(50 * 1024 * 1024, '7') << 0 << 9600 << false;
    QTest::newRow("port beyond the list") << QByteArray("99,19200\r\n") << 99 << 19200 << false;
    QTest::newRow("port beyond 16 bits") << QByteArray("70000,19200\r\n") << 0 << 19200 << false;
    QTest::newRow("rate beyond 16 bits") << QByteArray("2,99999\r\n") << 2 << 9600 << true;
    QTest::newRow("negative numbers") << QByteArray("-3,-9600\r\n") << -3 << -9600 << false;
    QTest::newRow("one number only") << QByteArray("3") << 3 << 9600 << true;
    QTest::newRow("empty") << QByteArray() << 0 << 9600 << false;
}

void SettingsTest::startUpReadsWhatItCan()
{
    QFETCH(QByteArray, content);
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(bool, opened);

    WindowFixture f(&content);
    f.window->FormLoad();
    QCOMPARE(f.state().CommNum, port);
    QCOMPARE(f.state().CommRate, rate);
    QCOMPARE(f.port->PortOpen(), opened);
    QVERIFY(f.sink.shown.isEmpty());

    // Saving over any of them writes a clean file.
    Pick(*f.window, QStringLiteral("COM1"), QStringLiteral("9600"));
    f.window->cmdCom_Click();
    QCOMPARE(f.sink.Texts(), QStringList{texts::kSaved});
    QCOMPARE(f.ReadCommSet(), QByteArray("1,9600\r\n"));
}

void SettingsTest::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("directory where the file should be") << QStringLiteral("dir-as-file");
    QTest::newRow("read-only directory") << QStringLiteral("read-only");
    QTest::newRow("disk full") << QStringLiteral("full");
    QTest::newRow("settings directory is a file") << QStringLiteral("file-as-dir");
}

void SettingsTest::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, place);
    const QByteArray old("3,4800\r\n");
    QTemporaryDir scratch;
    QString dir = scratch.path();
    const QString file = SettingsFilePath(dir);
    std::unique_ptr<NoRoomForFiles> full;

    if (place == QLatin1String("dir-as-file")) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("comm.set")));
    } else if (place == QLatin1String("read-only")) {
        if (geteuid() == 0) {
            // Root writes through permission bits; /proc is read-only even for root.
            qInfo("running as root: /proc stands in for a read-only directory");
            dir = QStringLiteral("/proc");
        } else {
            WriteAll(file, old);
            // A writable file in a read-only folder is written in place; this one is read-only too.
            QCOMPARE(chmod(QFile::encodeName(file).constData(), 0444), 0);
            QCOMPARE(chmod(QFile::encodeName(dir).constData(), 0555), 0);
        }
    } else if (place == QLatin1String("full")) {
        WriteAll(file, old);
    } else {
        dir = scratch.filePath(QStringLiteral("plain-file"));
        WriteAll(dir, old);
    }

    RecordingSink sink;
    MainWindow window(std::make_unique<FakeSerialPort>(), dir, sink);
    window.FormLoad();
    QVERIFY(sink.shown.isEmpty());
    Pick(window, QStringLiteral("COM2"), QStringLiteral("19200"));
    {
        if (place == QLatin1String("full"))
            full = std::make_unique<NoRoomForFiles>();
        window.cmdCom_Click();
        full.reset();
    }
    chmod(QFile::encodeName(scratch.path()).constData(), 0755);

    // A full disk must not pass for a save: the buffered bytes are checked before the rename.
    QVERIFY2(SaveFailed(sink), qPrintable(sink.Texts().join(" | ")));
    // The port was opened all the same: only the file could not be written.
    QVERIFY(window.link().Port().PortOpen());
    if (place == QLatin1String("dir-as-file"))
        QVERIFY(QFileInfo(file).isDir());
    else if (place == QLatin1String("file-as-dir"))
        QCOMPARE(ReadAll(dir), old);
    else if (dir == scratch.path()) {
        QCOMPARE(ReadAll(file), old);
    }
    // No half-written copies are left behind.
    if (dir == scratch.path() && place != QLatin1String("dir-as-file"))
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("comm.set")});
}

void SettingsTest::readOnlyFolder_data()
{
    QTest::addColumn<int>("fileMode");  // 0: no file
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QByteArray>("after");  // the file's content after the save; empty: not checked
    QTest::newRow("writable file") << 0644 << false << QByteArray("2,19200\r\n");
    QTest::newRow("read-only file") << 0444 << false << QByteArray("3,4800\r\n");
    QTest::newRow("no file") << 0 << false << QByteArray("<unreadable>");
    QTest::newRow("writable file, disk full") << 0644 << true << QByteArray();
}

void SettingsTest::readOnlyFolder()
{
    QFETCH(int, fileMode);
    QFETCH(bool, diskFull);
    QFETCH(QByteArray, after);
    QTemporaryDir scratch;
    const QString dir = scratch.path();
    const QString file = SettingsFilePath(dir);
    if (fileMode) {
        WriteAll(file, "3,4800\r\n");
        QCOMPARE(chmod(QFile::encodeName(file).constData(), mode_t(fileMode)), 0);
    }

    RecordingSink sink;
    MainWindow window(std::make_unique<FakeSerialPort>(), dir, sink);
    window.FormLoad();
    Pick(window, QStringLiteral("COM2"), QStringLiteral("19200"));
    QCOMPARE(chmod(QFile::encodeName(dir).constData(), 0555), 0);
    {
        PermissionBitsApply bits;
        QVERIFY2(bits.Applies(), "cannot make the permission bits apply to this process");
        std::unique_ptr<NoRoomForFiles> full;
        if (diskFull)
            full = std::make_unique<NoRoomForFiles>();
        window.cmdCom_Click();
    }
    chmod(QFile::encodeName(dir).constData(), 0755);

    const bool saved = fileMode & 0200 && !diskFull;
    if (saved)
        QCOMPARE(sink.Texts(), QStringList{texts::kSaved});
    else
        QVERIFY2(SaveFailed(sink), qPrintable(sink.Texts().join(" | ")));
    if (!after.isEmpty())
        QCOMPARE(ReadAll(file), after);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
             fileMode ? QStringList{QStringLiteral("comm.set")} : QStringList());
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
