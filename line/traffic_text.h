#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zt {

// ISO-8601 local time with milliseconds and the UTC offset ("2026-12-14T15:02:17.124+08:00"),
// now or at msecs since the epoch. With the offset, so that the hour repeated when the clocks go
// back, and a file read in another time zone, still give the right moment. Empty for times
// the C library cannot convert (outside the four-digit years, an offset of odd seconds).
std::string LocalTimestamp();
std::string LocalTimestamp(std::int64_t msecsSinceEpoch);

// The text of the traffic log's lines, without their time (link/traffic_log.h shows them):
//   TX 01 03 00 00 00 03 05 CB
//   RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok
// Bytes that come back after a request are read by the one frame reader and judged against
// that request; see TrafficLog for the verdicts. Bytes are as they came, one char each.
class TrafficText {
public:
    std::string Sent(const std::string& bytes);
    std::string Received(const std::string& bytes);
    std::string Dropped(const std::string& bytes);
    static std::string Event(int code);

private:
    std::string Verdicts(const std::string& bytes);
    static constexpr std::size_t kRequestSize = 8;
    std::string request_;  // the last request sent
    std::string reply_;    // bytes since the last request not yet closed into a frame
};

// The traffic log as the companion keeps it: each line stamped and written as it happens.
class TrafficFile {
public:
    TrafficFile() = default;
    TrafficFile(const TrafficFile&) = delete;
    TrafficFile& operator=(const TrafficFile&) = delete;
    ~TrafficFile();

    // Appends to `path`; false with the system's reason in *error.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return file_ != nullptr; }
    void Sent(const std::string& bytes) { Line(text_.Sent(bytes)); }
    void Received(const std::string& bytes) { Line(text_.Received(bytes)); }
    void Dropped(const std::string& bytes) { Line(text_.Dropped(bytes)); }
    void Event(int code) { Line(TrafficText::Event(code)); }

private:
    void Line(const std::string& line);
    std::FILE* file_ = nullptr;
    TrafficText text_;
};

}  // namespace zt
