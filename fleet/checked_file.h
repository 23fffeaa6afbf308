#pragma once

// The files the poller reads that someone else put in place: its configuration, the broker's
// credentials, the TLS CA file, the spool. Each is opened without blocking (a FIFO would
// otherwise hold the poller before it could see a stop) and checked on the descriptor itself to
// be a regular file, and read with a bound, so that a device or a FIFO named by mistake costs
// one line and exit 6, never a hang or all the memory.

#include <cstddef>
#include <string>

namespace zt {

class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // False with *why as what the path is ("it is a FIFO, not a regular file", or the system's
    // reason, "No such file or directory"); *absent tells the missing file apart.
    bool Open(const std::string& path, std::string* why, bool* absent = nullptr);

    // Up to `max` bytes into *out; 0 at the end. -1 with *why on an error.
    long Read(char* out, std::size_t max, std::string* why);

    // The whole file, refused when it holds more than `maxBytes` (only one byte past the bound is read).
    bool ReadAll(std::size_t maxBytes, std::string* text, std::string* why);

private:
    int fd_ = -1;
#ifdef _WIN32
    void* file_ = nullptr;  // std::FILE*
#endif
};

// Open + ReadAll for a small file.
bool ReadCheckedFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* why,
                     bool* absent = nullptr);

// Only the check, for a file a library opens itself (the CA file, which OpenSSL reads).
bool CheckRegularFile(const std::string& path, std::size_t maxBytes, std::string* why);

}  // namespace zt
