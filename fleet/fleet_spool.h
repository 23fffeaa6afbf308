#pragma once

// The spool: what a stop could not hand to the broker, one JSON object a line, kept
// for the next start. The file is the poller's own but outlives it: a crash, a full
// disk or a hand edit may leave any bytes in it, so every line is checked on its own
// and a damaged one is skipped and counted, never fatal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    std::vector<MqttMessage> messages;  // in the file's order
    std::size_t damaged = 0;            // lines that are no message
    std::size_t unpublishable = 0;      // messages no broker would take (a topic with a wildcard, ...)
    std::size_t dropped = 0;            // older messages past the bound, as the full buffer drops them
    std::size_t superseded = 0;         // retained messages a later one of their topic replaced
    bool found = false;
};

// The spool read as a stream: each line judged as it comes, and only the newest `keep` readings
// (and `keep` state messages, the newest per retained topic) held, so that a spool of any size
// costs what the buffer holds. A line longer than any message is damaged, and not kept while read.
class SpoolReader {
public:
    explicit SpoolReader(std::size_t keep = SIZE_MAX);
    ~SpoolReader();
    SpoolReader(const SpoolReader&) = delete;
    SpoolReader& operator=(const SpoolReader&) = delete;

    void Feed(std::string_view bytes);
    SpoolContent Finish();  // an unfinished last line counts as damaged

private:
    struct Kept;
    void Line(std::string_view line);
    std::size_t keep_;
    std::string partial_;
    bool overlong_ = false;  // the line under way is past the bound: skipped to its end
    std::unique_ptr<Kept> kept_;
    SpoolContent out_;
};

// Reads `text` line by line.
SpoolContent ParseSpool(std::string_view text, std::size_t keep = SIZE_MAX);

// Reads the file at `path` as a stream; an absent file is no spool (found false). False with
// *why when it cannot be read or is no regular file (a FIFO, a directory, a device). `stopped`
// is asked between pieces: a stop while a large spool is read ends the read.
bool ReadSpool(const std::string& path, std::size_t keep, SpoolContent* out, std::string* why,
               const std::function<bool()>& stopped = {});

// Whether a spool can be written at `path` when the poller stops: its folder exists and takes
// files. False with *why when it never can (exit 6); *warning when it can but now would fail (a
// full disk).
bool CheckSpoolFolder(const std::string& path, std::string* why, std::string* warning);

// Replaces `path` as a whole: a temporary file beside it, flushed to disk, then renamed, so
// that a crash or a full disk leaves the old content. False with the reason in *error.
bool WriteSpool(const std::string& path, const std::vector<MqttMessage>& messages, std::string* error);

}  // namespace zt
