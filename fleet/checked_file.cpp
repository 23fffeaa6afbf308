/*
 * Opens a path, refuses anything but a regular file, and reads it in pieces up to a byte bound,
 * with failures told as text in *why. Open has to succeed before Read, which works on the handle
 * Open left in the object. ReadAll repeats Read until it returns 0. The two free functions at the
 * end chain Open and ReadAll on a local object, whose destructor closes the handle.
 */
#include "checked_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

std::string KindText(unsigned mode)
{
    const char* kind = S_ISDIR(mode) ? "a directory"
#ifndef _WIN32
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISBLK(mode)  ? "a block device"
#endif
                       : S_ISCHR(mode) ? "a character device"
                                       : "no ordinary file";
    return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

CheckedFile::~CheckedFile()
{
#ifdef _WIN32
    if (file_)
        std::fclose(static_cast<std::FILE*>(file_));
#else
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

bool CheckedFile::Open(const std::string& path, std::string* why, bool* absent)
{
    if (absent)
        *absent = false;
    auto failed = [&](int e) {
        if (absent)
            *absent = e == ENOENT;
        *why = std::strerror(e);
        return false;
    };
#ifdef _WIN32
    struct _stat64 st {};
    if (_stat64(path.c_str(), &st) != 0)
        return failed(errno);
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        *why = KindText(st.st_mode);
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return failed(errno);
    file_ = f;
    return true;
#else
    // O_NONBLOCK: an open of a FIFO without a writer would wait for one; of a serial device, for
    // its carrier. The check is made on what was opened, so a file swapped in between is seen.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved before the stat below can overwrite errno: if that stat fails too, the open's own
        // error is the one reported.
        const int e = errno;
        struct stat st {};
        if (e == ENXIO && ::stat(path.c_str(), &st) == 0) {  // a socket cannot be opened at all
            *why = KindText(st.st_mode);
            return false;
        }
        return failed(e);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved because close may change errno.
        const int e = errno;
        ::close(fd);
        return failed(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = KindText(st.st_mode);
        return false;
    }
    // Stored after the check has passed, so a refused path leaves fd_ at -1 and the destructor
    // with nothing to close.
    fd_ = fd;
    return true;
#endif
}

long CheckedFile::Read(char* out, std::size_t max, std::string* why)
{
#ifdef _WIN32
    std::FILE* f = static_cast<std::FILE*>(file_);
    const std::size_t n = std::fread(out, 1, max, f);
    // fread gives 0 both at the end and on an error; ferror tells them apart. Bytes read before an
    // error are handed out first.
    if (n == 0 && std::ferror(f)) {
        *why = std::strerror(errno);
        return -1;
    }
    return long(n);
#else
    // A signal can interrupt a read before any byte came (EINTR); that is no failure, so the read
    // is tried again.
    for (;;) {
        const ssize_t n = ::read(fd_, out, max);
        if (n >= 0)
            return long(n);
        if (errno != EINTR) {
            *why = std::strerror(errno);
            return -1;
        }
    }
#endif
}

bool CheckedFile::ReadAll(std::size_t maxBytes, std::string* text, std::string* why)
{
    text->clear();
    char chunk[16384];
    for (;;) {
        const long n = Read(chunk, sizeof chunk, why);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // Tested before the append, so *text does not outgrow the bound. With maxBytes 20000, a
        // file of 20001 bytes gives 16384, then 3617, and is refused; one of exactly 20000 passes.
        if (text->size() + std::size_t(n) > maxBytes) {
            *why = "larger than " + std::to_string(maxBytes) + " bytes, more than such a file holds";
            text->clear();
            return false;
        }
        text->append(chunk, std::size_t(n));
    }
}

bool ReadCheckedFile(const std::string& path, std::size_t maxBytes, std::string* text, std::string* why, bool* absent)
{
    CheckedFile f;
    return f.Open(path, why, absent) && f.ReadAll(maxBytes, text, why);
}

// Reads the whole content and drops it, so a file that opens but cannot be read, or is too large,
// is refused as well.
bool CheckRegularFile(const std::string& path, std::size_t maxBytes, std::string* why)
{
    CheckedFile f;
    std::string text;
    return f.Open(path, why) && f.ReadAll(maxBytes, &text, why);
}

}  // namespace zt
