// zt55w31-cli: the sensor's operations for scripts and production lines.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_output.h"
#include "commands.h"
#include "console.h"
#include "local_zone.h"
#if defined(ZT_HAVE_FLEET) && defined(_WIN32)
#include "poll_command.h"
#endif
#if defined(ZT_HAVE_FLEET) && !defined(_WIN32)
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {

#if defined(ZT_HAVE_FLEET) && !defined(_WIN32)
// The poller is a program of its own (fleet/poll_main.cpp), so that the one-shot commands load
// neither libmosquitto with its TLS libraries nor toml++: it takes this process's place, beside
// this program in the build tree, in ../libexec/zt55w31 once installed. Returns only on failure.
int RunPoller(char** argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv[0]);
    dir = dir.substr(0, dir.rfind('/') + 1);
    std::string tried;
    for (const std::string& path : {dir + "zt55w31-poll", dir + "../libexec/zt55w31/zt55w31-poll"}) {
        ::execv(path.c_str(), argv);
        if (tried.empty())
            tried = path + ": " + std::strerror(errno);
    }
    zt::Say("cannot start the poller: " + tried);
    return zt::kExitUsage;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    // The poller has options of its own, too many to share the other commands' help.
    if (argc > 1 && std::string(argv[1]) == "poll") {
#if defined(ZT_HAVE_FLEET) && !defined(_WIN32)
        return RunPoller(argv);
#endif
    }
    zt::ReadLocalZoneOnce();
    zt::PrepareConsole();
    zt::CliOptions options;
    std::string error;
    const std::vector<std::string> words = zt::CommandLineWords(argc, argv);
    if (!words.empty() && words.front() == "poll") {
#if defined(ZT_HAVE_FLEET) && defined(_WIN32)
        return zt::RunPollCommand(std::vector<std::string>(words.begin() + 1, words.end()));
#else
        zt::Say("this build has no poll command (it was built without toml++ and libmosquitto)");
        return zt::kExitUsage;
#endif
    }
    if (!zt::ParseCliArgs(words, &options, &error)) {
        zt::Say(error);
        // A script that asked for JSON reads its errors as JSON too, even when the line
        // did not parse as a whole.
        if (zt::AsksForJson(words))
            zt::PrintLine(zt::UsageErrorJson(error));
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
