#pragma once

#include <string>
#include <vector>

namespace zt {

// zt55w31-cli poll: many sensors on many lines, every reading to an MQTT broker.
// `args` are the words after "poll". Returns the process exit code.
int RunPollCommand(const std::vector<std::string>& args);

// Its --help text.
std::string PollUsage();

}  // namespace zt
