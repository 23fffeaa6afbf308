// The window's serial side on a fake port: start-up, port pick, save
// settings, the two send sequences and receive processing.
#include <QApplication>
#include <QHash>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QtTest>
#include <limits>

#include "measurement_history.h"
#include "window_fixture.h"

using namespace zt;

class LinkWindowTest : public QObject {
    Q_OBJECT
private slots:
    void submittedRequestsComeBackInOrder();
    void submittedFrameIsAskedAgainAndShownAsTheWindowsOwn();
    void startupOpensTheSavedPort();
    void startupWithoutUsableFile_data();
    void startupWithoutUsableFile();
    void startupWithRateOutsideTheList();
    void captionSaysWhatToDoUntilAPortIsPicked();
    void portPickUsesTheRememberedRate();
    void portPickWithNothingSelected();
    void saveSettingsWritesTheFileEvenWhenOpenFails();
    void saveSettingsThatCannotWriteTellsTheOperator();
    void sequenceAOnOpenPort();
    void sequenceAOnClosedPort();
    void sequenceBOnClosedPortRecordsAndShows();
    void receivedReplyIsDumpedDecodedAndShown();
    void otherEventsOnlyCount();
    void eventCountStopsAtItsLargestValue();
    void bytesBeforeAnyRequestChangeNoValue();
    void updatesForMissingBoxesAreDropped();
    void requestsWaitForTheAwaitedReply();
    void unansweredRequestFreesTheLineAfterTheReplyTimeout();
    void timerOfAnEarlierExchangeLeavesTheNextReplyWhole();
    void retriesAskAgainAfterNoOrABadReply_data();
    void retriesAskAgainAfterNoOrABadReply();
    void silenceOfAStationNeverHeardSaysWhatToCheck();
    void tickWhileAReplyIsAwaitedIsDropped();
    void writeEchoIsAwaitedToItsEnd();
    void anOffsetNobodyChoseIsAskedFor();
    void restOfAReplyArrivingDuringTheReadIsKept();
    void repeatedExchangeRepaintsOnlyWhatChanged();
};

void LinkWindowTest::startupOpensTheSavedPort()
{
    const QByteArray file = "3,9600\r\n";
    WindowFixture f(&file);
    QCOMPARE(f.ui().txtStationID->text(), QStringLiteral("2"));
    QCOMPARE(f.window->FrontIndicator(), Indicator::Connected);
    f.window->FormLoad();

    QCOMPARE(f.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(f.ui().Combo2->currentText(), QStringLiteral("9600"));
    QCOMPARE(f.ui().txtStationID->text(), QStringLiteral("1"));
    QVERIFY(f.port->PortOpen());
    QCOMPARE(f.port->CommPort(), 3);
    QCOMPARE(f.port->Settings(), QStringLiteral("9600,N,8,1"));
    // Until a request arms the port for the length of its reply, each received byte can raise an
    // event.
    QCOMPARE(f.port->RThreshold(), 1);
    QCOMPARE(f.port->InputMode(), 1);
    QVERIFY(f.state().PortReady);
    QCOMPARE(f.ui().lblCounter->text(), QStringLiteral("0"));
    QCOMPARE(f.ui().lblErrCounter->text(), QStringLiteral("0"));
    QVERIFY(f.ui().txtCommand->text().isEmpty());
    QVERIFY(f.sink.shown.isEmpty());
    // The port is configured while closed, then opened by the port pick.
    const QStringList calls = f.port->Calls();
    QVERIFY(calls.indexOf(QStringLiteral("Open")) > calls.indexOf(QStringLiteral("Settings=9600,N,8,1")));
}

void LinkWindowTest::startupWithoutUsableFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    // 0 stands for a file that gives no usable port: nothing is selected and nothing is opened.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("baudText");
    QTest::newRow("missing") << QByteArray() << false << 0 << "9600";
    QTest::newRow("empty") << QByteArray("") << true << 0 << "9600";
    // Port and rate are judged apart from each other: a rate of 0 falls back to 9600, while port 2
    // is still opened.
    QTest::newRow("rate 0") << QByteArray("2,0\r\n") << true << 2 << "9600";
    QTest::newRow("port only") << QByteArray("5") << true << 5 << "9600";
    QTest::newRow("garbage") << QByteArray("hello world") << true << 0 << "9600";
    // The length is given because the first byte is zero, where the constructor would otherwise
    // take the text to end.
    QTest::newRow("binary") << QByteArray("\x00\xff\x01,\x80", 5) << true << 0 << "9600";
    // The reverse case: port 40 is not in the list and is left out, while the rate 19200 is kept.
    QTest::newRow("port out of list") << QByteArray("40,19200\r\n") << true << 0 << "19200";
    // 99999 does not fit 16 bits, whose largest value is 65535; it becomes 9600 and not the
    // remainder 34463.
    QTest::newRow("beyond 16 bits") << QByteArray("3,99999\r\n") << true << 3 << "9600";
}

void LinkWindowTest::startupWithoutUsableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(int, port);
    QFETCH(QString, baudText);
    WindowFixture f(present ? &content : nullptr);
    f.window->FormLoad();
    QCOMPARE(f.ui().Combo2->currentText(), baudText);
    if (port == 0) {
        QCOMPARE(f.ui().Combo1->currentIndex(), -1);
        // The combo box shows COM4 although its index is -1, so the text does not tell whether a
        // port was picked; the index does.
        QCOMPARE(f.ui().Combo1->currentText(), QStringLiteral("COM4"));
        QVERIFY(!f.port->PortOpen());
        QVERIFY(!f.state().PortReady);
    } else {
        QCOMPARE(f.ui().Combo1->currentText(), QStringLiteral("COM%1").arg(port));
        QVERIFY(f.port->PortOpen());
    }
    QCOMPARE(f.ReadCommSet(), present ? content : QByteArray("<missing>"));  // start-up never writes
    QVERIFY(f.sink.shown.isEmpty());
}

// A first start from the desktop menu has no terminal for the hint: the caption carries it.
void LinkWindowTest::captionSaysWhatToDoUntilAPortIsPicked()
{
    WindowFixture f;
    f.window->FormLoad();
    QVERIFY2(f.window->windowTitle().endsWith(texts::kPickAPort), qPrintable(f.window->windowTitle()));
    // The name of the recording goes after the hint, so both can stand in the caption, and picking
    // a port has to take out only the part in the middle.
    QVERIFY(f.window->history().StartRecording(f.dir.filePath("run.csv")));
    QVERIFY(f.window->windowTitle().endsWith(texts::kPickAPort + QStringLiteral(" - 记录中：run.csv")));
    // setCurrentIndex does not emit activated, which Qt keeps for the user's own choice, so the
    // handler is called by hand. Index 2 is COM3.
    f.ui().Combo1->setCurrentIndex(2);
    f.window->Combo1_Click();
    QVERIFY(!f.window->windowTitle().contains(texts::kPickAPort));
    QVERIFY(f.window->windowTitle().endsWith(QStringLiteral(" - 记录中：run.csv")));

    auto saved = WindowFixture::Started();
    QVERIFY(!saved->window->windowTitle().contains(texts::kPickAPort));
}

void LinkWindowTest::startupWithRateOutsideTheList()
{
    auto f = WindowFixture::Started("3,2400\r\n");
    QCOMPARE(f->port->Settings(), QStringLiteral("2400,N,8,1"));
    // The port runs at 2400, but the list has no such entry and nothing is selected in it. Saving
    // goes by the list, so the file changes from 2400 to 4800 without the rate having been
    // touched.
    QCOMPARE(f->ui().Combo2->currentIndex(), -1);
    f->window->cmdCom_Click();
    QCOMPARE(f->ReadCommSet(), QByteArray("3,4800\r\n"));  // nothing selected: the first entry
}

void LinkWindowTest::portPickUsesTheRememberedRate()
{
    auto f = WindowFixture::Started("3,9600\r\n");
    const int opens = f->port->OpenCount();
    f->ui().Combo2->setCurrentIndex(3);  // 19200 chosen but not saved
    f->ui().Combo1->setCurrentIndex(4);
    emit f->ui().Combo1->activated(4);
    // Reopened on COM5 at the remembered rate, every byte raising an event.
    QVERIFY(f->port->PortOpen());
    QCOMPARE(f->port->OpenCount(), opens + 1);
    QCOMPARE(f->port->CommPort(), 5);
    QCOMPARE(f->port->Settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(f->port->RThreshold(), 1);
    QCOMPARE(f->port->InputMode(), 1);
    QCOMPARE(f->state().CommNum, 5);
    QCOMPARE(f->ReadCommSet(), QByteArray("3,9600\r\n"));
}

void LinkWindowTest::portPickWithNothingSelected()
{
    WindowFixture f;
    f.window->FormLoad();
    f.window->Combo1_Click();
    QCOMPARE(f.sink.Texts(), QStringList{"请选择端口"});
    QCOMPARE(f.sink.shown[0].title, texts::kAppTitle);
    // Saving needs a picked port as well: it shows a second message and stops before the file is
    // written.
    f.window->cmdCom_Click();
    QCOMPARE(f.sink.Texts().size(), 2);
    QCOMPARE(f.ReadCommSet(), QByteArray("<missing>"));
}

void LinkWindowTest::saveSettingsWritesTheFileEvenWhenOpenFails()
{
    auto f = WindowFixture::Started("3,9600\r\n", /*openFails=*/true);
    QVERIFY(f->state().PortReady);  // set although the open failed
    f->ui().Combo2->setCurrentIndex(3);
    f->window->cmdCom_Click();
    QCOMPARE(f->ReadCommSet(), QByteArray("3,19200\r\n"));
    // The failed open is not what the operator hears about on saving: the file was written, and
    // the single message is about that.
    QCOMPARE(f->sink.shown.size(), 1);
    QCOMPARE(f->sink.shown[0].text, QStringLiteral("串口设置保存成功"));
    QCOMPARE(f->sink.shown[0].title, QStringLiteral("系统提示"));
    QCOMPARE(f->port->Settings(), QStringLiteral("19200,N,8,1"));

    // The file written is read back by the next start to the same values.
    WindowFixture again;
    again.WriteCommSet(f->ReadCommSet());
    again.window->FormLoad();
    QCOMPARE(again.ui().Combo1->currentText(), QStringLiteral("COM3"));
    QCOMPARE(again.ui().Combo2->currentText(), QStringLiteral("19200"));
}

void LinkWindowTest::saveSettingsThatCannotWriteTellsTheOperator()
{
    auto f = WindowFixture::Started("3,9600\r\n");
    // A directory where the file should be: it cannot be replaced.
    QFile::remove(f->dir.filePath("comm.set"));
    // mkdir fails while a file of that name exists, so the file has to go first.
    QVERIFY(QDir(f->dir.path()).mkdir("comm.set"));
    f->window->cmdCom_Click();
    QCOMPARE(f->sink.shown.size(), 1);
    QVERIFY(f->sink.shown[0].text.startsWith(QStringLiteral("串口设置保存失败")));
    QCOMPARE(f->sink.shown[0].icon, MessageIcon::Warning);
    QVERIFY(QFileInfo(f->dir.filePath("comm.set")).isDir());
    QVERIFY(f->port->PortOpen());
}

void LinkWindowTest::sequenceAOnOpenPort()
{
    auto f = WindowFixture::Started();
    f->ui().txtState->setPlainText("old");
    // Bytes left on the line that raised no event: the request must not take them for its reply.
    f->port->SetRThreshold(0);
    // With a threshold of 0 no receive event is raised, so the two bytes stay in the buffer
    // unnoticed. They look like the start of a valid reply and would shift the real one by two if
    // the request did not empty the buffer.
    f->port->SimulateReceivedData(QByteArray::fromHex("0103"));
    const QString events = f->ui().lblErrCounter->text();
    f->window->comDoOnce_Click();
    QCOMPARE(f->Frames(), QStringList{"01 03 00 00 00 03 05 CB"});
    QCOMPARE(f->ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 03 05 CB "));
    QVERIFY(f->ui().txtState->toPlainText().isEmpty());
    QCOMPARE(f->window->FrontIndicator(), Indicator::Yellow);
    QCOMPARE(f->port->InBufferCount(), 0);
    // Three bytes of head, two for each of the three registers and two of CRC: 3 + 6 + 2 = 11.
    QCOMPARE(f->port->RThreshold(), 11);
    QCOMPARE(f->port->InputMode(), 1);

    // The whole 11-byte reply raises one event, and it is read as a measurement from register 0.
    const QByteArray reply = QByteArray::fromHex("01030609E61770271036 69");
    f->port->SimulateReceivedData(reply.left(10));
    QCOMPARE(f->ui().lblErrCounter->text(), events);
    QVERIFY(f->ui().txtState->toPlainText().isEmpty());
    f->port->SimulateReceivedData(reply.mid(10));
    QCOMPARE(f->ui().lblErrCounter->text(), QString::number(events.toInt() + 1));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69"));
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("25.34"));
    QCOMPARE(f->window->txtValue(1)->text(), QStringLiteral("60.00"));
    QCOMPARE(f->window->txtValue(2)->text(), QStringLiteral("100.00"));

    // A request made while the line is busy is held, so the test waits until the line is free;
    // otherwise the frame compared below could still be missing.
    QVERIFY(f->AwaitLineFree());
    // The offset of row n sits in register 7 + n, so row 2 asks for register 9. The reply carries
    // one register and is 3 + 2 + 2 = 7 bytes long.
    f->window->cmdREADS_Click(2);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 09 00 01 54 08"));
    QCOMPARE(f->port->RThreshold(), 7);
    f->port->SimulateReceivedData(QByteArray::fromHex("010302FF6A799B"));
    // FF 6A is 65386, as a signed 16-bit number -150, in hundredths -1.50.
    QCOMPARE(f->window->txtsetValue(2)->text(), QStringLiteral("-1.50"));
}

void LinkWindowTest::sequenceAOnClosedPort()
{
    auto f = WindowFixture::Started();
    // Sends a read of row 1 while the port is open, so that there is an earlier request whose row
    // a stray reply could wrongly be given to.
    f->window->cmdREADS_Click(1);
    QVERIFY(f->AwaitLineFree());
    f->port->SetPortOpen(false);
    f->port->ClearCalls();
    f->ui().txtState->setPlainText("old");

    f->window->cmdREADS_Click(2);
    QCOMPARE(f->sink.Texts(), QStringList{"打开串口出错，请确定串口是否已被占用"});
    QCOMPARE(f->window->FrontIndicator(), Indicator::NotConnected);
    QVERIFY(!f->state().PortReady);
    // This is still the frame for row 1: the read of row 2, which would ask for register 09,
    // stopped at the closed port before its own frame was shown. The receive box is emptied all
    // the same.
    QCOMPARE(f->ui().txtCommand->text(), QStringLiteral("01 03 00 08 00 01 05 C8 "));
    QVERIFY(f->ui().txtState->toPlainText().isEmpty());
    QVERIFY(f->port->WrittenData().size() == 1);

    // A reply that comes when none is awaited is shown, and lands in no row.
    const QString row1 = f->window->txtsetValue(1)->text();
    f->port->SetPortOpen(true);
    f->port->SetRThreshold(7);
    f->port->SimulateReceivedData(QByteArray::fromHex("010302FF6A799B"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 03 02 FF 6A 79 9B"));
    QCOMPARE(f->window->txtsetValue(1)->text(), row1);
}

void LinkWindowTest::sequenceBOnClosedPortRecordsAndShows()
{
    auto f = WindowFixture::Started();
    f->port->SetPortOpen(false);
    f->port->ClearCalls();
    // Unlike a register read, the address read does not stop at a closed port: there is no
    // message, the frame is shown, the threshold is set and PortReady stays. Only the indicator
    // tells that nothing went out.
    f->window->cmdReadAdd_Click();
    QVERIFY(f->sink.shown.isEmpty());
    QCOMPARE(f->ui().txtCommand->text(), QStringLiteral("FA 25 02 00 00 01 99 FE "));
    QCOMPARE(f->window->FrontIndicator(), Indicator::NotConnected);
    // Nothing of the other images shows around the narrower red one.
    QVERIFY(f->ui().imgConnected->isHidden() && f->ui().ImgYellow->isHidden());
    QCOMPARE(f->port->RThreshold(), 6);
    QVERIFY(f->state().PortReady);  // untouched by the writes
    QVERIFY(f->port->WrittenData().isEmpty());

    f->port->SetPortOpen(true);
    f->window->cmdReadAdd_Click();
    // The address read brings Connected to the front at once, where a register read shows Yellow
    // until its reply is in.
    QCOMPARE(f->window->FrontIndicator(), Indicator::Connected);
    QVERIFY(!f->ui().imgConnected->isHidden() && !f->ui().ImgYellow->isHidden());
    QCOMPARE(f->Frames(), QStringList{"FA 25 02 00 00 01 99 FE"});
    // Read as an address reply: the station box takes it.
    f->port->SimulateReceivedData(QByteArray::fromHex("FA25010C20A2"));
    QCOMPARE(f->ui().txtStationID->text(), QStringLiteral("12"));
}

void LinkWindowTest::receivedReplyIsDumpedDecodedAndShown()
{
    auto f = WindowFixture::Started();
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("010306"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("0"));  // below the threshold
    // Three bytes and ten make 13, two more than the frame. The tail 0A 0B is shown, but it takes
    // no part in the CRC check and does not spoil the values.
    f->port->SimulateReceivedData(QByteArray::fromHex("09E61770271036690A0B"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69 0A 0B"));
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("25.34"));
    QCOMPARE(f->window->txtValue(1)->text(), QStringLiteral("60.00"));
    QCOMPARE(f->window->txtValue(2)->text(), QStringLiteral("100.00"));
    QCOMPARE(f->window->FrontIndicator(), Indicator::Connected);
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("1"));
    QCOMPARE(f->port->InBufferCount(), 0);

    QVERIFY(f->ui().txtState->toolTip().isEmpty());

    // A reply that fails a check is shown, in red and with the reason, and changes no value.
    // One shorter than the receive threshold is taken when the timeout runs out.
    f->window->link().SetReplyTimeoutMs(50);
    const QColor normal = f->ui().txtState->palette().color(QPalette::Text);
    // The first two replies have the full 11 bytes and raise their event at once; the exception
    // has 5 (83 is function 3 with the top bit set) and the last one 9, so these wait for the
    // timeout. First data words such as 00 64 and 09 64 would show as 1.00 and 24.04, so a value
    // taken over by mistake could not pass for 25.34.
    const struct {
        const char* reply;
        const char* why;
    } refused[] = {
        {"01030600641770271000FF", "CRC error"},
        {"0503060964177027107CB7", "reply from station 5"},
        {"018302C0F1", "exception 02: illegal data address"},
        {"01030409641770B664", "reply with 4 data bytes where 6 were asked for"},
    };
    for (const auto& r : refused) {
        f->window->comDoOnce_Click();
        f->port->SimulateReceivedData(QByteArray::fromHex(r.reply));
        QTRY_VERIFY2(!f->window->link().LineBusy(), r.why);
        QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("25.34"));
        QCOMPARE(f->ui().txtState->toPlainText().remove(' '), QString::fromLatin1(r.reply).toUpper());
        QCOMPARE(f->ui().txtState->toolTip(), QStringLiteral("last exchange failed: ") + r.why);
        QVERIFY(f->ui().imgConnected->toolTip().endsWith(r.why));
        QVERIFY(f->ui().txtState->palette().color(QPalette::Text) != normal);
    }
    // The next good reply clears the mark.
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    QVERIFY(f->ui().txtState->toolTip().isEmpty());
    QCOMPARE(f->ui().txtState->palette().color(QPalette::Text), normal);
}

void LinkWindowTest::otherEventsOnlyCount()
{
    auto f = WindowFixture::Started();
    f->ui().txtState->setPlainText(" AA");
    // Puts the window in a state that a received reply would change, so that the checks after the
    // loop prove that break and framing events touch only the counter.
    f->window->BringToFront(Indicator::Yellow);
    for (int i = 0; i < 10; ++i)
        f->port->SimulateEvent(i % 2 ? kEvFrame : kEvBreak);
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("10"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" AA"));
    QCOMPARE(f->window->FrontIndicator(), Indicator::Yellow);
}

void LinkWindowTest::eventCountStopsAtItsLargestValue()
{
    auto f = WindowFixture::Started();
    // One below the limit: the first event reaches 2147483647 and the second must leave it there,
    // since counting on would overflow a signed 32-bit integer.
    f->state().EventCount = std::numeric_limits<std::int32_t>::max() - 1;
    f->port->SimulateEvent(kEvBreak);
    f->port->SimulateEvent(kEvBreak);
    QCOMPARE(f->state().EventCount, std::numeric_limits<std::int32_t>::max());
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("2147483647"));
}

void LinkWindowTest::bytesBeforeAnyRequestChangeNoValue()
{
    auto f = WindowFixture::Started();
    // The bytes look like the start of a measurement reply, yet no request was made that says what
    // they are, so they are shown and not decoded. They arrive in one go, which makes a single
    // event in spite of the threshold of 1.
    f->port->SimulateReceivedData(QByteArray::fromHex("0103060001000200"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 00 01 00 02 00"));
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("0"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("1"));
}

void LinkWindowTest::updatesForMissingBoxesAreDropped()
{
    auto f = WindowFixture::Started();
    // Asks for seven registers, so the reply is 3 + 14 + 2 = 19 bytes. Words 1 to 3 go to the
    // measurement boxes and word 7 to the first offset box; words 4 to 6 reach no box, and the one
    // at index 5 keeps its 0.
    f->ui().txtDataLength->setText("7");
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(QByteArray::fromHex("01030E000100020003000400050006FF6A5AC2"));
    QCOMPARE(f->window->txtValue(2)->text(), QStringLiteral("0.03"));
    QCOMPARE(f->window->txtsetValue(0)->text(), QStringLiteral("-1.50"));
    QCOMPARE(f->window->txtValue(5)->text(), QStringLiteral("0"));
    QVERIFY(!f->window->txtValue(3));
}

// A caller's requests take their turn behind the window's own and come back each once, with its
// tag and verdict, in the order submitted; on a closed port they come back unsent, and the
// operator sees no closed-port box for a request nobody clicked.
void LinkWindowTest::submittedRequestsComeBackInOrder()
{
    auto f = WindowFixture::Started();
    QStringList back;
    connect(&f->window->link(), &Link::HandedBack, this,
            [&](quint64 tag, const Request&, const SensorReply& reply, const QString& problem, bool sent) {
                back << QStringLiteral("%1 %2 %3 %4")
                            .arg(tag)
                            .arg(reply.ok() ? "ok" : "failed")
                            .arg(sent ? "sent" : "unsent")
                            .arg(problem);
            });
    f->window->comDoOnce_Click();  // the window's own, on the line first
    f->window->link().Submit(BuildReadOneOffset("1", "3", 1).frame, 7);
    f->window->link().Submit(BuildMeasurementRead("1", "3", "0", "3").frame, 8);
    QCOMPARE(f->Frames().size(), 1);
    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    QTRY_COMPARE(f->Frames().size(), 2);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 08 00 01 05 C8"));
    QVERIFY(back.isEmpty());
    f->port->SimulateReceivedData(QByteArray::fromHex("010302FF6A799B"));
    QTRY_COMPARE(f->Frames().size(), 3);
    QCOMPARE(back, QStringList{"7 ok sent "});
    f->port->SimulateReceivedData(QByteArray::fromHex("01030600641770271000FF"));
    QTRY_VERIFY(!f->window->link().LineBusy());
    QCOMPARE(back, (QStringList{"7 ok sent ", "8 failed sent CRC error"}));

    f->port->SetPortOpen(false);
    f->window->link().Submit(BuildMeasurementRead("1", "3", "0", "3").frame, 9);
    QCOMPARE(back.last(), QStringLiteral("9 failed unsent the port is not open"));
    QCOMPARE(f->Frames().size(), 3);
    QVERIFY(f->sink.shown.isEmpty());
}

// The calibration hands over bare frames: the link awaits, retries and shows their replies as
// it does the window's own requests of the same frame.
void LinkWindowTest::submittedFrameIsAskedAgainAndShownAsTheWindowsOwn()
{
    auto f = WindowFixture::Started();
    f->port->SetDelivery(FakeSerialPort::Delivery::kQueued);
    f->window->link().SetRetries(1);
    f->window->link().SetReplyTimeoutMs(100);
    QList<Request> back;
    QStringList problems;
    connect(&f->window->link(), &Link::HandedBack, this,
            [&](quint64, const Request& r, const SensorReply&, const QString& problem, bool) {
                back << r;
                problems << problem;
            });
    const Request offset = BuildReadOneOffset("1", "3", 1);
    f->window->link().Submit(offset.frame, 5);
    QCOMPARE(f->Frames(), QStringList{"01 03 00 08 00 01 05 C8"});
    QCOMPARE(f->port->RThreshold(), 7);
    // No reply: asked again after the timeout and its quiet, and then answered.
    QTRY_COMPARE(f->Frames().size(), 2);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 08 00 01 05 C8"));
    QVERIFY(back.isEmpty());
    f->port->SimulateReceivedData(QByteArray::fromHex("010302FF6A799B"));
    QTRY_COMPARE(back.size(), 1);
    QCOMPARE(problems, QStringList{QString()});
    QCOMPARE(back[0].kind, RequestKind::ReadOneOffset);
    QCOMPARE(back[0].SetIndex, offset.SetIndex);
    // Shown where the window's own read of that row shows it.
    QCOMPARE(f->window->txtsetValue(1)->text(), QStringLiteral("-1.50"));
}

void LinkWindowTest::requestsWaitForTheAwaitedReply()
{
    auto f = WindowFixture::Started();
    const QString offsetBefore = f->window->txtsetValue(1)->text();
    f->window->comDoOnce_Click();
    // Clicks while the measurement's reply is on its way: held, in order.
    f->window->cmdREADS_Click(1);
    f->window->cmdReadAdd_Click();
    // Only the first frame is out, and the send box still shows it: a held request shows nothing
    // until it is really sent.
    QCOMPARE(f->Frames(), QStringList{"01 03 00 00 00 03 05 CB"});
    QCOMPARE(f->ui().txtCommand->text(), QStringLiteral("01 03 00 00 00 03 05 CB "));
    QVERIFY(f->sink.shown.isEmpty());

    // The reply is read as what it is, a measurement, before the next request goes out.
    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    QCOMPARE(f->window->txtValue(0)->text(), QStringLiteral("25.34"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 03 06 09 E6 17 70 27 10 36 69"));
    QCOMPARE(f->window->txtsetValue(1)->text(), offsetBefore);
    // The held request may go out later than the call that took the reply, hence the polling.
    QTRY_COMPARE(f->Frames().size(), 2);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 08 00 01 05 C8"));
    QCOMPARE(f->ui().txtCommand->text(), QStringLiteral("01 03 00 08 00 01 05 C8 "));
    QVERIFY(f->ui().txtState->toPlainText().isEmpty());
    QCOMPARE(f->window->FrontIndicator(), Indicator::Yellow);
    QCOMPARE(f->port->RThreshold(), 7);

    f->port->SimulateReceivedData(QByteArray::fromHex("010302FF6A799B"));
    QCOMPARE(f->window->txtsetValue(1)->text(), QStringLiteral("-1.50"));
    QTRY_COMPARE(f->Frames().size(), 3);
    QCOMPARE(f->Frames().last(), QStringLiteral("FA 25 02 00 00 01 99 FE"));
    f->port->SimulateReceivedData(QByteArray::fromHex("FA25010C20A2"));
    QCOMPARE(f->ui().txtStationID->text(), QStringLiteral("12"));
    QTRY_VERIFY(!f->window->link().LineBusy());
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("3"));
}

void LinkWindowTest::unansweredRequestFreesTheLineAfterTheReplyTimeout()
{
    auto f = WindowFixture::Started();
    f->window->link().SetReplyTimeoutMs(100);
    f->window->cmdREADS_Click(0);
    f->window->comDoOnce_Click();
    QCOMPARE(f->Frames().size(), 1);
    QTest::qWait(60);
    QCOMPARE(f->Frames().size(), 1);
    QTRY_COMPARE(f->Frames().size(), 2);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 00 00 03 05 CB"));
    // Beneath it, what to check for a station never heard (below).
    QCOMPARE(f->ui().txtState->toolTip().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("last exchange failed: no reply within 100 ms"));
    QCOMPARE(f->window->FrontIndicator(), Indicator::Yellow);

    // A port that closes under the exchange frees the line at once: the next read says so.
    f->port->SimulateEvent(kEvDeviceLost);
    QVERIFY(!f->window->link().LineBusy());
    f->window->cmdREADS_Click(2);
    QCOMPARE(f->sink.Texts(),
             QStringList{"打开串口出错，请确定串口是否已被占用\n\n原因：设备已断开\nCOM1: the device went away"});
    QCOMPARE(f->window->FrontIndicator(), Indicator::NotConnected);
    QCOMPARE(f->Frames().size(), 2);
}

// The link's timer outlives an answered exchange and may fall due while the next reply is on
// its way, its start below the threshold in the port: it must neither take those bytes (the
// rest would then never reach the threshold) nor end the wait.
void LinkWindowTest::timerOfAnEarlierExchangeLeavesTheNextReplyWhole()
{
    constexpr int kTimeoutMs = 2000;
    auto f = WindowFixture::Started();
    f->port->SetDelivery(FakeSerialPort::Delivery::kQueued);
    f->window->link().SetReplyTimeoutMs(kTimeoutMs);
    const QByteArray reply = QByteArray::fromHex("01030609E6177027103669");
    QElapsedTimer since;
    since.start();
    f->window->comDoOnce_Click();
    f->port->SimulateReceivedData(reply);
    QTRY_VERIFY(!f->window->link().LineBusy());
    // Halfway to the first exchange's timeout, the next one, and the start of its reply.
    QVERIFY(QTest::qWaitFor([&] { return since.elapsed() >= kTimeoutMs / 2; }, kTimeoutMs));
    f->window->comDoOnce_Click();
    QCOMPARE(f->Frames().size(), 2);
    f->port->SimulateReceivedData(reply.left(5));
    // Past the first exchange's timeout, well before the second's: the rest of the reply.
    QVERIFY(QTest::qWaitFor([&] { return since.elapsed() >= kTimeoutMs + 100; }, kTimeoutMs * 2));
    QVERIFY(f->window->link().LineBusy());
    f->port->SimulateReceivedData(reply.mid(5));
    QTRY_VERIFY(!f->window->link().LineBusy());
    QCOMPARE(f->ui().txtState->toolTip(), QString());
    QCOMPARE(f->ui().txtState->toPlainText().remove(' '), QStringLiteral("01030609E6177027103669"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("2"));
}

// A station that has not answered since its port opened: most often the address, the rate or
// the wiring, so the tooltips say what to check; once it has answered, its silence is the line's.
void LinkWindowTest::silenceOfAStationNeverHeardSaysWhatToCheck()
{
    auto f = WindowFixture::Started();
    f->window->link().SetReplyTimeoutMs(50);
    const auto hint = [&] {
        const QString tip = f->ui().txtState->toolTip();
        // The indicator's tooltip says the same.
        if (!tip.isEmpty() && !f->ui().ImgYellow->toolTip().endsWith(tip.section(QLatin1Char('\n'), 1)))
            return QStringLiteral("<indicator differs: %1>").arg(f->ui().ImgYellow->toolTip());
        return tip.section(QLatin1Char('\n'), 1);
    };
    const auto read = [&](const char* answer) {
        const int before = int(f->Frames().size());
        f->window->comDoOnce_Click();
        if (!QTest::qWaitFor([&] { return f->Frames().size() > before; }, 2000))
            return false;
        if (*answer)
            f->port->SimulateReceivedData(QByteArray::fromHex(answer));
        return f->AwaitLineFree();
    };
    const char* const good = "01030609E6177027103669";
    QVERIFY(read(""));
    QVERIFY2(hint().startsWith(QStringLiteral("站号 1 自串口打开以来没有应答。请检查：\n设备地址和波特率（“查找传感器…”")),
             qPrintable(hint()));
    QVERIFY(read(good));
    QCOMPARE(f->ui().txtState->toolTip(), QString());
    QVERIFY(read(""));
    QCOMPARE(hint(), QString());
    // Another station has not answered yet.
    f->ui().txtStationID->setText(QStringLiteral("5"));
    QVERIFY(read(""));
    QVERIFY2(hint().startsWith(QStringLiteral("站号 5 ")), qPrintable(hint()));
    // The port opened again: no station has answered on it since.
    f->ui().txtStationID->setText(QStringLiteral("1"));
    f->window->Combo1_Click();
    QVERIFY(read(""));
    QVERIFY2(hint().startsWith(QStringLiteral("站号 1 ")), qPrintable(hint()));
}

void LinkWindowTest::retriesAskAgainAfterNoOrABadReply_data()
{
    // What the sensor answers to each attempt in turn ("" nothing, "-" the attempt never comes),
    // with 2 retries: how many requests go out and what the operator is left with.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("writes");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("problem");
    const QString good = QStringLiteral("01030609E6177027103669");
    const QString badCrc = QStringLiteral("01030609E61770271036FF");
    QTest::newRow("silent three times") << QStringList{"", "", ""} << 3 << QString()
                                        << QStringLiteral("last exchange failed: no reply within 100 ms");
    QTest::newRow("bad CRC, then good") << QStringList{badCrc, good, "-"} << 2 << QStringLiteral("25.34")
                                        << QString();
    QTest::newRow("cut short, then good") << QStringList{"010306", good, "-"} << 2 << QStringLiteral("25.34")
                                          << QString();
    QTest::newRow("silent, bad CRC, good") << QStringList{"", badCrc, good} << 3 << QStringLiteral("25.34")
                                           << QString();
    // A refusal is an answer: asking again would only be refused again.
    QTest::newRow("exception is not asked again") << QStringList{"018302C0F1", "-", "-"} << 1 << QString()
                                                  << QStringLiteral("last exchange failed: exception 02: illegal data address");
}

void LinkWindowTest::retriesAskAgainAfterNoOrABadReply()
{
    QFETCH(QStringList, answers);
    QFETCH(int, writes);
    QFETCH(QString, value);
    QFETCH(QString, problem);
    auto f = WindowFixture::Started();
    f->port->SetDelivery(FakeSerialPort::Delivery::kQueued);
    QCOMPARE(f->window->link().Retries(), kDefaultRetries);
    f->window->link().SetRetries(2);
    f->window->link().SetReplyTimeoutMs(100);
    const QString before = f->window->txtValue(0)->text();
    QList<Request> taken;
    connect(&f->window->link(), &Link::ReplyTaken, this, [&](const Request& r, const SensorReply&) { taken << r; });
    f->window->comDoOnce_Click();
    for (int i = 0; i < answers.size() && answers[i] != QStringLiteral("-"); ++i) {
        QTRY_COMPARE(f->Frames().size(), i + 1);
        QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 00 00 03 05 CB"));
        // Each attempt arms the whole reply again, whatever the one before left.
        QCOMPARE(f->port->RThreshold(), 11);
        if (!answers[i].isEmpty())
            f->port->SimulateReceivedData(QByteArray::fromHex(answers[i].toLatin1()));
    }
    QVERIFY(f->AwaitLineFree());
    QCOMPARE(f->Frames().size(), writes);
    // One exchange for the operator, however many attempts it took.
    QCOMPARE(taken.size(), 1);
    QCOMPARE(f->ui().txtState->toolTip().section(QLatin1Char('\n'), 0, 0), problem);
    if (value.isEmpty()) {
        QCOMPARE(f->window->txtValue(0)->text(), before);
    } else {
        QCOMPARE(f->window->txtValue(0)->text(), value);
        // The receive box shows the attempt that counted, not the ones before it.
        QCOMPARE(f->ui().txtState->toPlainText().remove(' '), QStringLiteral("01030609E6177027103669"));
    }
}

void LinkWindowTest::tickWhileAReplyIsAwaitedIsDropped()
{
    auto f = WindowFixture::Started();
    f->window->cmdOneM_Click();
    // The cycle starts its counter at 1. The first tick sends and makes it 2; the second finds the
    // reply outstanding, sends nothing and is not counted, nor is it made up for later.
    f->window->Timer2_Timer();
    f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("2"));
    QCOMPARE(f->Frames().size(), 1);

    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    f->window->Timer2_Timer();
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("3"));
    QCOMPARE(f->Frames().size(), 2);
    // An operator's click held behind the cycle's request keeps the line for itself.
    f->window->cmdREADS_Click(0);
    f->port->SimulateReceivedData(QByteArray::fromHex("01030609E61770271036 69"));
    // The measurement has been answered, but the held click comes next, so this tick is dropped:
    // the third frame is the offset read and the counter stays at 3.
    f->window->Timer2_Timer();
    QTRY_COMPARE(f->Frames().size(), 3);
    QCOMPARE(f->Frames().last(), QStringLiteral("01 03 00 07 00 01 35 CB"));
    QCOMPARE(f->ui().lblCounter->text(), QStringLiteral("3"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("3"));
}

// One click on 设置 must not write the design's starting "1": the operator is asked, unless the
// box's text was typed or read since the start.
void LinkWindowTest::anOffsetNobodyChoseIsAskedFor()
{
    const struct {
        const char* what;
        int row;
        std::function<void(WindowFixture&)> before;
        bool confirm;
        QString asked;  // "" when no question
        int sent;       // frames the click put on the line
    } cases[] = {
        {"untouched, no", 0, [](WindowFixture&) {}, false, QStringLiteral("将温度偏移写为 1.00？"), 0},
        {"untouched, yes", 1, [](WindowFixture&) {}, true, QStringLiteral("将湿度偏移写为 1.00？"), 1},
        {"typed", 2,
         [](WindowFixture& f) {
             f.window->txtsetValue(2)->clear();
             QTest::keyClicks(f.window->txtsetValue(2), QStringLiteral("1"));
         },
         false, QString(), 1},
        {"read", 0,
         [](WindowFixture& f) {
             f.window->cmdREADS_Click(0);
             f.port->SimulateReceivedData(QByteArray::fromHex("01030200017984"));  // offset 0.01
             QCOMPARE(f.window->txtsetValue(0)->text(), QStringLiteral("0.01"));
         },
         false, QString(), 1},
    };
    for (const auto& c : cases) {
        auto f = WindowFixture::Started();
        c.before(*f);
        const int before = int(f->Frames().size());
        f->sink.confirm = c.confirm;
        f->window->cmdSet_Click(c.row);
        QCOMPARE(f->sink.asked.size(), c.asked.isEmpty() ? 0 : 1);
        if (!c.asked.isEmpty())
            QCOMPARE(f->sink.asked.first().text, c.asked);
        QVERIFY2(int(f->Frames().size()) == before + c.sent, c.what);
    }
}

void LinkWindowTest::writeEchoIsAwaitedToItsEnd()
{
    auto f = WindowFixture::Started();
    f->window->txtsetValue(0)->setText("1");  // the design's starting text: a question, answered yes
    f->sink.confirm = true;
    f->window->cmdSet_Click(0);
    QCOMPARE(f->sink.asked.size(), 1);
    f->port->SimulateReceivedData(QByteArray::fromHex("01060A070064"));
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("1"));
    // The receive event came at 6 of the echo's 8 bytes: its CRC is still on the wire, and
    // the port is armed for just those two.
    QCOMPARE(f->port->RThreshold(), 2);
    f->window->cmdREADS_Click(0);
    QCOMPARE(f->Frames().size(), 1);
    f->port->SimulateReceivedData(QByteArray::fromHex("3A38"));
    QCOMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 06 0A 07 00 64 3A 38"));
    QVERIFY(f->ui().txtState->toolTip().isEmpty());
    QTRY_COMPARE(f->Frames().size(), 2);
    QCOMPARE(f->port->InBufferCount(), 0);
}

// The echo's CRC comes in while the receive handler reads the first six bytes: it is the rest of
// the reply, not stale input to drop, and the write is confirmed.
void LinkWindowTest::restOfAReplyArrivingDuringTheReadIsKept()
{
    auto f = WindowFixture::Started();
    f->window->txtsetValue(0)->setText("1");
    f->sink.confirm = true;
    f->window->cmdSet_Click(0);
    f->port->SimulateArrivingDuringNextRead(QByteArray::fromHex("3A38"));
    f->port->SimulateReceivedData(QByteArray::fromHex("01060A070064"));
    QTRY_COMPARE(f->ui().txtState->toPlainText(), QStringLiteral(" 01 06 0A 07 00 64 3A 38"));
    QVERIFY(f->ui().txtState->toolTip().isEmpty());
    QVERIFY2(f->window->txtsetValue(0)->toolTip().startsWith(QStringLiteral("已写入")),
             qPrintable(f->window->txtsetValue(0)->toolTip()));
}

namespace {
// Counts paint events per widget of a window.
class PaintCount : public QObject {
public:
    // Filters are put only on the widgets that exist now, so the window has to be complete before
    // this is built; a child made later goes uncounted.
    explicit PaintCount(QWidget* window)
    {
        for (QWidget* w : window->findChildren<QWidget*>())
            w->installEventFilter(this);
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        // Passes the event on: true would swallow it, and the widget would not be painted.
        return false;
    }
    // A widget that was not painted has no entry, and value() gives 0 for it without adding one.
    int Of(QObject* w) const { return counts.value(w); }
    QHash<QObject*, int> counts;
};
}  // namespace

// The same reply again changes the counters, the indicator and the receive box; the send box
// and the value boxes keep their text, and the group boxes, the images behind the indicator's
// front one and the window behind the changed controls need no repaint.
void LinkWindowTest::repeatedExchangeRepaintsOnlyWhatChanged()
{
    // A blinking caret in the station box would repaint its group box now and then.
    const int flash = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    // The flash time belongs to the whole application, and a failing QVERIFY leaves the function
    // at once; the guard puts it back on each way out.
    const auto restore = qScopeGuard([flash] { QApplication::setCursorFlashTime(flash); });
    auto f = WindowFixture::Started();
    f->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
    const QByteArray reply = QByteArray::fromHex("01030609E61770271036 69");
    const auto exchange = [&] {
        f->window->Timer2_Timer();
        // Lets the event loop paint the state after the request. Without it Qt would merge the
        // updates for request and reply into one paint event, and the 6 paints of the receive box
        // below would not come out.
        QTest::qWait(20);
        f->port->SimulateReceivedData(reply);
        QTest::qWait(20);
    };
    // Start and stop set the counters to 1 and leave no cycle running, so the only ticks are those
    // that the exchange lambda makes itself.
    f->window->cmdOneM_Click();
    f->window->cmdStopOnce_Click();
    // This first exchange is kept out of the count, because it does change the value boxes and the
    // send box; from then on the same texts come again.
    exchange();
    QCOMPARE(f->window->txtValue(2)->text(), QStringLiteral("100.00"));

    PaintCount paints(f->window.get());
    for (int i = 0; i < 3; ++i)
        exchange();
    QCOMPARE(f->ui().lblErrCounter->text(), QStringLiteral("5"));
    QCOMPARE(paints.Of(f->ui().lblErrCounter), 3);
    QCOMPARE(paints.Of(f->ui().lblCounter), 3);
    QCOMPARE(paints.Of(f->ui().txtState->viewport()), 6);  // emptied, then filled
    QCOMPARE(paints.Of(f->ui().txtState->verticalScrollBar()), 0);
    // The indicator: yellow in front for the request, connected for the reply, each alone.
    QCOMPARE(paints.Of(f->ui().ImgYellow), 3);
    QCOMPARE(paints.Of(f->ui().imgConnected), 3);
    for (QWidget* unchanged :
         std::initializer_list<QWidget*>{f->ui().txtCommand, f->window->txtValue(0), f->window->txtValue(1),
                                         f->window->txtValue(2), f->ui().imgNotConnected, f->ui().Picture2,
                                         f->ui().Frame1, f->ui().Frame6, f->ui().PictureShow, f->window.get()})
        QVERIFY2(paints.Of(unchanged) == 0, qPrintable(unchanged->objectName()));
}

QTEST_MAIN(LinkWindowTest)
#include "link_window_test.moc"
