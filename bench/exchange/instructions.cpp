// Instructions per transaction under callgrind, in a copy of this program.
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "scenarios.h"

namespace zt {

InstructionCount CountInstructions(int steps)
{
    InstructionCount r;
    QTemporaryDir dir;
    const std::string out = dir.filePath(QStringLiteral("callgrind.out")).toStdString();
    const std::vector<std::string> env = EnvironmentWith({"QT_QPA_PLATFORM=offscreen"});
    const std::vector<std::string> args = {"--tool=callgrind",
                                           "--separate-threads=yes",
                                           "--instr-atstart=no",
                                           "--callgrind-out-file=" + out,
                                           QCoreApplication::applicationFilePath().toStdString(),
                                           "--profile-cycle",
                                           std::to_string(steps)};
    ChildProcess valgrind;
    if (!valgrind.Start("valgrind", args, Stream::Null(), Stream::Null(), env)) {
        r.why = valgrind.Why();
        return r;
    }
    // Under valgrind the cycle runs some fifty times slower than its 50 ms steps.
    if (valgrind.Wait(steps * 50 * 200) != 0) {
        r.why = "valgrind did not finish the cycle";
        return r;
    }
    // Thread 1 is the window's; the simulator runs on another.
    std::ifstream in(out + "-01");
    std::string line;
    while (std::getline(in, line)) {
        long long total = 0;
        if (std::sscanf(line.c_str(), "totals: %lld", &total) == 1) {
            r.ran = true;
            r.steps = steps;
            r.perTransaction = double(total) / steps;
        }
    }
    if (!r.ran)
        r.why = "callgrind wrote no totals";
    return r;
}

}  // namespace zt
