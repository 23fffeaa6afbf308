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
#ifdef ZT_HAVE_FLEET
#include "poll_command.h"
#endif

int main(int argc, char** argv)
{
    zt::ReadLocalZoneOnce();
    zt::PrepareConsole();
    zt::CliOptions options;
    std::string error;
    const std::vector<std::string> words = zt::CommandLineWords(argc, argv);
    // The poller has options of its own, too many to share the other commands' help.
    if (!words.empty() && words.front() == "poll") {
#ifdef ZT_HAVE_FLEET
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
