// A port whose far end streams without end while nobody reads: the port holds no more than
// kInputBound bytes, and what it did not take still comes once the program reads again.
#include "pty_pair.h"
#include "qt_serial_port.h"
#include "spin.h"
#include "tcp_port.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace zt;

class InputBoundTest : public QObject {
    Q_OBJECT
private slots:
    void boundedWhileNobodyReads_data();
    void boundedWhileNobodyReads();
};

void InputBoundTest::boundedWhileNobodyReads_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("serial port on a pty") << false;
    QTest::newRow("tcp://") << true;
}

void InputBoundTest::boundedWhileNobodyReads()
{
    QFETCH(bool, network);
    const QByteArray chunk(4096, '\x5A');
    PtyPair pty;
    QTcpServer server;
    QTcpSocket* far = nullptr;
    std::unique_ptr<SerialPort> port;
    if (network) {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString endpoint = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
        port = std::make_unique<TcpPort>([endpoint](int) { return endpoint; });
    } else {
        QString error;
        QVERIFY2(pty.Open(&error), qPrintable(error));
        const QString device = pty.SlavePath();
        port = std::make_unique<QtSerialPort>([device](int) { return device; });
    }
    port->SetCommPort(1);
    port->SetPortOpen(true);
    QVERIFY(port->PortOpen());
    if (network) {
        QVERIFY(Spin([&] { return (far = server.nextPendingConnection()) != nullptr; }));
    }
    port->SetRThreshold(0);  // nobody reads

    // More than the bound, fed as fast as the far end is let (a pty takes a few KB only).
    qint64 sent = 0;
    Spin(
        [&] {
            if (network) {
                if (far->bytesToWrite() < 65536) {
                    far->write(chunk);
                    sent += chunk.size();
                }
            } else {
                const ssize_t n = ::write(pty.MasterFd(), chunk.constData(), std::size_t(chunk.size()));
                sent += std::max<ssize_t>(n, 0);
            }
            return false;
        },
        500);
    QVERIFY2(sent > 2 * kInputBound, qPrintable(QString::number(sent)));

    const QByteArray held = port->Input();
    QVERIFY2(held.size() <= kInputBound, qPrintable(QString::number(held.size())));
    QVERIFY(!held.isEmpty());
    // Held back, not lost: more comes once the program reads again.
    QByteArray more;
    QVERIFY(Spin([&] {
        more += port->Input();
        return !more.isEmpty();
    }));
    QVERIFY(more.count('\x5A') == more.size());
    port->SetPortOpen(false);
}

QTEST_MAIN(InputBoundTest)
#include "input_bound_test.moc"
