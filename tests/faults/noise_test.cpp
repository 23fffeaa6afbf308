// Noise on the line, played from a pseudo-terminal: pieces, stray bytes, a bad
// CRC, an exception reply and kilobytes of rubbish. The window shows every byte
// that came, values only from a reply that answers the request, and is fine for
// the next exchange.
#include <QtTest>

#include <vector>

#include "live_window.h"
#include "pty_pair.h"

using namespace zt;

namespace {

const QByteArray kRequest = QByteArray::fromHex("01030000000305CB");
const QByteArray kReply = QByteArray::fromHex("01030609E6177027103669");
const QString kNoValues = QStringLiteral("- - -");

// The receive box's text for `bytes`: a blank before each upper-case pair.
QString Dump(const QByteArray& bytes)
{
    QString s;
    for (const char c : bytes)
        s += QStringLiteral(" %1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

struct Line {
    PtyPair pty;
    std::unique_ptr<LiveWindow> w;

    bool Open()
    {
        QString error;
        if (!pty.Open(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        w = std::make_unique<LiveWindow>(pty.SlavePath());
        // A reply short of its receive threshold is taken when the timeout runs out.
        w->window->link().SetReplyTimeoutMs(200);
        return w->window->link().Port().PortOpen();
    }
    // A single query; returns the request as it reached the line. QSerialPort writes from
    // the event loop, so the loop runs while the request is awaited.
    QByteArray Query()
    {
        w->window->comDoOnce_Click();
        QByteArray got;
        Spin([&] {
            got += pty.Read(64, 0);
            return got.size() >= 8;
        });
        return got;
    }
    void ClearValues()
    {
        for (int i = 0; i < 3; ++i)
            w->window->txtValue(i)->setText(QStringLiteral("-"));
    }
    // A clean exchange after the noise: only its own reply shows.
    bool CleanExchange()
    {
        ClearValues();
        const std::int32_t before = w->Events();
        if (Query() != kRequest || !pty.Write(kReply) || !w->AwaitEvents(before + 1))
            return false;
        return w->Events() == before + 1 && w->ui().txtState->toPlainText() == Dump(kReply) &&
               w->Values() == QStringLiteral("25.34 60.00 100.00");
    }
};

}  // namespace

class NoiseTest : public QObject {
    Q_OBJECT
private slots:
    void noiseAroundAReply_data();
    void noiseAroundAReply();
    void farLongerReplyKeepsOnlyTheLatestDump();
};

void NoiseTest::noiseAroundAReply_data()
{
    // What the sensor's side sends after the request, piece by piece; a piece marked
    // with a leading '!' is waited for as a receive event of its own.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<int>("events");
    QTest::addColumn<QByteArray>("dumped");
    QTest::addColumn<QString>("values");

    QTest::newRow("reply in three pieces")
        << QStringList{"01030609", "E6177027", "103669"} << 1 << kReply << QStringLiteral("25.34 60.00 100.00");
    QTest::newRow("bad CRC") << QStringList{"01030609E6177027103696"} << 1
                             << QByteArray::fromHex("01030609E6177027103696") << kNoValues;
    // The reply is found behind the stray bytes.
    QTest::newRow("stray bytes before the reply")
        << QStringList{"AA5501030609E6177027103669"} << 1 << QByteArray::fromHex("AA5501030609E6177027103669")
        << QStringLiteral("25.34 60.00 100.00");
    // Five bytes never reach the threshold of 11: no event; the timeout takes them.
    QTest::newRow("exception reply") << QStringList{"018302C0F1"} << 0 << QByteArray::fromHex("018302C0F1")
                                     << kNoValues;
    // Bytes that come when no reply is awaited are shown, never read as one.
    QTest::newRow("unasked bytes after the reply")
        << QStringList{"!01030609E6177027103669", "!010306006400C8012C000000"} << 2
        << QByteArray::fromHex("010306006400C8012C000000") << QStringLiteral("25.34 60.00 100.00");
    QTest::newRow("short reply completed by rubbish")
        << QStringList{"01030609E6", "AABBCCDDEEFF"} << 1 << QByteArray::fromHex("01030609E6AABBCCDDEEFF") << kNoValues;
}

void NoiseTest::noiseAroundAReply()
{
    QFETCH(QStringList, pieces);
    QFETCH(int, events);
    QFETCH(QByteArray, dumped);
    QFETCH(QString, values);

    Line line;
    QVERIFY(line.Open());
    line.ClearValues();
    const std::int32_t before = line.w->Events();
    QCOMPARE(line.Query(), kRequest);
    int awaited = 0;
    for (QString piece : pieces) {
        const bool ownEvent = piece.startsWith(u'!');
        if (ownEvent)
            piece.remove(0, 1);
        QVERIFY(line.pty.Write(QByteArray::fromHex(piece.toLatin1())));
        if (ownEvent) {
            QVERIFY(line.w->AwaitEvents(before + ++awaited));
        } else {
            // Give the program the chance to take the piece in on its own; the outcome
            // must not depend on whether it did.
            QTest::qWait(20);
        }
    }
    if (events > 0)
        QVERIFY(line.w->AwaitEvents(before + events));
    QVERIFY(Spin([&] { return !line.w->window->link().LineBusy(); }));
    QCOMPARE(line.w->Events(), before + events);
    QCOMPARE(line.w->ui().txtState->toPlainText(), Dump(dumped));
    QCOMPARE(line.w->Values(), values);
    QCOMPARE(line.w->window->FrontIndicator(), events > 0 ? Indicator::Connected : Indicator::Yellow);

    QVERIFY(line.CleanExchange());
    QVERIFY(line.w->sink.shown.isEmpty());
}

void NoiseTest::farLongerReplyKeepsOnlyTheLatestDump()
{
    Line line;
    QVERIFY(line.Open());
    ReceiveBox* box = line.w->ui().txtState;
    QStringList dumps;
    connect(box, &ReceiveBox::textChanged, this, [&] {
        if (!box->toPlainText().isEmpty())
            dumps << box->toPlainText();
    });

    QByteArray flood(8192, '\0');
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>(i * 7 + 3);
    // The pattern runs on across floods, so any run of it lies within two floods.
    const QString floodDump = Dump(flood + flood);

    QCOMPARE(line.Query(), kRequest);
    for (int round = 0; round < 20; ++round) {
        const std::int32_t before = line.w->Events();
        QVERIFY(line.pty.Write(flood));
        QVERIFY(line.w->AwaitEvents(before + 1));
        QTest::qWait(10);
    }
    QVERIFY(!dumps.isEmpty());
    // The last bytes that came, after a note of how many more came before them.
    static const QRegularExpression note(QStringLiteral("^\\[已丢弃 \\d+ 字节\\]"));
    bool noted = false;
    for (QString d : dumps) {
        noted = noted || d.contains(note);
        d.remove(note);
        QVERIFY(d.size() >= 3 * 11);
        QVERIFY(d.size() <= 3 * kShownBytes);
        QVERIFY(floodDump.contains(d));
    }
    QVERIFY(noted);
    // The box holds at most one reply's worth of bytes, never a history.
    QCOMPARE(box->toPlainText(), dumps.last());
    QVERIFY(!box->toPlainText().contains(QLatin1Char('\n')));
    // Not being edited, the box holds its text alone: no document with an undo history.
    QVERIFY(!box->Editor());

    QVERIFY(line.CleanExchange());
    QVERIFY(line.w->sink.shown.isEmpty());
}

QTEST_MAIN(NoiseTest)
#include "noise_test.moc"
