#pragma once

// What both benchmarks read of their own process: CPU time of the process and
// of each of its threads (Linux), and an event loop run until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "spin.h"

namespace zt {

// CPU time of the whole process, in nanoseconds (user + system).
inline std::int64_t ProcessCpuNs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000'000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1'000LL;
}

// The ids of this process's threads.
inline std::set<std::string> Threads()
{
    std::set<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

// CPU time of one thread of this process, in nanoseconds.
inline std::int64_t ThreadCpuNs(const std::string& tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/schedstat");
    std::int64_t ns = 0;
    in >> ns;
    return ns;
}

}  // namespace zt
