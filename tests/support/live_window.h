#pragma once

// The program's window as the program starts it, on a real line or a simulated sensor, for
// the tests and the benchmarks that run whole exchanges. Header-only: its users link zt_ui.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "file_asker.h"
#include "main_window.h"
#include "measurement_history.h"
#include "port_map.h"
#include "port_switch.h"
#include "recording_sink.h"
#include "spin.h"
#include "ui_main_window.h"

namespace zt {

// The window with its settings in a scratch folder, its messages recorded, started (FormLoad)
// by Start: on port 1 pinned to a device (a pseudo-terminal or a network endpoint) through
// the program's own port switch with "1,<baud>" saved, or on a port the caller made (the
// in-process simulated sensor) with the given comm.set. Fixtures that must start a sensor
// first derive from it and call Start themselves.
class LiveWindow {
public:
    LiveWindow() = default;
    explicit LiveWindow(const QString& device, int baud = 19200) { Start(device, baud); }
    virtual ~LiveWindow() = default;

    // `files` answers the history's file dialogs (nullptr: Qt's own).
    void Start(const QString& device, int baud, FileAsker* files = nullptr)
    {
        ports.Pin(1, device);
        Open(std::make_unique<PortSwitch>(ports), "1," + QByteArray::number(baud) + "\r\n", files, &ports);
    }
    void Start(std::unique_ptr<SerialPort> port, const QByteArray& commSet, FileAsker* files = nullptr)
    {
        Open(std::move(port), commSet, files, nullptr);
    }

    Ui::frmMain& ui() { return window->ui(); }
    LinkState& state() { return window->link().State(); }
    std::int32_t Events() const { return window->link().State().EventCount; }
    bool AwaitEvents(std::int32_t atLeast, int timeoutMs = 5000)
    {
        return Spin([&] { return Events() >= atLeast; }, timeoutMs);
    }
    // After a click made when Events() was `before`: waits until the reply's receive event has
    // been handled and `replyOut` holds (the sensor has put the whole reply on the line), so
    // that a reply longer than its threshold (the 8-byte echo of a write armed at 6) does not
    // spill its tail into the next exchange.
    bool AwaitReply(std::int32_t before, const std::function<bool()>& replyOut, int timeoutMs = 5000)
    {
        return Spin([&] { return Events() > before && replyOut(); }, timeoutMs);
    }
    QString Values() const
    {
        return window->txtValue(0)->text() + ' ' + window->txtValue(1)->text() + ' ' + window->txtValue(2)->text();
    }
    QByteArray CommSet() const
    {
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    RecordingSink sink;
    PortMap ports;
    std::unique_ptr<MainWindow> window;

private:
    void Open(std::unique_ptr<SerialPort> port, const QByteArray& commSet, FileAsker* files, PortMap* pinned)
    {
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write(commSet);
        f.close();
        window = std::make_unique<MainWindow>(std::move(port), dir.path(), sink, pinned);
        if (files)
            window->history().SetFileAsker(files);
        window->FormLoad();
    }
};

}  // namespace zt
