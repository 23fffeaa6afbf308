#pragma once

// The spool: what a stop could not hand to the broker, one JSON object a line, kept
// for the next start. The file is the poller's own but outlives it: a crash, a full
// disk or a hand edit may leave any bytes in it, so every line is checked on its own
// and a damaged one is skipped and counted, never fatal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fleet_payload.h"

namespace zt {

// {"topic":"...","payload":"...","retain":false,"reading":true}; retain and reading may be
// missing (false and true). False for anything else: not JSON, a key of the wrong type.
bool ParseSpoolLine(std::string_view text, MqttMessage* out);
std::string SpoolLine(const MqttMessage& m);

struct SpoolContent {
    std::vector<MqttMessage> messages;
    std::size_t damaged = 0;        // lines that are no message
    std::size_t unpublishable = 0;  // messages no broker would take (a topic with a wildcard, ...)
    bool found = false;
};

// Reads `text` line by line (an unfinished last line counts as damaged).
SpoolContent ParseSpool(std::string_view text);
SpoolContent ReadSpool(const std::string& path);

// Replaces `path` as a whole: a temporary file beside it, flushed to disk, then renamed, so
// that a crash or a full disk leaves the old content. False with the reason in *error.
bool WriteSpool(const std::string& path, const std::vector<MqttMessage>& messages, std::string* error);

}  // namespace zt
