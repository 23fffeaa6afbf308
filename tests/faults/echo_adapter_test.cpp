// The window behind a two-wire adapter that hands every byte it sends back first: a relay on a
// pseudo-terminal between the window and the simulated sensor, echoing as such an adapter does.
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "live_window.h"
#include "pty_pair.h"
#include "sensor_sim.h"

using namespace zt;

class EchoAdapterTest : public QObject {
    Q_OBJECT
private slots:
    void readsWithTheSettingAndSaysWhyWithout_data();
    void readsWithTheSettingAndSaysWhyWithout();
};

namespace {

// Window side: what comes from the window goes back to it at once (the adapter's copy) and on
// to the sensor; the sensor's reply goes to the window.
class EchoingRelay {
public:
    // `forwards` false: the sensor never hears a request (a broken pair behind the adapter).
    EchoingRelay(PtyPair& window, const std::string& sensorDevice, bool forwards)
        : window_(window), forwards_(forwards)
    {
        sensor_ = ::open(sensorDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (sensor_ < 0)
            return;
        termios t{};
        ::tcgetattr(sensor_, &t);
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B19200);  // the sensor's rate: at another it would not answer
        ::cfsetospeed(&t, B19200);
        ::tcsetattr(sensor_, TCSANOW, &t);
        thread_ = std::thread([this] { Run(); });
    }
    ~EchoingRelay()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (sensor_ >= 0)
            ::close(sensor_);
    }
    bool Ok() const { return sensor_ >= 0; }

private:
    void Run()
    {
        while (!done_) {
            pollfd p[2] = {{window_.MasterFd(), POLLIN, 0}, {sensor_, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            char buf[512];
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(window_.MasterFd(), buf, sizeof buf);
                if (n > 0) {
                    Write(window_.MasterFd(), buf, n);
                    if (forwards_)
                        Write(sensor_, buf, n);
                }
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(sensor_, buf, sizeof buf);
                if (n > 0)
                    Write(window_.MasterFd(), buf, n);
            }
        }
    }
    static void Write(int fd, const char* b, ssize_t n)
    {
        if (::write(fd, b, std::size_t(n)) != n)
            qWarning("relay: a write fell short");
    }
    PtyPair& window_;
    bool forwards_;
    int sensor_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

}  // namespace

void EchoAdapterTest::readsWithTheSettingAndSaysWhyWithout_data()
{
    QTest::addColumn<bool>("echoPinned");
    QTest::addColumn<bool>("forwards");
    QTest::addColumn<QString>("values");   // shown in the boxes
    QTest::addColumn<QString>("problem");  // the link's word for the exchange
    const QString read = QStringLiteral("25.34 60.00 100.00");
    QTest::newRow("pinned with ,echo") << true << true << read << QString();
    // The window waits for the whole reply, and the reader steps over the copy before it.
    QTest::newRow("pinned without, the sensor answers") << false << true << read << QString();
    QTest::newRow("pinned with ,echo, the sensor never hears")
        << true << false << QString() << QStringLiteral("no reply within 1000 ms");
    QTest::newRow("pinned without, the sensor never hears")
        << false << false << QString() << QStringLiteral("CRC error; the adapter seems to echo what it sends; set echo");
}

void EchoAdapterTest::readsWithTheSettingAndSaysWhyWithout()
{
    QFETCH(bool, echoPinned);
    QFETCH(bool, forwards);
    QFETCH(QString, values);
    QFETCH(QString, problem);
    SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.baud = 19200;
    o.turnaround_ms = 20;  // the copy comes alone first, as on a real line
    SensorSim sim(o);
    std::string error;
    QVERIFY2(sim.Start(&error), error.c_str());
    PtyPair pty;
    QString why;
    QVERIFY2(pty.Open(&why), qPrintable(why));
    EchoingRelay relay(pty, sim.DevicePath(), forwards);
    QVERIFY(relay.Ok());
    LiveWindow w(pty.SlavePath() + (echoPinned ? QStringLiteral(",echo") : QString()));
    QVERIFY(w.window->link().Port().PortOpen());
    QVERIFY(w.AwaitExchange([&] { w.window->comDoOnce_Click(); }));
    QCOMPARE(w.window->link().LastReplyProblem(), problem);
    if (!values.isEmpty())
        QCOMPARE(w.Values(), values);
}

QTEST_MAIN(EchoAdapterTest)
#include "echo_adapter_test.moc"
