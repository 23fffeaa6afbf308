// zt55w31-poll: the poller, which `zt55w31-cli poll` runs in its place (exec, the same process),
// so that the one-shot commands load neither libmosquitto with its TLS libraries nor toml++.

#include <string>
#include <vector>

#include "console.h"
#include "local_zone.h"
#include "poll_command.h"

int main(int argc, char** argv)
{
    zt::ReadLocalZoneOnce();
    zt::PrepareConsole();
    // Started as "zt55w31-poll poll ARGS..." by the companion, or by hand as "zt55w31-poll ARGS...".
    std::vector<std::string> words = zt::CommandLineWords(argc, argv);
    if (!words.empty() && words.front() == "poll")
        words.erase(words.begin());
    return zt::RunPollCommand(words);
}
