/*
 * Checks how port numbers 1 to 16 are matched to serial devices or network endpoints, from the
 * text a user types to the device a number finally gets. The parsing tests feed option strings in
 * and compare the outputs or the error text; the ordering tests fix the sequence in which present
 * ports are handed out. The mapping tests then combine both: a list of present ports goes into a
 * map, pins are laid over it, and each number is asked for its device. Most use made-up ports, so
 * the results don't depend on the hardware; the refresh test asks the real machine. The mapping
 * cases differ on Windows, so the platform macro picks which of them are built.
 */
#include "port_map.h"

#include "pins_file.h"

#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace zt;

namespace {

using Present = QList<PortMap::PresentPort>;

// The directory is a parameter so that the symlink test can place its ports in a temporary
// directory where the files really exist.
PortMap::PresentPort Port(const QString& name, bool usb, const QString& dir = "/dev")
{
    return {dir + u'/' + name, name, usb};
}

// A machine with both kinds of ports, listed in no particular order.
Present MixedMachine()
{
    // ttyS10 stands before ttyS0 and ttyUSB10 before ttyUSB2, so neither keeping the given order
    // nor a plain text sort (which puts ttyS10 ahead of ttyS2) gives the expected result.
    return {Port("ttyS10", false), Port("ttyUSB10", true), Port("ttyS0", false),
            Port("ttyUSB2", true), Port("ttyAMA0", false), Port("ttyACM0", true),
            Port("ttyS2", false),  Port("ttyXRUSB0", true)};  // ttyXRUSB0: known by vendor id
}

// Entry i of the result belongs to port i + 1. A number without a device adds an empty string
// instead of being left out, so the list keeps its full length and positions stay comparable.
QStringList DevicesOf(const PortMap& map)
{
    QStringList devices;
    for (int n = PortMap::kFirstPort; n <= PortMap::kLastPort; ++n)
        devices << map.DeviceForPort(n);
    return devices;
}

}  // namespace

// QtTest runs each private slot as a test. A slot ending in _data runs first and fills the table,
// then the slot of the same name runs once per row.
class PortMapTest : public QObject {
    Q_OBJECT

private slots:
    void parsesPinOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("device");
        QTest::newRow("3=/dev/ttyUSB0") << "3=/dev/ttyUSB0" << 3 << "/dev/ttyUSB0";
        QTest::newRow("1=by-id link") << "1=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" << 1
                                      << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
        QTest::newRow("16=/dev/ttyS0") << "16=/dev/ttyS0" << 16 << "/dev/ttyS0";
        QTest::newRow("COM4=/dev/ttyACM0") << "COM4=/dev/ttyACM0" << 4 << "/dev/ttyACM0";
        // Only the first '=' separates number from device; the later one stays in the path.
        QTest::newRow("device holding '='") << "2=/tmp/a=b" << 2 << "/tmp/a=b";
        QTest::newRow("3=tcp://127.0.0.1:4001") << "3=tcp://127.0.0.1:4001" << 3 << "tcp://127.0.0.1:4001";
        // The brackets keep the colons of the address apart from the one before the port number.
        QTest::newRow("5=modbus-tcp://[fe80::1]:502")
            << "5=modbus-tcp://[fe80::1]:502" << 5 << "modbus-tcp://[fe80::1]:502";
        QTest::newRow("7=tcp://gw.plant.example:8899")
            << "7=tcp://gw.plant.example:8899" << 7 << "tcp://gw.plant.example:8899";
    }

    void parsesPinOptions()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, device);
        int gotN = 0;
        QString gotDevice;
        QString error;
        QVERIFY2(PortMap::ParsePinOption(text, &gotN, &gotDevice, &error), qPrintable(error));
        QCOMPARE(gotN, n);
        QCOMPARE(gotDevice, device);
    }

    // The reason column holds just a fragment of the expected message, so the wording around it
    // may change without breaking the rows.
    void refusesBadPinOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("0=/dev/x") << "0=/dev/x"
                                  << "outside 1..16";
        QTest::newRow("17=/dev/x") << "17=/dev/x"
                                   << "outside 1..16";
        QTest::newRow("3") << "3"
                           << "expected N=DEVICE";
        QTest::newRow("x=/dev/y") << "x=/dev/y"
                                  << "not a port number";
        // A sign makes the text no number at all, so this gives a different message from 0 or 17,
        // which parse and then fail the range check.
        QTest::newRow("-1=/dev/x") << "-1=/dev/x"
                                   << "not a port number";
        QTest::newRow("2.5=/dev/x") << "2.5=/dev/x"
                                    << "not a port number";
        // These bytes are the UTF-8 form of U+FF13, which Unicode classes as a decimal digit. A
        // check built on QChar::isDigit would accept it; here only ASCII digits may count.
        QTest::newRow("full-width digit") << QString::fromUtf8("\xEF\xBC\x93=/dev/x") << "not a port number";
        QTest::newRow("=/dev/x") << "=/dev/x"
                                 << "not a port number";
        QTest::newRow("3=") << "3="
                            << "no device";
        QTest::newRow("empty") << ""
                               << "expected N=DEVICE";
        QTest::newRow("udp scheme") << "1=udp://h:502"
                                    << "expected tcp://HOST:PORT";
        QTest::newRow("no port") << "1=tcp://host"
                                 << "no port";
        QTest::newRow("port 0") << "1=tcp://host:0"
                                << "1 to 65535";
        QTest::newRow("port 65536") << "1=modbus-tcp://host:65536"
                                    << "1 to 65535";
        // Without brackets it is unclear whether 502 is the port or the last group of the address,
        // so the text is refused rather than guessed at.
        QTest::newRow("bare IPv6") << "1=tcp://::1:502"
                                   << "in brackets";
        QTest::newRow("bracketed name") << "1=tcp://[host]:502"
                                        << "not an IPv6 address";
        QTest::newRow("no host") << "1=tcp://:502"
                                 << "no host";
    }

    void refusesBadPinOptions()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        // Start values that no successful parse of these rows could leave behind: the checks at
        // the end show that a refused option writes to neither output.
        int n = 99;
        QString device = QStringLiteral("untouched");
        QString error;
        QVERIFY(!PortMap::ParsePinOption(text, &n, &device, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The message must quote the option as typed, so the user can tell which of several was
        // refused.
        QVERIFY2(error.startsWith(QStringLiteral("--port ") + text), qPrintable(error));
        QCOMPARE(n, 99);
        QCOMPARE(device, QStringLiteral("untouched"));
    }

    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("ttyUSB2 < ttyUSB10") << "ttyUSB2"
                                            << "ttyUSB10";
        QTest::newRow("ttyS9 < ttyS10") << "ttyS9"
                                        << "ttyS10";
        QTest::newRow("ttyACM0 < ttyUSB0") << "ttyACM0"
                                           << "ttyUSB0";
        QTest::newRow("ttyS < ttyS0") << "ttyS"
                                      << "ttyS0";
        QTest::newRow("ttyS1 < ttyS1a") << "ttyS1"
                                        << "ttyS1a";
        QTest::newRow("cu.usb2 < cu.usb10-x") << "cu.usbserial-2"
                                              << "cu.usbserial-10";
        // Digit runs compare by value, 7 against 8. Comparing run lengths without dropping leading
        // zeros would put x8 first, since 007 has three digits.
        QTest::newRow("x007 < x8") << "x007"
                                   << "x8";
    }

    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QVERIFY(PortMap::NaturalLess(a, b));
        // The reverse and the equal case must both be false: sorting algorithms such as std::sort
        // need a strict ordering.
        QVERIFY(!PortMap::NaturalLess(b, a));
        QVERIFY(!PortMap::NaturalLess(a, a));
    }

    void ordersUsbAdaptersFirstThenOthersEachNaturally()
    {
        // The USB flag outranks the name: ttyAMA0 follows ttyXRUSB0 although A sorts before X.
        // Within each group the natural order applies, so ttyS2 precedes ttyS10.
        QCOMPARE(PortMap::OrderPorts(MixedMachine()),
                 (QStringList{"/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyXRUSB0", "/dev/ttyAMA0",
                              "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10"}));
        QCOMPARE(PortMap::OrderPorts({}), QStringList());
    }

#ifndef Q_OS_WIN
    void unpinnedNumbersTakeThePresentPortsInOrder()
    {
        PortMap map;
        map.SetPresentPorts(MixedMachine());
        QStringList expected = {"/dev/ttyACM0", "/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyXRUSB0",
                                "/dev/ttyAMA0", "/dev/ttyS0",   "/dev/ttyS2",    "/dev/ttyS10"};
        // Eight ports are present, so numbers 9 to 16 must come back empty.
        while (expected.size() < PortMap::kLastPort)
            expected << QString();
        QCOMPARE(DevicesOf(map), expected);
        QCOMPARE(map.DeviceForPort(0), QString());
        QCOMPARE(map.DeviceForPort(17), QString());
    }

    void pinnedDevicesAreNotGivenOutAgain()
    {
        PortMap map;
        map.SetPresentPorts(MixedMachine());
        QVERIFY(map.Pin(1, "/dev/ttyUSB10"));
        QVERIFY(map.Pin(3, "/dev/ttyS0"));
        QVERIFY(map.Pin(4, "/dev/ttyS0"));  // the same device twice is the user's choice
        QVERIFY(map.Pin(5, "/dev/pts/7"));  // pinned although not present
        // Numbers 1, 3, 4 and 5 are pinned. Two of the eight present ports, ttyUSB10 and ttyS0,
        // are thereby used up, and the remaining six fill the free numbers 2 and 6 to 10 in order.
        QStringList expected = {"/dev/ttyUSB10", "/dev/ttyACM0",   "/dev/ttyS0",   "/dev/ttyS0", "/dev/pts/7",
                                "/dev/ttyUSB2",  "/dev/ttyXRUSB0", "/dev/ttyAMA0", "/dev/ttyS2", "/dev/ttyS10"};
        while (expected.size() < PortMap::kLastPort)
            expected << QString();
        QCOMPARE(DevicesOf(map), expected);

        // Pins hold across a refresh of the present ports.
        map.SetPresentPorts({Port("ttyUSB0", true)});
        // Port 1 keeps its pin although that device is no longer present. The one present port
        // goes to the first free number, 2, which leaves 6 empty.
        QCOMPARE(map.DeviceForPort(1), QStringLiteral("/dev/ttyUSB10"));
        QCOMPARE(map.DeviceForPort(2), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(map.DeviceForPort(6), QString());
    }

    void aPinThroughASymlinkHidesItsTty()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An ordinary file stands in for the tty; it has to exist so that the link resolves to a
        // real path.
        QFile tty(dir.filePath("ttyUSB0"));
        QVERIFY(tty.open(QIODevice::WriteOnly));
        tty.close();
        QVERIFY(QDir(dir.path()).mkpath("by-id"));
        const QString link = dir.filePath("by-id/usb-FTDI_FT232R-if00-port0");
        QVERIFY(QFile::link(tty.fileName(), link));

        PortMap map;
        map.SetPresentPorts({Port("ttyUSB0", true, dir.path()), Port("ttyUSB1", true, dir.path())});
        QVERIFY(map.Pin(2, link));
        // By order ttyUSB0 would go to port 1, but the link pinned to port 2 leads to it, so port
        // 1 gets ttyUSB1 and nothing is left for port 3. Port 2 reports the link as pinned, not
        // its target.
        QCOMPARE(map.DeviceForPort(1), dir.filePath("ttyUSB1"));
        QCOMPARE(map.DeviceForPort(2), link);
        QCOMPARE(map.DeviceForPort(3), QString());
    }

    void refreshGivesOutOnlyPortsOfThisMachine()
    {
        QStringList present;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
            present << info.systemLocation();
        PortMap map;
        QVERIFY(map.Pin(16, "/dev/zt-pinned"));
        map.Refresh();
        // Which ports exist depends on the machine, so an empty answer is accepted too. The loop
        // stops before the last number because 16 is pinned to a path that need not be present.
        for (int n = PortMap::kFirstPort; n < PortMap::kLastPort; ++n) {
            const QString device = map.DeviceForPort(n);
            QVERIFY2(device.isEmpty() || present.contains(device), qPrintable(device));
        }
        QCOMPARE(map.DeviceForPort(16), QStringLiteral("/dev/zt-pinned"));
    }
#else
    void windowsPortsAreComN()
    {
        PortMap map;
        // No present ports were set: an unpinned number n simply becomes COMn, and a pin replaces
        // that name.
        QCOMPARE(map.DeviceForPort(1), QStringLiteral("COM1"));
        QCOMPARE(map.DeviceForPort(10), QStringLiteral("COM10"));
        QVERIFY(map.Pin(2, "COM7"));
        QCOMPARE(map.DeviceForPort(2), QStringLiteral("COM7"));
    }
#endif

    void refusesPinsOutsideTheList()
    {
        PortMap map;
        QVERIFY(!map.Pin(0, "/dev/ttyS0"));
        QVERIFY(!map.Pin(17, "/dev/ttyS0"));
        QVERIFY(!map.Pin(2, ""));
        QCOMPARE(map.DeviceForPort(0), QString());
    }

    // ports.set keeps pins between starts: what --port takes, a line each; a bad line is
    // named and skipped, the others still count.
    void readsThePinsFile()
    {
        QTemporaryDir dir;
        QFile f(PinsFilePath(dir.path()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The text mixes line endings, a comment, a blank line, spaces around the number and
        // device, and a last line without a newline.
        f.write(
            "# gateways in hall 2\r\n"
            "3=tcp://127.0.0.1:4001\r\n"
            "\n"
            "  4 = modbus-tcp://[fd00::7]:502  \n"
            "5=tcp://127.0.0.1\n"
            "1=/dev/ttyUSB0");
        f.close();
        QStringList problems;
        const QList<QPair<int, QString>> pins = ReadPinsFile(dir.path(), &problems);
        // Pins come back in file order, not sorted by number.
        QCOMPARE(pins, (QList<QPair<int, QString>>{{3, "tcp://127.0.0.1:4001"},
                                                   {4, "modbus-tcp://[fd00::7]:502"},
                                                   {1, "/dev/ttyUSB0"}}));
        QCOMPARE(problems, QStringList{"ports.set line 5: 5=tcp://127.0.0.1: tcp://127.0.0.1: no port (HOST:PORT)"});

        QTemporaryDir empty;
        // A directory without the file simply yields no pins.
        QVERIFY(ReadPinsFile(empty.path(), &problems).isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(PortMapTest)
#include "port_map_test.moc"
