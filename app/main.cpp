// zt55w31: the window. Parses the options, wires port, link and window, and
// runs the event loop.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <cstdio>
#include <memory>

#include "fonts.h"
#include "main_window.h"
#include "message_sink.h"
#include "options.h"
#include "port_map.h"
#include "qt_serial_port.h"
#include "settings_file.h"
#include "sim_serial_port.h"
#include "traffic_log.h"
#ifdef _WIN32
#include "windows_console.h"
#endif

int main(int argc, char* argv[])
{
#ifdef _WIN32
    zt::AttachParentConsole();
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zt55w31"));
    QApplication::setApplicationVersion(QStringLiteral(ZT_VERSION));
    // Lets desktops match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zt55w31"));

    zt::Options options;
    QString error;
    bool exitNow = false;
    if (!zt::ParseOptions(QApplication::arguments(), &options, &error, &exitNow)) {
        std::fprintf(stderr, "zt55w31: %s\nTry 'zt55w31 --help'.\n", qPrintable(error));
        return 1;
    }
    if (exitNow)
        return 0;

    zt::InstallFontFallbacks();

    const QString settingsDir =
        zt::ChooseSettingsDir(options.settingsDir, QApplication::applicationDirPath(),
                              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    if (!QDir().mkpath(settingsDir))
        std::fprintf(stderr, "zt55w31: cannot create %s\n", qPrintable(settingsDir));

    zt::PortMap ports;
    for (const auto& pin : options.pins)
        ports.Pin(pin.first, pin.second);
    ports.Refresh();

    // The demo's sensor lives in the process behind the port interface, the same
    // on every platform; it hangs on the saved port number (1 when none is saved).
    std::unique_ptr<zt::SerialPort> port;
    if (options.demo) {
        const zt::CommSettings saved = zt::ReadSettingsFile(settingsDir);
        const bool portSaved = saved.CommNum >= 1 && saved.CommNum <= 16;
        const int sensorPort = portSaved ? saved.CommNum : 1;
        port = std::make_unique<zt::SimSerialPort>(zt::SimOptions{}, sensorPort);
        std::fprintf(stderr, "zt55w31: simulated sensor as COM%d\n", sensorPort);
    } else {
        port = std::make_unique<zt::QtSerialPort>(ports);
    }

    zt::TrafficLog log;
    if (!options.logFile.isEmpty() && !log.Open(options.logFile, &error)) {
        std::fprintf(stderr, "zt55w31: cannot write %s: %s\n", qPrintable(options.logFile), qPrintable(error));
        return 1;
    }

    zt::QtMessageSink messages;
    zt::MainWindow window(std::move(port), settingsDir, messages, options.demo ? nullptr : &ports);
    if (options.demo)
        window.link().SetFallbackSettings(zt::CommSettings{1, 9600});
    if (log.IsOpen())
        window.link().SetTrafficLog(&log);
    window.FormLoad();

    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
