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
    // Exchanges the link has finished (judged a reply, refused one, or given up at the timeout).
    int Exchanges() const { return exchanges_; }
    // Runs `start` (a click) and waits for the exchange it starts to end as the operator sees
    // it: the link's verdict on the whole reply, shown in the boxes. How the line splits the
    // reply into receive events (the 8-byte echo of a write armed at 6 may come as 6 + 2,
    // 7 + 1 or all at once) does not matter. A start that sends nothing times out.
    bool AwaitExchange(const std::function<void()>& start, int timeoutMs = 5000)
    {
        const int before = exchanges_;
        start();
        return Spin([&] { return exchanges_ > before; }, timeoutMs);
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
        QObject::connect(&window->link(), &Link::ReplyTaken, [this] { ++exchanges_; });
        if (files)
            window->history().SetFileAsker(files);
        window->FormLoad();
    }

    int exchanges_ = 0;
};

}  // namespace zt
