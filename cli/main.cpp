// zt55w31-cli: the sensor's operations for scripts and production lines.

#include <QCoreApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_options.h"
#include "commands.h"
#include "console.h"
#include "runtime_dir_warning.h"

int main(int argc, char** argv)
{
    zt::DropRuntimeDirWarning();
    QCoreApplication app(argc, argv);
    zt::PrepareConsole();
    zt::CliOptions options;
    std::string error;
    if (!zt::ParseCliArgs(zt::CommandLineWords(argc, argv), &options, &error)) {
        std::fprintf(stderr, "zt55w31-cli: %s\n", error.c_str());
        return zt::kExitUsage;
    }
    if (options.help) {
        std::fputs(zt::CliUsage().c_str(), stdout);
        return zt::kExitOk;
    }
    if (options.version) {
        std::printf("zt55w31-cli %s\n", ZT_VERSION);
        return zt::kExitOk;
    }
    return zt::RunCli(options);
}
