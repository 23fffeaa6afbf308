#pragma once

// The poller's command line: the one-line form or --config FILE, read into the fleet's
// configuration; the broker's credentials and the default client id.

#include <string>
#include <vector>

#include "fleet_config.h"

namespace zt {

struct PollOptions {
    std::string configPath;
    FleetLine line;
    std::string stations;
    std::string broker;
    bool json = false;
    bool commands = false;  // --commands: also with --config
    bool help = false;
};

// 0 to run, or the exit code (help printed, or an error told).
int ParsePoll(const std::vector<std::string>& args, PollOptions* o, FleetConfig* c);

// User name and password: the environment first, then the credentials file.
bool ReadCredentials(const MqttSettings& m, std::string* user, std::string* password, std::string* error);

// zt55w31-<host name>, with the characters a topic cannot carry replaced.
std::string DefaultClientId();

}  // namespace zt
