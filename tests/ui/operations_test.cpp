// The operator's operations on a fake port: every check in its order with its
// message, or the exact frame that goes out.
#include <QtTest>

#include "checks.h"
#include "window_fixture.h"

using namespace zt;

// Fills the window's edit fields, calls its click and timer handlers directly, and then looks at
// the frames written to the fake port, the messages caught by the sink, and the boxes and counters
// on screen. One large table pairs field contents with either a message or a frame. The steps of
// the cyclic query are made by calling the timer handler by hand, so their results do not hang on
// elapsed time, and replies are fed back through the port as raw bytes. Each test builds its own
// fixture, so no counter, port state or awaited reply carries over into the next.
class OperationsTest : public QObject {
    Q_OBJECT
private slots:
    void fieldsToMessageOrFrame_data();
    void fieldsToMessageOrFrame();
    void cyclicStartIntervals_data();
    void cyclicStartIntervals();
    void refusedIntervalKeepsTheRunningCycle();
    void timerIsIdleUntilTheFirstAcceptedStart();
    void cyclicStepCountsAndQueries();
    void counterStartsAgainAfter65536();
    void lettersInTheCountWhileCycling();
    void stepsSendNothingWhilePortNotReady();
    void tickWhileAMessageIsOpenIsDropped();
    void readAllDecodesIntoTheOffsetRows();
    void addressReplyFillsBothAddressBoxes();
    void wordsBesideTheBoxesSayWhatTheyHold();
};

namespace {

// The digit at the end of a name is the offset row handed to the handler, so ReadOne2 reads row 2
// and Write1 writes row 1.
enum class Op { Once, ReadAll, ReadOne0, ReadOne2, Write0, Write1, ReadAddress, ChangeAddress };

// The handlers are called straight, without a mouse click, so the frame or message is already
// there when this returns and the caller need not wait for events.
void Run(MainWindow& w, Op op)
{
    switch (op) {
    case Op::Once:
        w.comDoOnce_Click();
        break;
    case Op::ReadAll:
        w.cmdReadRef_Click();
        break;
    case Op::ReadOne0:
        w.cmdREADS_Click(0);
        break;
    case Op::ReadOne2:
        w.cmdREADS_Click(2);
        break;
    case Op::Write0:
        w.cmdSet_Click(0);
        break;
    case Op::Write1:
        w.cmdSet_Click(1);
        break;
    case Op::ReadAddress:
        w.cmdReadAdd_Click();
        break;
    case Op::ChangeAddress:
        w.cmdChangeID_Click();
        break;
    }
}

}  // namespace

// Lets an Op travel through the QVariant of a test data column, which addColumn and QFETCH need.
// It has to stand at file scope, outside the unnamed namespace, and before the first use in a
// column.
Q_DECLARE_METATYPE(Op)

void OperationsTest::fieldsToMessageOrFrame_data()
{
    // Fields: station, function, start, count, offset row value, present address, new address.
    QTest::addColumn<Op>("op");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("message");  // empty: the frame goes out
    QTest::addColumn<QString>("frame");

    // A null string counts as empty, and the test takes an empty message to mean that a frame is
    // expected. Each row therefore fills one of message and frame and passes this for the other.
    const QString none;
    // The message, and beneath it the range the sensor can hold.
    const QString offsetWrong = texts::kValueWrong + QLatin1Char('\n') + texts::kOffsetRange;
    // Takes the message before the frame, both as plain strings, so swapping them compiles and
    // turns an accepted row into a refused one.
    auto row = [](const char* name, Op op, QStringList fields, QString message, QString frame) {
        QTest::newRow(name) << op << fields << message << frame;
    };
    // Valid for every operation in the table, so a row shows only the fields that differ, and a
    // refusal can come only from those.
    const QStringList start = {"1", "3", "0", "3", "1", "1", "1"};
    auto with = [&](int i, const QString& v) {
        QStringList f = start;
        f[i] = v;
        return f;
    };
    // Two fields wrong at once show which check runs first, since only one message may appear. It
    // also sets a station other than 1 together with an offset.
    auto with2 = [&](int i, const QString& v, int j, const QString& w) {
        QStringList f = start;
        f[i] = v;
        f[j] = w;
        return f;
    };

    // Reads as station 01, function 03, start 0000, count 0003, then the Modbus CRC with its low
    // byte first. The check bytes are written out here, not computed, so a mistake in the
    // program's own CRC cannot hide.
    row("once start-up", Op::Once, start, none, "01 03 00 00 00 03 05 CB");
    // The fraction is cut off, not rounded: 7.9 goes out as 7, while rounding would give 8, which
    // is refused below.
    row("once count 7.9", Op::Once, with(3, "7.9"), none, "01 03 00 00 00 07 04 08");
    // Only the low byte of the station is sent: 256 is hex 100, which leaves 00.
    row("once station 256 sends 0", Op::Once, with(0, "256"), none, "00 03 00 00 00 03 04 1A");
    row("once station letters", Op::Once, with(0, "a"), texts::kStationFormat, none);
    row("once function empty", Op::Once, with(1, ""), texts::kFunctionFormat, none);
    // With both fields wrong the count is reported, so the count is checked before the start.
    row("once count and start letters", Op::Once, with2(2, "x", 3, "y"), texts::kLengthFormat, none);
    row("once start letters", Op::Once, with(2, "x"), texts::kStartFormat, none);
    row("once count 8", Op::Once, with(3, "8"), texts::kLengthRange, none);
    row("once count 0", Op::Once, with(3, "0"), texts::kLengthRange, none);
    row("once count -3", Op::Once, with(3, "-3"), texts::kLengthRange, none);

    // The registers are fixed at start 7, count 3, whatever the start and count fields hold. Those
    // fields must still pass their checks, as the next rows show: count 8 is refused, and 7.9
    // passes without changing the frame's count.
    row("read all", Op::ReadAll, with(0, "2"), none, "02 03 00 07 00 03 B4 39");
    row("read all count 8", Op::ReadAll, with(3, "8"), texts::kLengthRange, none);
    row("read all count 7.9", Op::ReadAll, with(3, "7.9"), none, "01 03 00 07 00 03 B4 0A");
    row("read all start letters", Op::ReadAll, with(2, "x"), texts::kStartFormat, none);
    row("read one row 0", Op::ReadOne0, with(0, "2"), none, "02 03 00 07 00 01 35 F8");
    // Reading a single row asks for register 7 plus the row, here 9, with count 1. Unlike the
    // single query, it does not refuse letters in the station field but sends station 0.
    row("read one letters station", Op::ReadOne2, with(0, "abc"), none, "00 03 00 09 00 01 55 D9");

    // The offset goes out in hundredths as a signed 16-bit word: 1.5 becomes 150, hex 0096, and in
    // the next row -1 becomes -100, hex FF9C. Row 0 is written to register 0A07 and row 1 to 0A08.
    row("write 1.5 station 2", Op::Write0, with2(0, "2", 4, "1.5"), none, "02 06 0A 07 00 96 BB 8E");
    row("write -1", Op::Write0, with2(0, "2", 4, "-1"), none, "02 06 0A 07 FF 9C 7A 79");
    row("write row 1 -0.01", Op::Write1, with2(0, "2", 4, "-0.01"), none, "02 06 0A 08 FF FF 0A 53");
    // The function field says 4, yet the frame carries 06, the write function.
    row("write function ignored", Op::Write0, with2(1, "4", 4, "1.5"), none, "01 06 0A 07 00 96 BB BD");
    // Only offsets whose word reads back as typed: -327.67..327.67.
    row("write 327.67", Op::Write0, with(4, "327.67"), none, "01 06 0A 07 7F FF 5B A3");
    // -32767 as a word is hex 8001. One step further, -327.68 would still fit as 8000 but is
    // refused, which keeps the range the same on both sides.
    row("write -327.67", Op::Write0, with(4, "-327.67"), none, "01 06 0A 07 80 01 9B D3");
    row("write 327.68", Op::Write0, with(4, "327.68"), offsetWrong, none);
    row("write -327.68", Op::Write0, with(4, "-327.68"), offsetWrong, none);
    row("write 400", Op::Write0, with(4, "400"), offsetWrong, none);
    // -65536 hundredths have a low word of 0000, so without the range check this would go out as
    // an offset of zero.
    row("write -655.36", Op::Write0, with(4, "-655.36"), offsetWrong, none);
    row("write 655.36", Op::Write0, with(4, "655.36"), offsetWrong, none);
    // Less than half a hundredth: the word would be 0 and read back as 0.00, not as typed.
    row("write -0.004", Op::Write0, with(4, "-0.004"), offsetWrong, none);
    row("write 65535.5", Op::Write0, with(4, "65535.5"), offsetWrong, none);
    row("write letters", Op::Write0, with(4, "abc"), offsetWrong, none);
    row("write empty", Op::Write0, with(4, ""), offsetWrong, none);
    // A write refuses a station that does not fit, with the same message as for letters, where the
    // single query above cuts 256 down to its low byte.
    row("write station 300", Op::Write0, with2(0, "300", 4, "1"), texts::kStationFormat, none);
    row("write station letters", Op::Write0, with2(0, "x", 4, "1"), texts::kStationFormat, none);

    // This frame is the same whatever the station field holds, so letters there do not matter.
    row("read address", Op::ReadAddress, with(0, "x"), none, "FA 25 02 00 00 01 99 FE");
    // The present address stands in the station byte and the new one in the data word, so 100 to 5
    // below starts with hex 64 and ends its data with 0005.
    row("change 1 to 5", Op::ChangeAddress, with(6, "5"), none, "01 06 0B 00 00 05 4B ED");
    row("change 100 to 5", Op::ChangeAddress, with2(5, "100", 6, "5"), none, "64 06 0B 00 00 05 42 18");
    // Cut to 35, hex 23, the highest new address accepted; 36 in the next row is refused.
    row("change to 35.9", Op::ChangeAddress, with(6, "35.9"), none, "01 06 0B 00 00 23 CA 37");
    row("change to 36", Op::ChangeAddress, with(6, "36"), texts::kAddressAbove, none);
    row("change from 0", Op::ChangeAddress, with(5, "0"), texts::kAddressZero, none);
    // 0.5 is cut to 0 and so counts as address zero.
    row("change to 0.5", Op::ChangeAddress, with(6, "0.5"), texts::kAddressZero, none);
    // Both addresses are out of range here, and the zero message wins over the one for an address
    // above the limit.
    row("change 0 to 36", Op::ChangeAddress, with2(5, "0", 6, "36"), texts::kAddressZero, none);
    row("change letters both", Op::ChangeAddress, with2(5, "a", 6, "b"), texts::kPresentAddressFormat, none);
    row("change new letters", Op::ChangeAddress, with(6, "b"), texts::kNewAddressFormat, none);
    row("change to -2", Op::ChangeAddress, with(6, "-2"), texts::kAddressZero, none);
    // A present address that is too large gets the zero message too, not the one used for a new
    // address of 36.
    row("change from 300", Op::ChangeAddress, with(5, "300"), texts::kAddressZero, none);
}

void OperationsTest::fieldsToMessageOrFrame()
{
    QFETCH(Op, op);
    QFETCH(QStringList, fields);
    QFETCH(QString, message);
    QFETCH(QString, frame);

    auto f = WindowFixture::Started();
    auto& ui = f->ui();
    ui.txtStationID->setText(fields[0]);
    ui.txtFunID->setText(fields[1]);
    ui.txtStartID->setText(fields[2]);
    ui.txtDataLength->setText(fields[3]);
    // The same value goes into rows 0 and 1, so one table column serves both Write0 and Write1.
    f->window->txtsetValue(0)->setText(fields[4]);
    f->window->txtsetValue(1)->setText(fields[4]);
    ui.txtSetID_0->setText(fields[5]);
    ui.txtSetID_1->setText(fields[6]);
    // A marker in the received-text box: if a refused operation cleared or added to it, the
    // comparison at the end would fail.
    ui.txtState->setPlainText(" 77");
    // Taken before the operation runs, because an accepted one may change the threshold to wait
    // for its reply.
    const int threshold = f->port->RThreshold();

    Run(*f->window, op);

    if (message.isEmpty()) {
        QVERIFY2(f->sink.shown.isEmpty(), qPrintable(f->sink.Texts().join('|')));
        QCOMPARE(f->Frames(), QStringList{frame});
        // The command box shows the frame with a space after every byte, the last one included.
        QCOMPARE(ui.txtCommand->text(), frame + ' ');
    } else {
        QCOMPARE(f->sink.Texts(), QStringList{message});
        QVERIFY(f->port->WrittenData().isEmpty());
        // A refusal changes nothing.
        QCOMPARE(ui.txtState->toPlainText(), QStringLiteral(" 77"));
        QVERIFY(ui.txtCommand->text().isEmpty());
        QCOMPARE(f->port->RThreshold(), threshold);  // nothing armed for a reply
    }
}

void OperationsTest::cyclicStartIntervals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("interval");
    QTest::newRow("1000") << "1000" << QString() << 1000;
    QTest::newRow("50") << "50" << QString() << 50;
    QTest::newRow("60000") << "60000" << QString() << 60000;
    // The limit is not applied to the rounded value: 60000.7 passes although 60001 is refused, and
    // the timer then gets the rounded 60001. At the lower end 49.9 is refused, not rounded up to
    // 50.
    QTest::newRow("60000.7") << "60000.7" << QString() << 60001;
    QTest::newRow("49") << "49" << texts::kIntervalRange << 0;
    QTest::newRow("49.9") << "49.9" << texts::kIntervalRange << 0;
    QTest::newRow("60001") << "60001" << texts::kIntervalRange << 0;
    QTest::newRow("letters") << "abc" << texts::kIntervalFormat << 0;
    QTest::newRow("empty") << "" << texts::kIntervalFormat << 0;
}

void OperationsTest::cyclicStartIntervals()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, interval);
    auto f = WindowFixture::Started();
    // Values other than 1, so that the resets checked below cannot pass by chance.
    f->state().EventCount = 41;
    f->ui().lblCounter->setText("9");
    f->ui().txtTimerSet->setText(text);
    f->window->cmdOneM_Click();
    // The counters are set back first, also when the interval is refused.
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(f->state().EventCount, 1);
    QVERIFY(f->port->WrittenData().isEmpty());  // the first query waits for the first tick
    if (message.isEmpty()) {
        QVERIFY(f->sink.shown.isEmpty());
        QCOMPARE(f->window->Timer2Interval(), interval);
        QVERIFY(f->window->Timer2Ticking());
    } else {
        QCOMPARE(f->sink.Texts(), QStringList{message});
        QVERIFY(!f->window->Timer2Ticking());
    }
    // Runs for the refused rows as well, so stopping a cycle that never started must also leave
    // the timer idle.
    f->window->cmdStopOnce_Click();
    QVERIFY(!f->window->Timer2Ticking());
}

void OperationsTest::refusedIntervalKeepsTheRunningCycle()
{
    auto f = WindowFixture::Started();
    f->ui().txtTimerSet->setText("500");
    f->window->cmdOneM_Click();
    f->ui().txtTimerSet->setText("10");
    f->window->cmdOneM_Click();
    QVERIFY(f->window->Timer2Ticking());
    // The refused 10 must neither stop the cycle nor replace its interval, so the 500 accepted
    // before stays in force.
    QCOMPARE(f->window->Timer2Interval(), 500);
}

void OperationsTest::timerIsIdleUntilTheFirstAcceptedStart()
{
    auto f = WindowFixture::Started();
    // Enabled and ticking are separate states: the timer starts out enabled, but with interval 0
    // it does not tick until a start sets a valid interval.
    QVERIFY(f->window->Timer2Enabled());
    QCOMPARE(f->window->Timer2Interval(), 0);
    QVERIFY(!f->window->Timer2Ticking());
    // The wait runs the event loop; without it a timer ticking by mistake would get no chance to
    // send anything.
    QTest::qWait(30);
    QVERIFY(f->port->WrittenData().isEmpty());
}

void OperationsTest::cyclicStepCountsAndQueries()
{
    auto f = WindowFixture::Started();
    f->window->cmdOneM_Click();
    // The start has set both counters to 1. The tick moves the query counter to 2 as it sends, and
    // the other counter moves only when the reply arrives.
    f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(f->Frames(), QStringList{"01 03 00 00 00 03 05 CB"});
    // fromHex skips the space inside the string. After 01 03 and the byte count 06, the first word
    // is 09E6, which is 2534 hundredths and shows as 25.34.
    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("2"));
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("25.34"));
}

void OperationsTest::counterStartsAgainAfter65536()
{
    auto f = WindowFixture::Started();
    // 65536 is still shown, and only the tick after it goes back to 1, not 0. Both ticks must
    // send, so the wrap costs no query.
    f->ui().lblCounter->setText("65535");
    f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("65536"));
    QVERIFY(f->AwaitLineFree());  // a tick while the reply is awaited would be dropped
    f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(f->port->WrittenData().size(), 2);
}

void OperationsTest::lettersInTheCountWhileCycling()
{
    auto f = WindowFixture::Started();
    f->ui().txtDataLength->setText("abc");
    f->window->Timer2_Timer();
    // A single query refuses letters here with a message. The cycle instead writes 1 into the box
    // and queries one register, so it goes on without stopping for the operator.
    QCOMPARE(f->ui().txtDataLength->text(), QStringLiteral("1"));
    QCOMPARE(f->Frames(), QStringList{"01 03 00 00 00 01 84 0A"});
    QVERIFY(f->sink.shown.isEmpty());
}

void OperationsTest::stepsSendNothingWhilePortNotReady()
{
    auto f = WindowFixture::Started();
    f->port->SetPortOpen(false);
    f->window->Timer2_Timer();  // finds the port closed: message, then not ready
    QCOMPARE(f->sink.Texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("1"));
    QVERIFY(!f->state().PortReady);
    // Once the port is marked not ready, further ticks neither count nor report, so a running
    // cycle does not pile up the same message.
    for (int i = 0; i < 3; ++i)
        f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("1"));
    QCOMPARE(f->sink.shown.size(), 1);

    // Picking the port again makes the running cycle send by itself.
    f->ui().Combo1->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the pick is signalled by hand.
    emit f->ui().Combo1->activated(0);
    f->window->Timer2_Timer();
    QCOMPARE(f->Frames(), QStringList{"01 03 00 00 00 03 05 CB"});
}

void OperationsTest::tickWhileAMessageIsOpenIsDropped()
{
    auto f = WindowFixture::Started();
    f->ui().txtStationID->setText("x");
    int ticksInside = 0;
    // Only the first message triggers the inner tick. Were that tick to open a message of its own,
    // this guard would keep the two from calling each other without end.
    f->sink.onShow = [&] {
        if (ticksInside++ == 0)
            f->window->Timer2_Timer();  // falls due while the box is open
    };
    f->window->Timer2_Timer();
    QCOMPARE(f->sink.shown.size(), 1);
    // Neither tick counts: the outer one is refused for its station, the inner one is dropped.
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("1"));
}

void OperationsTest::readAllDecodesIntoTheOffsetRows()
{
    auto f = WindowFixture::Started();
    f->window->cmdReadRef_Click();
    QCOMPARE(f->Frames(), QStringList{"01 03 00 07 00 03 B4 0A"});
    // The words are 0000, FF6A and 0032: as signed hundredths 0, -150 and 50. The reply begins
    // with the same 01 03 06 as one with measured values, so the request sent before it must
    // decide which row of boxes is filled.
    f->port->SimulateReceivedData(QByteArray::fromHex("0103060000FF6A0032B0A8"));
    QCOMPARE(f->window->txtsetValue(0)->text(), QStringLiteral("0.00"));
    QCOMPARE(f->window->txtsetValue(1)->text(), QStringLiteral("-1.50"));
    QCOMPARE(f->window->txtsetValue(2)->text(), QStringLiteral("0.50"));
    // The measured value must keep its text and colour, as this reply holds offsets.
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("0"));
    QCOMPARE(f->window->txtValue(0)->palette().color(QPalette::Text), QColor(Qt::black));
}

void OperationsTest::addressReplyFillsBothAddressBoxes()
{
    auto f = WindowFixture::Started();
    f->window->cmdReadAdd_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("FA25010C20A2"));
    // The address is the byte 0C, 12 in decimal. It goes to the present address and the station,
    // while the box for the new address keeps its 1.
    QCOMPARE(f->window->txtSetID(0)->text(), QStringLiteral("12"));
    QCOMPARE(f->ui().txtStationID->text(), QStringLiteral("12"));
    QCOMPARE(f->window->txtSetID(1)->text(), QStringLiteral("1"));
}

// The offset hints give the range a write takes (the sensor's signed word of hundredths), whole
// in their labels, the pressure's unit is the one its hundredths are in, and each counter says
// what it counts: they count different things and need not agree.
void OperationsTest::wordsBesideTheBoxesSayWhatTheyHold()
{
    WindowFixture f;
    for (QLabel* hint : {f.ui().Label2_8, f.ui().Label2_6, f.ui().Label2_9}) {
        QCOMPARE(hint->text(), QStringLiteral("值-327.67-327.67，默认为0"));
        // A label cuts text wider than itself without any sign, so the width is measured in the
        // label's own font.
        QVERIFY(hint->fontMetrics().horizontalAdvance(hint->text()) <= hint->width());
    }
    // Ties the hint's wording to the check a write uses: if the limits change, the label text has
    // to change with them.
    QCOMPARE(CheckOffsetValue("327.67"), OffsetValueCheck::Ok);
    QCOMPARE(CheckOffsetValue("-327.67"), OffsetValueCheck::Ok);
    QVERIFY(CheckOffsetValue("327.68") != OffsetValueCheck::Ok);
    QCOMPARE(f.ui().lblDanWei_8->text(), QStringLiteral("kPa"));
    // The first line of the tooltip names the counter and the text after it explains what is
    // counted, so the two are compared separately.
    QCOMPARE(f.ui().lblErrCounter->toolTip().section('\n', 0, 0), QStringLiteral("误码率"));
    QVERIFY(f.ui().lblErrCounter->toolTip().contains(QStringLiteral("接收事件数")));
    QCOMPARE(f.ui().lblCounter->toolTip().section('\n', 0, 0), QStringLiteral("测试统计"));
    QVERIFY(f.ui().lblCounter->toolTip().contains(QStringLiteral("循环查询发出的查询数")));
}

QTEST_MAIN(OperationsTest)
#include "operations_test.moc"
