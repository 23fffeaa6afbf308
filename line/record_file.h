#pragma once

// A record that only grows (the calibration record), held by one run from its check before
// anything is sent to its last line: the folder and the file checked, an advisory lock that
// keeps a second run (of this or another program) off it, a probe write that shows there is
// room, and appends that are whole lines or nothing. POSIX and Win32.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Takes the file at `path` (UTF-8): its folder must exist; a file that is there must be a
    // regular file that begins with `header` (an empty one counts as new); it is locked for
    // this run (refused when another holds it, naming that process where the system tells);
    // and `reserve` bytes are written at its end, flushed to the disk and taken back, so that a
    // full or read-only disk is found before the run starts. False with *why set; `what`
    // names such a file in the reason ("calibration record").
    bool Open(const std::string& path, std::string_view header, const std::string& what, std::size_t reserve,
              std::string* why);
    bool IsOpen() const;
    // What the file held when it was taken, read through the lock's own handle: on POSIX, closing
    // any other handle of the file would drop the lock.
    const std::string& Text() const { return text_; }
    // Appends `lines` (each ending in "\n"; the header goes first into a new file) and flushes
    // them to the disk. On a failure, a disk that filled up included, the file is cut back to
    // where it was, so no cut line stays, and *why says what happened.
    bool Append(const std::string& lines, std::string* why);
    void Close();

private:
    bool Restore(std::uint64_t size);

#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::string header_;
    std::string text_;
    std::uint64_t size_ = 0;  // of the file as this run left it: where a failed append cuts back to
    bool needsHeader_ = false;
    bool endsOpen_ = false;
};

}  // namespace zt
