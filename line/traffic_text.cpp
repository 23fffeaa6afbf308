/*
 * Builds the traffic log's lines from the bytes of the line and writes them, stamped, to a file.
 * Sent remembers the request; Received and Dropped add their bytes to a shared reply buffer, which
 * Verdicts judges against that request. Finished frames are cut from the buffer, while an
 * unfinished tail waits for the next bytes or is discarded by the next Sent. A request must
 * therefore be recorded before its reply.
 */
#include "traffic_text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hex_text.h"
#include "reply_check.h"

namespace zt {

namespace {

std::string Hex(const std::string& bytes)
{
    std::string text = RequestHexText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // pop_back on an empty string is undefined, hence the test.
    if (!text.empty())
        text.pop_back();
    return text;
}

const std::uint8_t* Data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The local time of `secs` and its offset from UTC in seconds.
bool LocalTime(std::time_t secs, std::tm* t, long* offset)
{
#ifdef _WIN32
    if (localtime_s(t, &secs) != 0)
        return false;
    // _mkgmtime may change its argument, so it gets a copy. Reading local fields as UTC yields the
    // offset: at +08:00 the result is 28800 s ahead of `secs`.
    std::tm copy = *t;
    const std::time_t asUtc = _mkgmtime(&copy);
    if (asUtc == -1)
        return false;
    *offset = long(asUtc - secs);
    return true;
#else
    if (!localtime_r(&secs, t))
        return false;
    *offset = t->tm_gmtoff;
    return true;
#endif
}

}  // namespace

std::string LocalTimestamp()
{
    using namespace std::chrono;
    return LocalTimestamp(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string LocalTimestamp(std::int64_t msecsSinceEpoch)
{
    // Every recorded line is stamped: the C library's conversion (the zone read once, see
    // ReadLocalZoneOnce) and a printf cost little.
    const std::int64_t ms = ((msecsSinceEpoch % 1000) + 1000) % 1000;
    // With `ms` in 0..999 the division is exact, also before the epoch: -1 gives ms 999 and secs
    // -1.
    const std::time_t secs = static_cast<std::time_t>((msecsSinceEpoch - ms) / 1000);
    std::tm t{};
    long offsetSecs = 0;
    if (!LocalTime(secs, &t, &offsetSecs) || t.tm_year < 1 - 1900 || t.tm_year > 9999 - 1900 || offsetSecs % 60 != 0)
        return std::string();
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900, t.tm_mon + 1,
                          t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    // In minutes, the sign written apart: -12600 s becomes -210, then "-03:30".
    const long offset = offsetSecs / 60;
    if (offset == 0)
        text[n++] = 'Z';
    else
        n += std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                           std::labs(offset) % 60);
    return std::string(text, std::size_t(n));
}

std::string TrafficText::Sent(const std::string& bytes)
{
    // What is left of the last reply was already told as incomplete.
    reply_.clear();
    request_ = bytes;
    return "TX " + Hex(bytes);
}

std::string TrafficText::Received(const std::string& bytes) { return "RX " + Hex(bytes) + Verdicts(bytes); }

std::string TrafficText::Dropped(const std::string& bytes) { return "RX " + Hex(bytes) + " dropped" + Verdicts(bytes); }

std::string TrafficText::Event(int code) { return "EV " + std::to_string(code); }

std::string TrafficText::Verdicts(const std::string& bytes)
{
    reply_ += bytes;
    // CheckReply is given no request length, so only a request of the full size may reach it.
    if (request_.size() != kRequestSize) {
        // Nothing was asked, so nothing can be framed against it.
        reply_.clear();
        return " unframed";
    }
    const std::uint8_t* request = Data(request_);
    std::string out;
    // One arrival can close several frames; each pass judges and removes one.
    while (!reply_.empty()) {
        const std::uint8_t* data = Data(reply_);
        const std::size_t count = reply_.size();
        const ReplyVerdict v = CheckReply(request, data, count);
        // The bytes stay buffered: 5 of 11 tell "incomplete 5/11", and the next 6 complete the
        // same frame.
        if (!v.complete) {
            if (v.status != ReplyStatus::Incomplete)
                out += " unframed";
            else if (count - v.start < v.length)
                out += " incomplete " + std::to_string(count - v.start) + '/' + std::to_string(v.length);
            else
                out += " incomplete";
            break;
        }
        if (v.start > 0)
            out += " stray " + std::to_string(v.start);
        out += v.status == ReplyStatus::BadCrc ? " crc=bad" : " crc=ok";
        if (v.status != ReplyStatus::Ok && v.status != ReplyStatus::BadCrc)
            out += " refused: " + ReplyProblem(request, v, data, count, 0);
        // Invalidates `data`, so the refusal text has to be built before this.
        reply_.erase(0, v.start + v.length);
    }
    return out;
}

TrafficFile::~TrafficFile()
{
    if (file_)
        std::fclose(file_);
}

bool TrafficFile::Open(const std::string& path, std::string* error)
{
    if (file_)
        std::fclose(file_);
    // If this fails, file_ is null and Line writes nothing.
    file_ = std::fopen(path.c_str(), "a");
    if (!file_ && error)
        *error = std::strerror(errno);
    return file_ != nullptr;
}

void TrafficFile::Line(const std::string& line)
{
    // The callers have built the text already, so the request and reply state advances even with
    // no file open.
    if (!file_)
        return;
    std::string stamp = LocalTimestamp();
    if (stamp.empty())
        stamp = "?";
    const std::string text = stamp + ' ' + line + '\n';
    std::fwrite(text.data(), 1, text.size(), file_);
    // Hands each line to the system at once, so it outlives a crash of the program.
    std::fflush(file_);
}

}  // namespace zt
