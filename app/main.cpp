// zt55w31: the window. Parses the options, wires port, link and window, and
// runs the event loop.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <cstdio>
#include <memory>

#include "csv_recorder.h"
#include "demo.h"
#include "fonts.h"
#include "main_window.h"
#include "measurement_history.h"
#include "message_sink.h"
#include "options.h"
#include "pins_file.h"
#include "port_map.h"
#include "port_switch.h"
#include "qt_texts.h"
#include "local_zone.h"
#include "runtime_dir_warning.h"
#include "settings_file.h"
#include "traffic_log.h"
#include "window_system.h"
#ifdef _WIN32
#include "windows_console.h"
#endif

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
#ifdef _WIN32
    zt::AttachParentConsole();
#endif
    zt::DropRuntimeDirWarning();
    zt::ReadLocalZoneOnce();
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

    zt::PrepareWindowSystem();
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

    // A recording is never destroyed: --record appends to one of its own kind and refuses any other file.
    QString notAppendable;
    if (!options.recordFile.isEmpty() && !zt::CsvRecorder::Appendable(options.recordFile, &notAppendable)) {
        std::fprintf(stderr, "zt55w31: --record %s: %s\n", qPrintable(options.recordFile), qPrintable(notAppendable));
        return 1;
    }

    // After the options: --help and the option errors stay in English.
    zt::InstallQtChineseTexts(app);
    zt::InstallFontFallbacks();

    QString settingsDir = zt::ChooseSettingsDir(options.settingsDir, QApplication::applicationDirPath(),
                                                QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    if (!QDir().mkpath(settingsDir))
        std::fprintf(stderr, "zt55w31: cannot create %s\n", qPrintable(settingsDir));

    // Pins kept beside comm.set first: --port overrides them number by number.
    zt::PortMap ports;
    QStringList pinProblems;
    for (const auto& pin : zt::ReadPinsFile(settingsDir, &pinProblems))
        ports.Pin(pin.first, pin.second);
    for (const QString& problem : pinProblems)
        std::fprintf(stderr, "zt55w31: %s (%s): skipped\n", qPrintable(problem),
                     qPrintable(zt::PinsFilePath(settingsDir)));
    for (const auto& pin : options.pins)
        ports.Pin(pin.first, pin.second);
    ports.Refresh();

    // The demo's sensor lives in the process behind the port interface, the same
    // on every platform.
    const zt::CommSettings saved = zt::ReadSettingsFile(settingsDir);
    std::unique_ptr<zt::Demo> demo;
    std::unique_ptr<zt::SerialPort> port;
    int startPort = 0;
    if (options.demo) {
        demo = std::make_unique<zt::Demo>();
        demo->SetReplyDelay(options.demoTurnaroundMs, options.demoJitterMs);
        if (!demo->Start(saved, &error)) {
            std::fprintf(stderr, "zt55w31: the simulated sensor did not start: %s\n", qPrintable(error));
            return 1;
        }
        settingsDir = demo->SettingsDir();
        port = demo->MakePort();
        std::fprintf(stderr, "zt55w31: simulated sensor as COM%d\n", demo->PortNumber());
    } else {
        port = std::make_unique<zt::PortSwitch>(ports);
        if (saved.CommNum < zt::PortMap::kFirstPort || saved.CommNum > zt::PortMap::kLastPort) {
            if (!options.pins.isEmpty()) {
                // A device named on the command line is the one meant.
                startPort = options.pins.first().first;
                std::printf("zt55w31: no port saved yet: opening COM%d (%s), pinned with --port\n", startPort,
                            qPrintable(options.pins.first().second));
            } else {
                // Start-up opens nothing then; a newcomer at a terminal learns what to do.
                std::printf(
                    "zt55w31: no port saved yet: pick one in the port list (串口号), "
                    "or start with --demo to try the tool on a simulated sensor\n");
            }
            std::fflush(stdout);
        }
    }

    zt::TrafficLog log;
    if (!options.logFile.isEmpty() && !log.Open(options.logFile, &error)) {
        std::fprintf(stderr, "zt55w31: cannot write %s: %s\n", qPrintable(options.logFile), qPrintable(error));
        return 1;
    }

    zt::QtMessageSink messages;
    zt::MainWindow window(std::move(port), settingsDir, messages, options.demo ? nullptr : &ports);
    if (log.IsOpen())
        window.link().SetTrafficLog(&log);
    if (options.replyTimeoutMs > 0)
        window.link().SetReplyTimeoutMs(options.replyTimeoutMs);
    if (options.retries >= 0)
        window.link().SetRetries(options.retries);
    window.SetStartPort(startPort);
    window.FormLoad();

    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    if (options.trend)
        window.history().ShowTrend();
    // After the window is up, so a file that cannot be written is told in a
    // box over it; the program runs on without recording.
    if (!options.recordFile.isEmpty()) {
        // Standard error says it too, for a window started by a script: before the box,
        // which waits for the operator.
        QFile probe(options.recordFile);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "zt55w31: --record %s: %s; the window runs without recording\n",
                         qPrintable(options.recordFile), qPrintable(probe.errorString()));
            std::fflush(stderr);
        }
        probe.close();
        window.history().StartRecording(options.recordFile);
    }
    return app.exec();
}
