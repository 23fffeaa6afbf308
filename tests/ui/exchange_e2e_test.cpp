// Whole exchanges: the window with the real serial adapter, talking to the
// simulated sensor over a pseudo-terminal.
#include <QRegularExpression>
#include <QtTest>
#include <memory>

#include <random>

#include "sim_window.h"
#include "traffic_log.h"

using namespace zt;

namespace {

// The window on the simulated sensor's pseudo-terminal.
struct Bench : SimWindow {
    explicit Bench(SimOptions options = {}, int baud = 19200)
    {
        options.baud = baud;
        StartOnSim(options, baud);
    }
    bool ClickAndAwaitExchange(QPushButton* button)
    {
        return AwaitExchange([button] { QTest::mouseClick(button, Qt::LeftButton); });
    }
};

}  // namespace

class ExchangeE2eTest : public QObject {
    Q_OBJECT
private slots:
    void singleMeasurement();
    void wrongCrcShownButNotDecoded();
    void cyclicQueryLosesNoReply();
    void offsetsWrittenAndReadBack();
    void addressReadChangedAndUsed();
    void addressChangeCheckedOnABus();
    void offsetReadsDuringTheCycleShowOnlyTheOffset();
    void trafficLogOfAWrite();
    void pinnedPortOpensWithNothingSaved();
    void writeLeavesATraceUntilTheNextEdit();
};

void ExchangeE2eTest::singleMeasurement()
{
    Bench b;
    QVERIFY(b.started);
    QVERIFY(b.window->link().Port().PortOpen());
    QVERIFY(b.ClickAndAwaitExchange(b.ui().comDoOnce));
    QCOMPARE(b.ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 03 05 CB "));
    // The 06 is the number of data bytes, two for each of the three registers, high byte first.
    // This box puts the space before each byte, the send box puts it after, hence the different
    // ends of the two strings.
    QCOMPARE(b.ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69"));
    QCOMPARE(b.window->txtValue(0)->text(), QStringLiteral("25.34"));
    QCOMPARE(b.window->txtValue(1)->text(), QStringLiteral("60.00"));
    QCOMPARE(b.window->txtValue(2)->text(), QStringLiteral("100.00"));
    QCOMPARE(b.window->FrontIndicator(), Indicator::Connected);
    // In spite of its name this label counts receive events, good ones included: one whole reply,
    // one event.
    QCOMPARE(b.ui().lblErrCounter->text(), QStringLiteral("1"));
    QVERIFY(b.sink.shown.isEmpty());
}

void ExchangeE2eTest::wrongCrcShownButNotDecoded()
{
    SimOptions options;
    options.fault = Fault::BadCrc;
    Bench b(options);
    QVERIFY(b.started);
    QVERIFY(b.ClickAndAwaitExchange(b.ui().comDoOnce));
    QCOMPARE(b.ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 96"));
    QCOMPARE(b.window->txtValue(0)->text(), QStringLiteral("0"));
    QCOMPARE(b.ui().txtState->toolTip(), QStringLiteral("last exchange failed: CRC error"));
    QCOMPARE(b.window->FrontIndicator(), Indicator::Connected);
}

void ExchangeE2eTest::cyclicQueryLosesNoReply()
{
    Bench b;
    QVERIFY(b.started);
    b.ui().txtTimerSet->setText("100");
    QTest::mouseClick(b.ui().cmdOneM, Qt::LeftButton);
    // The counter starts at 1, so 25 means 24 queries, about 2.4 s at one per 100 ms; the 15 s
    // leave room for a slow machine.
    QVERIFY(QTest::qWaitFor([&] { return b.ui().lblCounter->text().toInt() >= 25; }, 15000));
    QTest::mouseClick(b.ui().cmdStopOnce, Qt::LeftButton);
    const int sent = b.ui().lblCounter->text().toInt();
    // The last reply may still be on its way when the cycle stops.
    QVERIFY(QTest::qWaitFor([&] { return b.ui().lblErrCounter->text().toInt() == sent; }, 5000));
    // Both labels start the cycle at 1 while the simulator counts from 0, so 25 on the label
    // stands for 24 replies.
    QCOMPARE(b.sim->Counters().replies, static_cast<std::uint64_t>(sent - 1));
    QVERIFY(b.sink.shown.isEmpty());
}

void ExchangeE2eTest::offsetsWrittenAndReadBack()
{
    Bench b;
    QVERIFY(b.started);
    // Offsets travel as 16-bit two's complement hundredths: -327.67 is -32767, sent as 32769.
    // Besides both ends of the range there is a short form of each sign, because only a read
    // brings the text to two decimals.
    const struct {
        const char* written;
        const char* readBack;
    } cases[] = {{"1.5", "1.50"}, {"327.67", "327.67"}, {"-327.67", "-327.67"}, {"-1", "-1.00"}};
    for (const auto& c : cases) {
        b.window->txtsetValue(0)->setText(c.written);
        QVERIFY(b.ClickAndAwaitExchange(b.window->cmdSet(0)));
        QCOMPARE(b.window->txtsetValue(0)->text(), QString(c.written));  // a write's reply decodes nothing
        // Wipes the typed text, so that the comparison below can only be met by what the read puts
        // into the box.
        b.window->txtsetValue(0)->setText("?");
        QVERIFY(b.ClickAndAwaitExchange(b.window->cmdREADS(0)));
        QCOMPARE(b.window->txtsetValue(0)->text(), QString(c.readBack));
    }
    // A value the sensor would give back as another one is refused, nothing is sent.
    const std::uint64_t requests = b.sim->Counters().requests;
    // 327.68 would be 32768, which reads back as -327.68; 400 would come back as -255.36 and
    // -655.36 as 0, because a register holds only the low 16 bits.
    for (const char* refused : {"327.68", "-327.68", "400", "-655.36"}) {
        b.window->txtsetValue(0)->setText(refused);
        QTest::mouseClick(b.window->cmdSet(0), Qt::LeftButton);
    }
    QCOMPARE(b.sink.Texts(), QStringList(4, QStringLiteral("你输入的值有误!\n偏移量的范围为 -327.67 至 327.67")));
    // Gives a request sent by mistake time to reach the simulator; without the pause the counter
    // could be compared too early and look unchanged.
    QTest::qWait(50);
    QCOMPARE(b.sim->Counters().requests, requests);
    QCOMPARE(b.sim->Offsets()[0], 65436);
    QVERIFY(b.ClickAndAwaitExchange(b.ui().cmdReadRef));
    QCOMPARE(b.window->txtsetValue(0)->text(), QStringLiteral("-1.00"));
    QCOMPARE(b.window->txtsetValue(1)->text(), QStringLiteral("0.00"));
}

void ExchangeE2eTest::addressReadChangedAndUsed()
{
    Bench b;
    QVERIFY(b.started);
    b.ui().txtSetID_0->setText("9");
    b.ui().txtStationID->setText("9");
    QVERIFY(b.ClickAndAwaitExchange(b.ui().cmdReadAdd));
    QCOMPARE(b.window->txtSetID(0)->text(), QStringLiteral("1"));
    QCOMPARE(b.ui().txtStationID->text(), QStringLiteral("1"));

    b.ui().txtSetID_1->setText("5");
    QVERIFY(b.ClickAndAwaitExchange(b.ui().cmdChangeID));
    // The sensor answers with the echo of the write; the address is its data word.
    QCOMPARE(b.window->txtSetID(0)->text(), QStringLiteral("5"));
    QCOMPARE(b.ui().txtStationID->text(), QStringLiteral("5"));
    QCOMPARE(b.sim->Station(), 5);
    // Then the stations are asked whether the address moved.
    QVERIFY(QTest::qWaitFor([&] { return !b.sink.shown.isEmpty() && !b.window->link().LineBusy(); }, 10000));
    QCOMPARE(b.sink.Texts(), QStringList{QStringLiteral("地址已由 1 改为 5：站号 5 有应答，站号 1 已无应答")});

    QVERIFY(b.ClickAndAwaitExchange(b.ui().comDoOnce));
    QCOMPARE(b.ui().txtCommand->text(), QStringLiteral("05 03 00 00 00 03 04 4F "));
    QCOMPARE(b.ui().txtState->toPlainText(), QStringLiteral(" 05 03 06 09 E6 17 70 27 10 04 A9"));
    QCOMPARE(b.window->txtValue(1)->text(), QStringLiteral("60.00"));

    QVERIFY(b.ClickAndAwaitExchange(b.ui().cmdReadAdd));
    QCOMPARE(b.window->txtSetID(0)->text(), QStringLiteral("5"));
    QCOMPARE(b.ui().txtStationID->text(), QStringLiteral("5"));
}

// An address change on a bus: the echo comes from some sensor, so the window asks the new and
// then the old station for a measurement, one request at a time, never the address query
// (which every sensor answers at once), and tells the operator what the stations said.
void ExchangeE2eTest::addressChangeCheckedOnABus()
{
    const struct {
        const char* what;
        std::vector<std::uint8_t> stations;
        bool keepsAddress;  // station 3 echoes the change and keeps its address
        QString told;
        MessageIcon icon;
    } cases[] = {
        {"held", {1, 2, 3, 4}, false, QStringLiteral("地址已由 3 改为 9：站号 9 有应答，站号 3 已无应答"),
         MessageIcon::None},
        {"echoed, not taken", {1, 2, 3, 4}, true,
         QStringLiteral("地址修改未确认：改后站号 9 无应答，站号 3 仍有应答"), MessageIcon::Warning},
        {"the new address was taken already", {3, 9}, true,
         QStringLiteral("站号 9 有应答，但站号 3 仍有应答（总线上可能另有该地址的传感器）"), MessageIcon::Warning},
    };
    for (const auto& c : cases) {
        SimOptions options;
        options.stations = c.stations;
        if (c.keepsAddress)
            options.write_faults.push_back({3, WriteFault::KeepAddress});
        QTemporaryDir logDir;
        TrafficLog log;
        QVERIFY(log.Open(logDir.filePath("traffic.log"), nullptr));
        Bench b(options);
        QVERIFY2(b.started, c.what);
        b.window->link().SetTrafficLog(&log);
        b.ui().txtSetID_0->setText("3");
        b.ui().txtSetID_1->setText("9");
        QTest::mouseClick(b.ui().cmdChangeID, Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([&] { return !b.sink.shown.isEmpty(); }, 10000), c.what);
        QVERIFY2(QTest::qWaitFor([&] { return !b.window->link().LineBusy(); }, 5000), c.what);
        QCOMPARE(b.sink.Texts(), QStringList{c.told});
        QCOMPARE(b.sink.shown.first().icon, c.icon);

        QFile f(logDir.filePath("traffic.log"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList sent;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.contains(" TX "))
                sent << QString::fromLatin1(line.mid(line.indexOf(" TX ") + 4, 17));
        const QStringList expected{"03 06 0B 00 00 09", "09 03 00 00 00 03", "03 03 00 00 00 03"};
        QVERIFY2(sent == expected, qPrintable(QString(c.what) + ": " + sent.join('|')));
    }
}

void ExchangeE2eTest::offsetReadsDuringTheCycleShowOnlyTheOffset()
{
    // Offset reads clicked at random moments of a 50 ms cycle at 9600 baud,
    // where a measurement reply is often still on the wire: every box only
    // ever shows what the sensor holds, and no reply is lost.
    for (const unsigned seed : {11u, 22u, 33u}) {
        SimOptions options;
        options.offsets = {0, 65386, 50};
        Bench b(options, 9600);
        QVERIFY(b.started);
        QStringList wrong;
        // S0, S2, ST and ID have no entry, so for those boxes any change of text counts as wrong.
        const QString allowed[] = {"V0=25.34", "V1=60.00", "V2=100.00", "S1=-1.50"};
        auto watch = [&](QLineEdit* box, const QString& name) {
            // textChanged fires at each change, so a wrong value is caught even if the next reply
            // replaces it; a look at the boxes at the end would miss it.
            connect(box, &QLineEdit::textChanged, this, [&wrong, &allowed, name](const QString& text) {
                if (std::find(std::begin(allowed), std::end(allowed), name + '=' + text) == std::end(allowed))
                    wrong << name + '=' + text;
            });
        };
        for (int i = 0; i < 3; ++i) {
            watch(b.window->txtValue(i), QStringLiteral("V%1").arg(i));
            watch(b.window->txtsetValue(i), QStringLiteral("S%1").arg(i));
        }
        watch(b.ui().txtStationID, QStringLiteral("ST"));
        watch(b.window->txtSetID(0), QStringLiteral("ID"));

        b.ui().txtTimerSet->setText("50");
        QTest::mouseClick(b.ui().cmdOneM, Qt::LeftButton);
        // The fixed seed gives the same pauses again, and the message of a failure names it; the
        // timing on the line still varies between runs.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pause(5, 90);
        const int clicks = 40;
        for (int i = 0; i < clicks; ++i) {
            QTest::qWait(pause(rng));
            QTest::mouseClick(b.window->cmdREADS(1), Qt::LeftButton);
        }
        QTest::mouseClick(b.ui().cmdStopOnce, Qt::LeftButton);
        // Three things have to hold together before the counts are compared: the link awaits
        // nothing, the simulator has written out each reply it counted, and the window has seen
        // one receive event per reply. Events() is one ahead, as its count starts at 1.
        const bool settled = QTest::qWaitFor(
            [&] {
                const SimCounters c = b.sim->Counters();
                return !b.window->link().LineBusy() && c.replies_written == c.replies &&
                       static_cast<std::uint64_t>(b.Events() - 1) == c.replies;
            },
            5000);
        QVERIFY2(settled, qPrintable(QString("seed %1: events %2, sensor requests %3 replies %4, sent %5")
                                         .arg(seed)
                                         .arg(b.Events())
                                         .arg(b.sim->Counters().requests)
                                         .arg(b.sim->Counters().replies)
                                         .arg(b.ui().lblCounter->text())));
        QVERIFY2(wrong.isEmpty(), qPrintable(QString("seed %1: %2").arg(seed).arg(wrong.join(' '))));
        QCOMPARE(b.window->txtsetValue(1)->text(), QStringLiteral("-1.50"));
        // Both counters started at 1: every query of the cycle and every click was answered.
        const int sent = b.ui().lblCounter->text().toInt() - 1;
        QVERIFY(sent > 0);
        QCOMPARE(b.ui().lblErrCounter->text().toInt() - 1, sent + clicks);
        QCOMPARE(b.sim->Counters().requests, static_cast<std::uint64_t>(sent + clicks));
        QVERIFY(b.sink.shown.isEmpty());
    }
}

void ExchangeE2eTest::trafficLogOfAWrite()
{
    // The link is given a pointer to the log, so the log is declared before the Bench and
    // destroyed after it; the directory, declared first, goes last.
    QTemporaryDir logDir;
    const QString path = logDir.filePath("traffic.log");
    TrafficLog log;
    QVERIFY(log.Open(path, nullptr));
    Bench b({}, 9600);
    QVERIFY(b.started);
    b.window->link().SetTrafficLog(&log);

    b.window->txtsetValue(0)->setText("1.5");
    QVERIFY(b.ClickAndAwaitExchange(b.window->cmdSet(0)));
    QVERIFY(b.ClickAndAwaitExchange(b.window->cmdREADS(0)));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines;
    // Drops the first word of each line and the empty piece after the last newline, which leaves
    // texts such as "TX 01 06 ..." that can be compared.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            lines << QString::fromLatin1(line.mid(line.indexOf(' ') + 1));
    QVERIFY(lines.size() >= 4);
    QCOMPARE(lines.first(), QStringLiteral("TX 01 06 0A 07 00 96 BB BD"));
    const int read = lines.indexOf(QStringLiteral("TX 01 03 00 07 00 01 35 CB"));
    // An index of -1, for a read request that was not logged, fails here too. 2 is the least
    // possible, with the write at 0 and one share of its echo at 1.
    QVERIFY2(read >= 2, qPrintable(lines.join('|')));
    // Between the two requests: every byte of the 8-byte echo, in as many receive events as
    // the line made of it (the write arms at 6), each share without a verdict but the last,
    // the CRC judged on the whole frame.
    QString echo;
    for (int i = 1; i < read; ++i) {
        const QString& line = lines[i];
        QVERIFY2(line.startsWith("RX "), qPrintable(line));
        const bool last = i == read - 1;
        QVERIFY2(last ? line.endsWith(" crc=ok") : line.contains(" incomplete "), qPrintable(line));
        echo += line.mid(3).section(QStringLiteral(" crc="), 0, 0).section(QStringLiteral(" incomplete"), 0, 0) + ' ';
    }
    QCOMPARE(echo.simplified(), QStringLiteral("01 06 0A 07 00 96 BB BD"));
    QCOMPARE(lines.size(), read + 2);
    QVERIFY2(lines.last().startsWith("RX 01 03 02 00 96 ") && lines.last().endsWith(" crc=ok"),
             qPrintable(lines.last()));
}

// Started with --port 3=DEVICE and no port saved: port 3 opens as if picked in the list, and
// the first click reads the sensor.
void ExchangeE2eTest::pinnedPortOpensWithNothingSaved()
{
    SimOptions options;
    options.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    SensorSim sim(options);
    std::string error;
    QVERIFY2(sim.Start(&error), error.c_str());
    QTemporaryDir dir;
    RecordingSink sink;
    PortMap ports;
    ports.Pin(3, QString::fromStdString(sim.DevicePath()));
    // Built by hand because the order matters: the pin is in the map before the switch gets it,
    // and the start port is set before FormLoad, which opens it.
    MainWindow window(std::make_unique<PortSwitch>(ports), dir.path(), sink, &ports);
    window.SetStartPort(3);
    window.FormLoad();
    QVERIFY(window.link().Port().PortOpen());
    QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QVERIFY(!window.windowTitle().contains(texts::kPickAPort));

    int exchanges = 0;
    connect(&window.link(), &Link::ReplyTaken, this, [&] { ++exchanges; });
    QTest::mouseClick(window.ui().comDoOnce, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return exchanges == 1; }, 5000));
    QCOMPARE(window.txtValue(0)->text(), QStringLiteral("25.34"));
    QVERIFY(sink.shown.isEmpty());
}

// A write that the sensor echoes tints its box and says when and what was read back, through the
// cyclic replies that follow, until the operator types in the box; a write left unanswered or
// echoed with another value is marked as not confirmed.
void ExchangeE2eTest::writeLeavesATraceUntilTheNextEdit()
{
    Bench b;
    QVERIFY(b.started);
    QLineEdit* box = b.window->txtsetValue(1);
    const QColor plain = box->palette().color(QPalette::Base);
    const QRegularExpression written(QStringLiteral("^已写入 \\d\\d:\\d\\d:\\d\\d，读回 -1.50$"));

    box->setText("-1.5");
    QVERIFY(b.ClickAndAwaitExchange(b.window->cmdSet(1)));
    QVERIFY2(written.match(box->toolTip()).hasMatch(), qPrintable(box->toolTip()));
    const QColor tint = box->palette().color(QPalette::Base);
    QVERIFY(tint != plain);
    QVERIFY(b.ClickAndAwaitExchange(b.ui().comDoOnce));
    QVERIFY2(written.match(box->toolTip()).hasMatch(), qPrintable(box->toolTip()));

    box->setFocus();
    QTest::keyClick(box, Qt::Key_5);
    QCOMPARE(box->toolTip(), QString());
    QCOMPARE(box->palette().color(QPalette::Base), plain);

    // The address change leaves its trace on the new address.
    b.ui().txtSetID_1->setText("7");
    QVERIFY(b.ClickAndAwaitExchange(b.ui().cmdChangeID));
    QVERIFY2(b.ui().txtSetID_1->toolTip().endsWith(QStringLiteral("读回 7")), qPrintable(b.ui().txtSetID_1->toolTip()));
    // Then the stations are asked whether the address moved.
    QVERIFY(QTest::qWaitFor([&] { return !b.sink.shown.isEmpty() && !b.window->link().LineBusy(); }, 10000));
    b.ui().txtStationID->setText("7");

    b.window->link().SetReplyTimeoutMs(200);
    b.sim->SetFault(Fault::Silence);
    box->setText("2");
    QVERIFY(b.ClickAndAwaitExchange(b.window->cmdSet(1)));
    QVERIFY2(box->toolTip().startsWith(QStringLiteral("写入未确认 ")) &&
                 box->toolTip().endsWith("no reply within 200 ms"),
             qPrintable(box->toolTip()));
    QVERIFY(box->palette().color(QPalette::Base) != tint);
    QVERIFY(box->palette().color(QPalette::Base) != plain);
}

QTEST_MAIN(ExchangeE2eTest)
#include "exchange_e2e_test.moc"
