// Peers that send without end: the window on a network endpoint or a pseudo-terminal while a
// peer streams bytes, lies in Modbus TCP headers, floods wrong transaction ids, stays silent
// or hangs up mid-frame. The window's memory stays flat, stderr says a few lines, the event
// loop keeps running, and once the flood stops a normal exchange works again.
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

#include "hostile_peer.h"
#include "live_window.h"

using namespace zt;

namespace {

const QString kMeasured = QStringLiteral("25.34 60.00 100.00");

enum Kind {
    StreamBytes,  // any bytes, forever
    StationLike,  // "01 03 FF": a reply's start with the largest byte count, forever
    MbapLength0,  // Modbus TCP headers whose length no frame has
    MbapLength1,
    MbapLength65535,
    OtherTransaction,  // whole Modbus TCP frames, never with the awaited transaction id
    Silent,            // accepts and never answers
    CloseMidFrame,     // half a reply, then hangs up
};

QByteArray FloodChunk(Kind kind)
{
    switch (kind) {
    case StreamBytes:
        return hostile::Chunk(hostile::NoFrame());
    case StationLike:
        return hostile::Chunk(QByteArray::fromHex("0103FF"));
    case MbapLength0:
        return hostile::Chunk(QByteArray::fromHex("00010000000001"));
    case MbapLength1:
        return hostile::Chunk(QByteArray::fromHex("00010000000101"));
    case MbapLength65535:
        return hostile::Chunk(QByteArray::fromHex("00010000FFFF01"));
    case OtherTransaction:
        return hostile::Chunk(hostile::MbapReply(QByteArray::fromHex("BEEF")));
    default:
        return QByteArray();
    }
}

// VmRSS of this process, in kB.
long RssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Standard error goes to a file while it lives; Lines() are what was written there.
class StderrCapture {
public:
    StderrCapture()
    {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(file_.handle(), 2);
    }
    ~StderrCapture() { Restore(); }
    QList<QByteArray> Restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        file_.seek(0);
        const QByteArray all = file_.readAll();
        return all.isEmpty() ? QList<QByteArray>() : all.trimmed().split('\n');
    }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

}  // namespace

class FloodTest : public QObject {
    Q_OBJECT
private slots:
    void flood_data();
    void flood();
};

void FloodTest::flood_data()
{
    QTest::addColumn<QString>("line");  // tcp, modbus-tcp or pty
    QTest::addColumn<int>("kind");
    QTest::newRow("tcp, bytes forever") << "tcp" << int(StreamBytes);
    QTest::newRow("tcp, station-like bytes forever") << "tcp" << int(StationLike);
    QTest::newRow("tcp, accepts and never answers") << "tcp" << int(Silent);
    QTest::newRow("tcp, closes mid-frame") << "tcp" << int(CloseMidFrame);
    QTest::newRow("modbus-tcp, bytes forever") << "modbus-tcp" << int(StreamBytes);
    QTest::newRow("modbus-tcp, MBAP length 0") << "modbus-tcp" << int(MbapLength0);
    QTest::newRow("modbus-tcp, MBAP length 1") << "modbus-tcp" << int(MbapLength1);
    QTest::newRow("modbus-tcp, MBAP length 65535") << "modbus-tcp" << int(MbapLength65535);
    QTest::newRow("modbus-tcp, wrong transaction ids") << "modbus-tcp" << int(OtherTransaction);
    QTest::newRow("modbus-tcp, accepts and never answers") << "modbus-tcp" << int(Silent);
    QTest::newRow("modbus-tcp, closes mid-frame") << "modbus-tcp" << int(CloseMidFrame);
    QTest::newRow("pty, bytes forever") << "pty" << int(StreamBytes);
    QTest::newRow("pty, station-like bytes forever") << "pty" << int(StationLike);
}

void FloodTest::flood()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    const bool mbap = line == QLatin1String("modbus-tcp");

    // The peer floods until Answer(), then answers each request with the measurement; it stops
    // by itself after a few seconds at most.
    hostile::PeerLine peerLine;
    QString error;
    QVERIFY2(peerLine.Open(line, &error), qPrintable(error));
    const QString device = peerLine.device;
    const long rssBefore = RssKb();
    StderrCapture captured;
    peerLine.Start({FloodChunk(Kind(kind)), mbap, 50, std::chrono::seconds(20),
                    kind == CloseMidFrame ? (mbap ? QByteArray::fromHex("000100000009010306")
                                                  : QByteArray::fromHex("01030609E6"))
                                          : QByteArray()});
    hostile::Peer* peer = peerLine.peer.get();
    auto w = std::make_unique<LiveWindow>(device);
    w->window->link().SetReplyTimeoutMs(300);
    const bool opened = w->window->link().Port().PortOpen();

    // The loop's pulse: the longest time between two ticks while the peer floods.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    qsizetype longestDump = 0;  // of the receive box's texts seen
    QTimer pulse;
    connect(&pulse, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        longestDump = std::max(longestDump, w->ui().txtState->toPlainText().size());
    });
    pulse.start(20);

    // Nothing awaited for a while, then one request amid the flood: the exchange ends.
    Spin([] { return false; }, 800);
    const int before = w->Exchanges();
    const bool openAtRequest = w->window->link().Port().PortOpen();
    if (openAtRequest)
        QTest::mouseClick(w->ui().comDoOnce, Qt::LeftButton);
    const bool ended = !openAtRequest || Spin([&] { return w->Exchanges() > before; }, 3000);
    Spin([] { return false; }, 500);
    pulse.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());

    // The flood stops; what it left in flight drains, then a normal exchange works.
    peer->Answer();
    QElapsedTimer quiet;
    quiet.start();
    std::int32_t events = w->Events();
    Spin(
        [&] {
            if (w->Events() != events) {
                events = w->Events();
                quiet.restart();
            }
            return quiet.elapsed() > 300;
        },
        10000);
    bool measured = false;
    const bool lasts = w->window->link().Port().PortOpen();
    for (int attempt = 0; lasts && attempt < 5 && !measured; ++attempt) {
        for (int i = 0; i < 3; ++i)
            w->window->txtValue(i)->setText(QStringLiteral("-"));
        const int n = w->Exchanges();
        QTest::mouseClick(w->ui().comDoOnce, Qt::LeftButton);
        Spin([&] { return w->Exchanges() > n && !w->window->link().LineBusy(); }, 3000);
        measured = w->Values() == kMeasured;
    }
    const long rssAfter = RssKb();
    w.reset();
    peerLine.Stop();
    const QList<QByteArray> lines = captured.Restore();

    qint64 bytes = 0;
    QList<QByteArray> foreign;
    for (const QByteArray& l : lines) {
        bytes += l.size() + 1;
        if (!l.startsWith("zt55w31: "))
            foreign << l;
    }
    qInfo(
        "%s: RSS %+ld kB (%ld -> %ld), stderr %lld lines %lld bytes, longest loop gap %lld ms, longest dump %lld chars",
        QTest::currentDataTag(), rssAfter - rssBefore, rssBefore, rssAfter, static_cast<long long>(lines.size()),
        static_cast<long long>(bytes), static_cast<long long>(longestGap), static_cast<long long>(longestDump));
    QVERIFY(opened);
    // Qt's warnings went to the file too: each is a fault.
    QVERIFY2(foreign.isEmpty(), foreign.join('\n').constData());
    QVERIFY2(ended, "the request amid the flood never ended");
    QVERIFY2(longestGap < 3000, "the event loop stood still for seconds");
#if !defined(ZT_SANITIZED)
    // AddressSanitizer keeps freed memory in quarantine, so resident memory grows by design there.
    QVERIFY2(rssAfter - rssBefore < 64 * 1024, "memory grew with the flood");
#endif
    // The last bytes and a note of how many more came.
    QVERIFY(longestDump <= 3 * kShownBytes + texts::DroppedBytes(1'000'000'000).size());
    QVERIFY2(lines.size() <= 20, lines.mid(0, 20).join('\n').constData());
    if (kind == CloseMidFrame) {
        QVERIFY(!lasts);
    } else {
        QVERIFY(lasts);
        QVERIFY2(measured, "no normal exchange after the flood");
    }
}

QTEST_MAIN(FloodTest)
#include "flood_test.moc"
