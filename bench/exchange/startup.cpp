// Start-up of the real executable, and the window's first values after it is shown.
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "child_process.h"
#include "scenarios.h"

namespace zt {

namespace {

// Does process `pid` hold `device` open?
bool HoldsOpen(pid_t pid, const std::string& device)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = readdir(d)) {
        char target[256] = {};
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && device == std::string(target, static_cast<std::size_t>(n)))
            found = true;
    }
    closedir(d);
    return found;
}

}  // namespace

// The real executable with a saved port: from the exec to the saved port being open
// (start-up opens it before the window is shown). Then, in this process, from the
// window being shown to the first single query's values on screen.
StartupResult MeasureStartup(const Config& cfg)
{
    StartupResult r;
    std::vector<double> toOpen;
    long peakKb = 0;
    for (int i = 0; i < cfg.startups; ++i) {
        Sim s(9600);
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        f.open(QIODevice::WriteOnly);
        f.write("1,9600\r\n");
        f.close();
        const std::string device = s.sim->DevicePath();
        const std::vector<std::string> args = {"--port", "1=" + device, "--settings-dir", dir.path().toStdString()};
        ChildProcess app;
        const Clock::time_point t0 = Clock::now();
        if (!app.Start(cfg.app.toStdString(), args, Stream::Null(), Stream::Null())) {
            r.why = app.Why();
            return r;
        }
        bool open = false;
        while (!open && Clock::now() - t0 < std::chrono::seconds(10)) {
            open = HoldsOpen(app.Pid(), device);
            if (!open)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Clock::time_point t1 = Clock::now();
        // Let it show its window and settle before taking its peak memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.Signal(SIGTERM);
        rusage u{};
        app.Wait(10000, &u);
        if (!open) {
            r.why = "the program did not open its saved port";
            return r;
        }
        toOpen.push_back(Ms(t1 - t0));
        peakKb = std::max(peakKb, u.ru_maxrss);
    }
    r.toPortOpen = Summarise(toOpen);
    r.peakRssMb = peakKb / 1024.0;

    std::vector<double> firstShown;
    for (int i = 0; i < cfg.startups; ++i) {
        Sim s(9600);
        Program p(s, 9600, /*shown=*/false);
        ShownWatch watch(p, s);
        const Clock::time_point t0 = Clock::now();
        p.window->show();
        QTimer::singleShot(0, p.window.get(), [&] { p.window->comDoOnce_Click(); });
        if (Spin([&] { return watch.count > 0; }, 5000))
            firstShown.push_back(Ms(watch.lastShown - t0));
    }
    r.showToFirstShown = Summarise(firstShown);
    return r;
}

}  // namespace zt
