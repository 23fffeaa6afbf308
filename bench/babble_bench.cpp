// The window against a babbling peer: what a screen reader's read costs, and how busy the
// window's main thread is, while the peer sends without end.
//
// For each line (RTU over TCP, Modbus TCP, a pseudo-terminal) the window opens a peer that is
// quiet or floods: valid reply frames (RTU, or Modbus TCP frames with another transaction id)
// or bytes that are no frame; first with nothing awaited, then with the cycle querying every
// 100 ms. Meanwhile a reader thread asks the main thread, through the event loop as a screen
// reader's request arrives, for the accessible value of the receive box and of the three
// measurement boxes (QAccessibleInterface::text(Value), and the receive box's whole text
// through its text interface), and times each round trip. The main thread's CPU time over the
// same seconds is read from the kernel.
//
// Usage: zt55w31-babble-bench [--seconds S]   (S per row, default 10; prints a markdown table)
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "bench_stats.h"
#include "hostile_peer.h"
#include "live_window.h"

using namespace zt;

namespace {

enum class Flood { Quiet, Frames, Noise };

QByteArray FloodChunk(Flood flood, bool mbap)
{
    if (flood == Flood::Frames)
        return hostile::Chunk(mbap ? hostile::MbapReply(QByteArray::fromHex("BEEF")) : hostile::RtuReply());
    return flood == Flood::Noise ? hostile::Chunk(hostile::NoFrame()) : QByteArray();
}

double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What a screen reader asks of the boxes that change: their accessible values. Run on the
// main thread; returns the characters read, so nothing of it can be left out.
qsizetype ReadAsScreenReader(MainWindow& window)
{
    qsizetype n = 0;
    QList<QWidget*> boxes{window.ui().txtState};
    for (int i = 0; i < 3; ++i)
        boxes << window.txtValue(i);
    for (QWidget* box : boxes) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
        if (!a)
            continue;
        n += a->text(QAccessible::Value).size() + a->text(QAccessible::Name).size();
        if (QAccessibleTextInterface* text = a->textInterface())
            n += text->text(0, text->characterCount()).size();
    }
    return n;
}

struct Row {
    QString line;
    QString peer;
    Stats readUs;
    double cpuPercent = 0;
    qsizetype chars = 0;
};

Row Measure(const QString& line, Flood flood, bool cycle, double seconds)
{
    const bool mbap = line == QLatin1String("modbus-tcp");
    hostile::PeerLine peerLine;
    QString error;
    if (!peerLine.Open(line, &error))
        return Row{line, QStringLiteral("(no %1)").arg(line), {}, 0, 0};
    Row row;
    row.line = line;
    row.peer = flood == Flood::Quiet ? (cycle ? QStringLiteral("silent") : QStringLiteral("quiet"))
               : flood == Flood::Frames
                   ? (mbap ? QStringLiteral("frames, another transaction id") : QStringLiteral("valid reply frames"))
                   : QStringLiteral("bytes that are no frame");
    {
        // Never answers: it floods (or is quiet) as fast as the line takes it until stopped.
        peerLine.Start({FloodChunk(flood, mbap), mbap, 50, std::chrono::hours(1), {}});
        LiveWindow w(peerLine.device);
        w.window->show();
        if (cycle) {
            // Every query meets the flood (or silence): it ends at its timeout or as noise.
            w.window->link().SetReplyTimeoutMs(300);
            w.ui().txtTimerSet->setText(QStringLiteral("100"));
            w.window->cmdOneM_Click();
        }
        // Settle: the connection, the first bytes, the first paints.
        Spin([] { return false; }, 500, 20);

        std::vector<double> reads;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end) {
                const auto asked = std::chrono::steady_clock::now();
                qsizetype chars = 0;
                QMetaObject::invokeMethod(
                    w.window.get(), [&] { chars = ReadAsScreenReader(*w.window); }, Qt::BlockingQueuedConnection);
                const auto answered = std::chrono::steady_clock::now();
                reads.push_back(std::chrono::duration<double, std::micro>(answered - asked).count());
                row.chars = std::max(row.chars, chars);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            done = true;
        });
        const double cpuBefore = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        Spin([&] { return done.load(); }, int(seconds * 1000) + 30000, 50);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        row.cpuPercent = 100.0 * (ThreadCpuSeconds() - cpuBefore) / wall;
        reader.join();
        row.readUs = Summarise(reads);
        w.window->close();
    }
    if (cycle)
        row.peer += QStringLiteral(", cycle at 100 ms");
    return row;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    double seconds = 10;
    const QStringList args = app.arguments();
    if (const int at = int(args.indexOf(QStringLiteral("--seconds"))); at > 0 && at + 1 < args.size())
        seconds = std::max(1.0, args[at + 1].toDouble());

    std::printf(
        "| line | peer | screen reader's read, median us | p99 us | x quiet | main thread CPU %% |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    for (const QString& line : {QStringLiteral("tcp"), QStringLiteral("modbus-tcp"), QStringLiteral("pty")}) {
        for (bool cycle : {false, true}) {
            double quiet = 0;
            for (Flood flood : {Flood::Quiet, Flood::Frames, Flood::Noise}) {
                const Row r = Measure(line, flood, cycle, seconds);
                if (flood == Flood::Quiet)
                    quiet = r.readUs.median;
                std::printf("| %s | %s | %.0f | %.0f | %.2f | %.1f |\n", qPrintable(r.line), qPrintable(r.peer),
                            r.readUs.median, r.readUs.p99, quiet > 0 ? r.readUs.median / quiet : 0.0, r.cpuPercent);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
