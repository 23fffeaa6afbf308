#pragma once

// The stations of one line as an operator writes them, in the companion's options, the
// poller's configuration and the simulator's.

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// "1-8", "1,3,5", "1-4,9": stations 1..247, each once, in the order given. False on
// anything else, with *error saying why.
bool ParseStationList(const std::string& text, std::vector<std::uint8_t>* stations, std::string* error);

}  // namespace zt
