// zt55w31: the window. Parses the options, wires port, link and window, and
// runs the event loop.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "demo.h"
#include "fonts.h"
#include "main_window.h"
#include "message_sink.h"
#include "options.h"
#include "port_map.h"
#include "qt_serial_port.h"
#include "runtime_dir_warning.h"
#include "settings_file.h"
#include "traffic_log.h"

namespace {

bool AsksForHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "-h" || a == "-?" || a == "--help" || a == "--help-all" || a == "-v" || a == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    zt::DropRuntimeDirWarning();
    QCoreApplication::setApplicationName(QStringLiteral("zt55w31"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZT_VERSION));
    // A GUI application aborts where there is no display, and help2man asks
    // for these texts at build time, so they get a plain application.
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication textOnly(argc, argv);
        zt::Options unused;
        QString error;
        bool exitNow = false;
        if (zt::ParseOptions(QCoreApplication::arguments(), &unused, &error, &exitNow) && exitNow)
            return 0;
        // Anything else ("--log --help", a bad option) is judged by the window's own parse below.
    }

    QApplication app(argc, argv);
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

    QString settingsDir = options.settingsDir.isEmpty() ? QApplication::applicationDirPath() : options.settingsDir;
    if (!QDir().mkpath(settingsDir))
        std::fprintf(stderr, "zt55w31: cannot create %s\n", qPrintable(settingsDir));

    zt::PortMap ports;
    for (const auto& pin : options.pins)
        ports.Pin(pin.first, pin.second);
    ports.Refresh();

    std::unique_ptr<zt::Demo> demo;
    if (options.demo) {
        const zt::CommSettings saved = zt::ReadSettingsFile(settingsDir);
        const bool portSaved = saved.CommNum >= 1 && saved.CommNum <= 16;
        demo = std::make_unique<zt::Demo>();
        if (!demo->Start(saved.CommRate > 0 ? saved.CommRate : 9600, &error)) {
            std::fprintf(stderr, "zt55w31: the simulated sensor did not start: %s\n", qPrintable(error));
            return 1;
        }
        ports.Pin(portSaved ? saved.CommNum : 1, demo->DevicePath());
        std::fprintf(stderr, "zt55w31: simulated sensor on %s as COM%d\n", qPrintable(demo->DevicePath()),
                     portSaved ? saved.CommNum : 1);
    }

    zt::TrafficLog log;
    if (!options.logFile.isEmpty() && !log.Open(options.logFile, &error)) {
        std::fprintf(stderr, "zt55w31: cannot write %s: %s\n", qPrintable(options.logFile), qPrintable(error));
        return 1;
    }

    zt::QtMessageSink messages;
    zt::MainWindow window(std::make_unique<zt::QtSerialPort>(ports), settingsDir, messages, &ports);
    if (demo)
        window.link().SetFallbackSettings(zt::CommSettings{1, 9600});
    if (log.IsOpen())
        window.link().SetTrafficLog(&log);
    window.FormLoad();

    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
