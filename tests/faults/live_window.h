#pragma once

// The window on the real serial adapter, for tests that play the line from a
// pseudo-terminal or run the simulated sensor.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "port_map.h"
#include "port_switch.h"
#include "spin.h"
#include "window_fixture.h"

namespace zt {

// Port 1 pinned to `device` (a serial device or a network endpoint), "1,<baud>" saved,
// started as the program starts.
class LiveWindow {
public:
    explicit LiveWindow(const QString& device, int baud = 19200)
    {
        ports.Pin(1, device);
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::number(1) + ',' + QByteArray::number(baud) + "\r\n");
        f.close();
        window = std::make_unique<MainWindow>(std::make_unique<PortSwitch>(ports), dir.path(), sink, &ports);
        window->FormLoad();
    }

    Ui::frmMain& ui() { return window->ui(); }
    LinkState& state() { return window->link().State(); }
    std::int32_t Events() const { return window->link().State().EventCount; }
    bool AwaitEvents(std::int32_t atLeast, int timeoutMs = 5000)
    {
        return Spin([&] { return Events() >= atLeast; }, timeoutMs);
    }
    QString Values() const
    {
        return window->txtValue(0)->text() + ' ' + window->txtValue(1)->text() + ' ' + window->txtValue(2)->text();
    }

    QTemporaryDir dir;
    RecordingSink sink;
    PortMap ports;
    std::unique_ptr<MainWindow> window;
};

// The receive box's text for `bytes`: a blank before each upper-case pair.
inline QString Dump(const QByteArray& bytes)
{
    QString s;
    for (const char c : bytes)
        s += QStringLiteral(" %1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper();
    return s;
}

}  // namespace zt
