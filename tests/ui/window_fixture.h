#pragma once

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "fake_serial_port.h"
#include "main_window.h"
#include "receive_box.h"
#include "recording_sink.h"
#include "ui_main_window.h"

namespace zt {

// A window on a fake port with its settings in a scratch directory.
class WindowFixture {
public:
    explicit WindowFixture(const QByteArray* commSet = nullptr, bool openFails = false)
    {
        if (commSet)
            WriteCommSet(*commSet);
        auto fake = std::make_unique<FakeSerialPort>();
        port = fake.get();
        port->SetOpenFails(openFails);
        window = std::make_unique<MainWindow>(std::move(fake), dir.path(), sink);
        // The test plays the line itself: a request it leaves unanswered need not hold the line long.
        window->link().SetReplyTimeoutMs(kReplyTimeoutMs);
    }
    static constexpr int kReplyTimeoutMs = 200;

    static std::unique_ptr<WindowFixture> Started(const QByteArray& commSet = "1,9600\r\n", bool openFails = false)
    {
        auto f = std::make_unique<WindowFixture>(&commSet, openFails);
        f->window->FormLoad();
        f->port->ClearCalls();
        return f;
    }

    void WriteCommSet(const QByteArray& content)
    {
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write(content);
    }
    QByteArray ReadCommSet() const
    {
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Runs the event loop until the reply timeout of the last request (and the
    // quiet time after it) has passed and held requests have gone out.
    bool AwaitLineFree(int timeoutMs = 2000)
    {
        return QTest::qWaitFor([this] { return !window->link().LineBusy(); }, timeoutMs);
    }

    Ui::frmMain& ui() { return window->ui(); }
    LinkState& state() { return window->link().State(); }
    QStringList Frames() const
    {
        QStringList out;
        for (const QByteArray& f : port->WrittenData())
            out << QString::fromLatin1(f.toHex(' ').toUpper());
        return out;
    }

    QTemporaryDir dir;
    RecordingSink sink;
    FakeSerialPort* port = nullptr;
    std::unique_ptr<MainWindow> window;
};

}  // namespace zt
