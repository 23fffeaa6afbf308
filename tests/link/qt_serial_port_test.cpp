// QtSerialPort against real pseudo-terminals: the test plays the far end on the master side.

#include "port_map.h"
#include "pty_pair.h"
#include "qt_serial_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace zt;

namespace {

// Long enough for a pty to pass bytes many times over; used only to show that nothing
// happens, never to wait for something that should.
constexpr int kQuietMs = 200;

#define OPEN_PTY(pty)                                         \
    PtyPair pty;                                              \
    do {                                                      \
        QString why_;                                         \
        if (!pty.Open(&why_))                                 \
            QSKIP(qPrintable("no pseudo-terminal: " + why_)); \
    } while (false)

// Every event the adapter raises, with what a handler read in it.
struct EventLog {
    explicit EventLog(QtSerialPort* port, bool readInHandler = true)
    {
        QObject::connect(port, &SerialPort::OnComm, port, [this, port, readInHandler] {
            codes << port->CommEvent();
            if (readInHandler && port->CommEvent() == kEvReceive)
                reads << port->Input();
        });
    }
    // Runs the event loop until `count` events came (at most 5 s, a hang guard).
    bool WaitFor(int count)
    {
        QDeadlineTimer deadline(5000);
        while (codes.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return codes.size() >= count;
    }
    QList<int> codes;
    QList<QByteArray> reads;
};

// The adapter's bytes as they reach the far end; the event loop runs meanwhile, since the
// adapter sends from it.
QByteArray ReadFromMaster(PtyPair& pty, int count)
{
    QByteArray got;
    QDeadlineTimer deadline(5000);
    while (got.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got += pty.Read(count - int(got.size()), 10);
    }
    return got;
}

// What the code writes to stderr while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    QString Text()
    {
        Restore();
        file_.seek(0);
        return QString::fromLocal8Bit(file_.readAll());
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

const QByteArray kReply = QByteArray::fromHex("010306 09E6 1770 2710 3669");

// Bytes the tty driver holds, not yet taken by the code under test.
int HeldByDriver(const PtyPair& pty)
{
    int n = -1;
    ::ioctl(pty.SlaveFd(), FIONREAD, &n);
    return n;
}

// The VMIN the slave side of the pty is set to, as its master reports it.
int DriverVmin(const PtyPair& pty)
{
    termios tio{};
    ::tcgetattr(pty.MasterFd(), &tio);
    return tio.c_cc[VMIN];
}

// Runs the event loop for ms milliseconds.
void RunLoop(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

class QtSerialPortTest : public QObject {
    Q_OBJECT

private:
    // An adapter opened on port 1, pinned to the pty.
    std::unique_ptr<QtSerialPort> OpenOn(const PtyPair& pty, PortMap& map)
    {
        map.Pin(1, pty.SlavePath());
        auto port = std::make_unique<QtSerialPort>(map);
        port->SetCommPort(1);
        port->SetSettings(QStringLiteral("9600,N,8,1"));
        port->SetPortOpen(true);
        return port;
    }

private slots:
    void thresholdReachedRaisesOneEventAndOneReadTakesAll()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->ClearInput();
        port->SetRThreshold(7);

        QVERIFY(pty.Write(kReply));
        QVERIFY(log.WaitFor(1));
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes, QList<int>{kEvReceive});
        QCOMPARE(log.reads, QList<QByteArray>{kReply});
        QCOMPARE(port->CommEvent(), int(kEvReceive));
    }

    void fewerBytesThanThresholdRaiseNothing()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(7);

        QVERIFY(pty.Write(kReply.left(6)));
        QTest::qWait(kQuietMs);
        QVERIFY(log.codes.isEmpty());

        // The six bytes still count: the seventh completes the threshold.
        QVERIFY(pty.Write(kReply.mid(6, 1)));
        QVERIFY(log.WaitFor(1));
        QCOMPARE(log.reads, QList<QByteArray>{kReply.left(7)});
    }

    void thresholdOneTakesAStrayByte()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(1);
        port->SetInputMode(1);

        QVERIFY(pty.Write(QByteArray(1, '\x5A')));
        QVERIFY(log.WaitFor(1));
        QCOMPARE(log.codes, QList<int>{kEvReceive});
        QCOMPARE(log.reads, QList<QByteArray>{QByteArray(1, '\x5A')});
    }

    void thresholdZeroRaisesNoEvent()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(0);

        QVERIFY(pty.Write(kReply));
        QTest::qWait(kQuietMs);
        QVERIFY(log.codes.isEmpty());
        QCOMPARE(port->Input(), kReply);
        QCOMPARE(port->Input(), QByteArray());
    }

    // After an event the next one needs new bytes and a waiting count at the threshold again.
    void nextEventNeedsNewBytes()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get(), /*readInHandler=*/false);
        port->SetRThreshold(3);

        QVERIFY(pty.Write("abc"));
        QVERIFY(log.WaitFor(1));
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes.size(), 1);  // nothing new came: no second event

        QVERIFY(pty.Write("d"));  // four waiting, still >= 3
        QVERIFY(log.WaitFor(2));
        QCOMPARE(port->Input(), QByteArray("abcd"));

        QVERIFY(pty.Write("ef"));  // the count starts again from 0
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes.size(), 2);
        QVERIFY(pty.Write("g"));
        QVERIFY(log.WaitFor(3));
        QCOMPARE(port->Input(), QByteArray("efg"));
        QCOMPARE(log.codes, (QList<int>{kEvReceive, kEvReceive, kEvReceive}));
    }

    void clearInputDropsStaleBytes_data()
    {
        QTest::addColumn<bool>("readByQt");
        QTest::newRow("held by the driver") << false;
        QTest::newRow("already in QSerialPort's buffer") << true;
    }

    void clearInputDropsStaleBytes()
    {
        QFETCH(bool, readByQt);
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get(), /*readInHandler=*/false);

        const QByteArray stale = QByteArray::fromHex("DEADBEEF");
        if (readByQt) {
            port->SetRThreshold(1);
            QVERIFY(pty.Write(stale));
            QVERIFY(log.WaitFor(1));  // QSerialPort has taken them off the driver
        } else {
            QVERIFY(pty.Write(stale));  // no event loop: they wait in the driver
        }
        const int before = int(log.codes.size());

        port->ClearInput();
        port->SetRThreshold(3);
        QVERIFY(pty.Write("\x01\x02\x03"));
        QVERIFY(log.WaitFor(before + 1));
        QCOMPARE(port->Input(), QByteArray("\x01\x02\x03"));
    }

    // On Linux the driver holds a reply until the threshold can be reached, so the loop wakes
    // once per reply: VMIN follows the threshold less what is already taken in.
    void driverWaitsForTheThreshold_data()
    {
        QTest::addColumn<QList<int>>("thresholds");
        QTest::addColumn<int>("vmin");
        QTest::newRow("reply length") << QList<int>{11} << 11;
        QTest::newRow("offset write") << QList<int>{6} << 6;
        QTest::newRow("one byte: every byte wakes, VMIN 0") << QList<int>{11, 1} << 0;
        QTest::newRow("threshold 0 keeps what was set") << QList<int>{11, 0} << 11;
        QTest::newRow("beyond one byte of VMIN") << QList<int>{300} << 255;
    }

    void driverWaitsForTheThreshold()
    {
        QFETCH(QList<int>, thresholds);
        QFETCH(int, vmin);
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        for (int n : thresholds)
            port->SetRThreshold(n);
        QCOMPARE(DriverVmin(pty), vmin);
        // Closing gives the line back as it was.
        port->SetPortOpen(false);
        QCOMPARE(DriverVmin(pty), 1);
    }

    void replyArrivingByteByByteIsTakenOnce()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->ClearInput();
        port->SetRThreshold(11);

        for (int i = 0; i < 10; ++i) {
            QVERIFY(pty.Write(kReply.mid(i, 1)));
            RunLoop(2);
        }
        // Ten bytes short of nothing: still in the driver, nobody woke to take them.
        QCOMPARE(HeldByDriver(pty), 10);
        QVERIFY(log.codes.isEmpty());
        QVERIFY(pty.Write(kReply.mid(10)));
        QVERIFY(log.WaitFor(1));
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes, QList<int>{kEvReceive});
        QCOMPARE(log.reads, QList<QByteArray>{kReply});
        QCOMPARE(HeldByDriver(pty), 0);
    }

    // A short reply (an exception is 5 bytes) never reaches the threshold: it waits, is
    // there for a read, and a clear drops it from the driver too.
    void shortReplyWaitsInTheDriverUntilReadOrCleared()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get(), /*readInHandler=*/false);
        port->SetRThreshold(11);

        const QByteArray exception = QByteArray::fromHex("0183 04 4133");
        QVERIFY(pty.Write(exception));
        RunLoop(kQuietMs);
        QVERIFY(log.codes.isEmpty());
        QCOMPARE(port->Input(), exception);

        QVERIFY(pty.Write(exception));
        RunLoop(50);
        QCOMPARE(HeldByDriver(pty), 5);
        port->ClearInput();
        QCOMPARE(HeldByDriver(pty), 0);
        QVERIFY(pty.Write(kReply));
        QVERIFY(log.WaitFor(1));
        QCOMPARE(port->Input(), kReply);
    }

    void loweredThresholdTakesWhatTheDriverHolds()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(11);
        QVERIFY(pty.Write(kReply.left(7)));
        RunLoop(50);
        QVERIFY(log.codes.isEmpty());

        port->SetRThreshold(7);
        QVERIFY(log.WaitFor(1));
        QCOMPARE(log.reads, QList<QByteArray>{kReply.left(7)});
    }

    // The loop saw the port readable, then a clear took the bytes before QSerialPort read them:
    // its empty read must not count as a lost device.
    void clearBetweenPollAndReadKeepsThePortOpen()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(11);
        QVERIFY(pty.Write(kReply));
        // Without the event loop, so that the bytes stay in the driver.
        for (int i = 0; i < 2000 && HeldByDriver(pty) < kReply.size(); ++i)
            ::usleep(1000);
        QCOMPARE(HeldByDriver(pty), int(kReply.size()));
        // Posted events are dispatched in the same turn as the readiness, before it.
        QMetaObject::invokeMethod(
            port.get(), [&] { port->ClearInput(); }, Qt::QueuedConnection);
        RunLoop(kQuietMs);
        QVERIFY(port->PortOpen());
        QVERIFY(log.codes.isEmpty());

        QVERIFY(pty.Write(kReply));
        QVERIFY(log.WaitFor(1));
        QCOMPARE(log.codes, QList<int>{kEvReceive});
        QCOMPARE(log.reads, QList<QByteArray>{kReply});
    }

    void hangUpWithBytesBelowTheThresholdIsOneLostDevice()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(11);
        QVERIFY(pty.Write(kReply.left(4)));
        RunLoop(50);

        pty.CloseMaster();
        QVERIFY(log.WaitFor(1));
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes, QList<int>{kEvDeviceLost});
        QVERIFY(!port->PortOpen());
    }

    void writesArriveInOrder()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        const QList<QByteArray> frames = {QByteArray::fromHex("010300000003 05CB"),
                                          QByteArray::fromHex("FA2502000001 99FE"),
                                          QByteArray::fromHex("01060A070064 0000")};
        QByteArray all;
        for (const QByteArray& frame : frames) {
            port->Output(frame);
            all += frame;
        }
        QCOMPARE(ReadFromMaster(pty, int(all.size())), all);
    }

    void lineIsSetAsAsked_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("speed");
        QTest::newRow("4800") << "4800,N,8,1" << int(B4800);
        QTest::newRow("9600") << "9600,N,8,1" << int(B9600);
        QTest::newRow("19200") << "19200,N,8,1" << int(B19200);
    }

    void lineIsSetAsAsked()
    {
        QFETCH(QString, settings);
        QFETCH(int, speed);
        OPEN_PTY(pty);
        PortMap map;
        map.Pin(1, pty.SlavePath());
        QtSerialPort port(map);
        port.SetCommPort(1);
        port.SetSettings(settings);
        port.SetPortOpen(true);
        QVERIFY2(port.PortOpen(), qPrintable(port.LastOpenError()));

        // The master of a pty reports the slave's line settings.
        termios tio{};
        QCOMPARE(::tcgetattr(pty.MasterFd(), &tio), 0);
        QCOMPARE(int(::cfgetospeed(&tio)), speed);
        QCOMPARE(int(tio.c_cflag & CSIZE), int(CS8));
        QCOMPARE(int(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS)), 0);
        QCOMPARE(int(tio.c_iflag & (IXON | IXOFF)), 0);
    }

    void settingsOfAnotherShapeKeepTheLastGoodRate_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("rate");
        QTest::newRow("14400,N,8,1") << "14400,N,8,1" << 14400;
        QTest::newRow("19200,n,8,1") << "19200,n,8,1" << 19200;
        QTest::newRow("even parity") << "9600,E,8,1" << 4800;
        QTest::newRow("7 data bits") << "9600,N,7,1" << 4800;
        QTest::newRow("rate only") << "9600" << 4800;
        QTest::newRow("rate 0") << "0,N,8,1" << 4800;
        QTest::newRow("negative") << "-9600,N,8,1" << 4800;
        QTest::newRow("not a number") << "fast,N,8,1" << 4800;
        QTest::newRow("empty") << "" << 4800;
    }

    void settingsOfAnotherShapeKeepTheLastGoodRate()
    {
        QFETCH(QString, settings);
        QFETCH(int, rate);
        QtSerialPort port([](int) { return QString(); });
        QCOMPARE(port.BaudRate(), 9600);
        port.SetSettings(QStringLiteral("4800,N,8,1"));
        port.SetSettings(settings);
        QCOMPARE(port.BaudRate(), rate);
    }

    void commPortKeepsNumbersOutsideTheList()
    {
        QtSerialPort port([](int) { return QString(); });
        QCOMPARE(port.CommPort(), std::int16_t(1));
        for (int n : {3, 0, 17, -1})
            port.SetCommPort(std::int16_t(n));
        QCOMPARE(port.CommPort(), std::int16_t(3));
        port.SetCommPort(16);
        QCOMPARE(port.CommPort(), std::int16_t(16));
    }

    void closedPortReadsClosedAndTakesEveryCall()
    {
        OPEN_PTY(pty);
        PortMap map;
        map.Pin(1, pty.SlavePath());
        QtSerialPort port(map);
        EventLog log(&port);
        QVERIFY(!port.PortOpen());
        port.ClearInput();
        port.ClearOutput();
        port.SetInputLen(0);
        port.SetRThreshold(1);
        port.SetSThreshold(0);
        port.Output(QByteArray::fromHex("0103"));
        QCOMPARE(port.Input(), QByteArray());
        QCOMPARE(pty.Read(16, kQuietMs), QByteArray());  // nothing went out
        QVERIFY(log.codes.isEmpty());

        port.SetPortOpen(true);
        QVERIFY2(port.PortOpen(), qPrintable(port.LastOpenError()));
        QCOMPARE(port.LastOpenError(), QString());
        port.SetPortOpen(false);
        QVERIFY(!port.PortOpen());
        QTest::qWait(kQuietMs);
        QVERIFY(log.codes.isEmpty());
    }

    void openingAMissingDeviceFails_data()
    {
        QTest::addColumn<bool>("mapped");
        QTest::newRow("missing path") << true;
        QTest::newRow("no device for the number") << false;
    }

    void openingAMissingDeviceFails()
    {
        QFETCH(bool, mapped);
        // A path of this run only: QSerialPort takes a lock file named after the path even
        // when the device is missing, and other test runs may be looking for theirs.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString device = mapped ? dir.filePath(QStringLiteral("ttyMissing0")) : QString();
        const QString where = mapped ? QStringLiteral("COM2 (%1)").arg(device) : QStringLiteral("COM2");
        QtSerialPort port([device](int n) { return n == 2 ? device : QString(); });
        EventLog log(&port);
        port.SetCommPort(2);
        StderrCapture err;
        port.SetPortOpen(true);
        const QString printed = err.Text();
        QVERIFY(!port.PortOpen());
        QVERIFY2(port.LastOpenError().startsWith(QLatin1String("no such device")), qPrintable(port.LastOpenError()));
        QCOMPARE(printed, QStringLiteral("zt55w31: cannot open %1: %2\n").arg(where, port.LastOpenError()));
        QTest::qWait(kQuietMs);
        QVERIFY(log.codes.isEmpty());  // a failed open is no event
    }

    void secondAdapterOnTheSamePtyIsBusy()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto first = OpenOn(pty, map);
        QVERIFY2(first->PortOpen(), qPrintable(first->LastOpenError()));

        QtSerialPort second(map);
        EventLog log(&second);
        second.SetCommPort(1);
        StderrCapture err;
        second.SetPortOpen(true);
        const QString printed = err.Text();
        QVERIFY(!second.PortOpen());
        QVERIFY2(second.LastOpenError().startsWith(QLatin1String("busy")), qPrintable(second.LastOpenError()));
        QCOMPARE(printed.count(QLatin1Char('\n')), 1);

        // Freed by the first, the device opens for the second, and the old reason is gone.
        first->SetPortOpen(false);
        second.SetPortOpen(true);
        QVERIFY2(second.PortOpen(), qPrintable(second.LastOpenError()));
        QCOMPARE(second.LastOpenError(), QString());
        QTest::qWait(kQuietMs);
        QVERIFY(log.codes.isEmpty());
    }

    void vanishedDeviceGivesOneEventAndAClosedPort()
    {
        OPEN_PTY(pty);
        PortMap map;
        auto port = OpenOn(pty, map);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        EventLog log(port.get());
        port->SetRThreshold(1);

        pty.CloseMaster();
        QVERIFY(log.WaitFor(1));
        QVERIFY(!port->PortOpen());
        // QSerialPort would report the lost device in a busy loop; the adapter reports it once.
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes, QList<int>{kEvDeviceLost});
        QCOMPARE(port->CommEvent(), int(kEvDeviceLost));
        QCOMPARE(port->Input(), QByteArray());
        port->Output("x");  // refused quietly on the closed port
        QTest::qWait(kQuietMs);
        QCOMPARE(log.codes.size(), 1);

        // When the device is back (here: a new pty for the same number) the port opens again.
        OPEN_PTY(again);
        map.Pin(1, again.SlavePath());
        port->SetPortOpen(true);
        QVERIFY2(port->PortOpen(), qPrintable(port->LastOpenError()));
        QVERIFY(again.Write("\x07"));
        QVERIFY(log.WaitFor(2));
        QCOMPARE(log.codes, (QList<int>{kEvDeviceLost, kEvReceive}));
        QCOMPARE(log.reads, QList<QByteArray>{QByteArray("\x07")});
    }

    void portReachedThroughASymlinkIsLockedUnderItsTty()
    {
        OPEN_PTY(pty);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath(QStringLiteral("usb-adapter-if00-port0"));
        QVERIFY(QFile::link(pty.SlavePath(), link));

        PortMap byTty;
        auto first = OpenOn(pty, byTty);
        QVERIFY2(first->PortOpen(), qPrintable(first->LastOpenError()));

        PortMap byLink;
        byLink.Pin(1, link);
        QtSerialPort second(byLink);
        StderrCapture err;
        second.SetPortOpen(true);
        QVERIFY(!second.PortOpen());
        QVERIFY2(second.LastOpenError().startsWith(QLatin1String("busy")), qPrintable(second.LastOpenError()));
    }
};

QTEST_GUILESS_MAIN(QtSerialPortTest)
#include "qt_serial_port_test.moc"
