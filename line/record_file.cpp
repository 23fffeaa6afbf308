/*
 * Keeps a text file of records that one process at a time appends to, under an exclusive lock held
 * from opening to closing. Opening checks the first line against the expected header, reads the
 * whole file into memory and writes then removes a block of blanks, so that a lack of room shows
 * before the run starts. Appending adds the header or a missing line end first, flushes to the
 * device, and on failure cuts the file back to the last good size. That size, the open handle and
 * the two flags about the file's end are the state that opening sets and appending relies on.
 */
#include "record_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "measurement_csv.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

std::string FolderOf(const std::filesystem::path& file)
{
    // A bare name such as "run.csv" has an empty parent path, which stands for the current folder.
    const std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::string(".") : folder.u8string();
}

#ifdef _WIN32
std::string SystemError(DWORD code)
{
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string s = text;
    // The system ends its messages with a full stop and a line break, which would split the
    // one-line reason.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.'))
        s.pop_back();
    return s;
}
#else
// The holder of a conflicting lock, as the system names it: "process 1234 (zt55w31-cli)".
std::string Holder(int fd)
{
    // F_GETLK overwrites the structure with the lock in the way, or sets F_UNLCK when that lock
    // has gone in the meantime; then no process can be named.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0)
        return "another process";
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(probe.l_pid) + "/comm");
    std::getline(comm, name);
    return "process " + std::to_string(probe.l_pid) + (name.empty() ? "" : " (" + name + ")");
}

// Writes all of `bytes`, as many calls as it takes; "" or why not.
std::string WriteAll(int fd, std::string_view bytes)
{
    // A short write is carried on from where it stopped: of 100 bytes with 60 taken, the next call
    // offers 40 from offset 60. A result of 0 counts as failure, since repeating it could loop for
    // ever.
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? std::strerror(errno) : "nothing could be written";
        put += static_cast<std::size_t>(n);
    }
    return std::string();
}
#endif

}  // namespace

RecordFile::~RecordFile() { Close(); }

bool RecordFile::IsOpen() const
{
#ifdef _WIN32
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

bool RecordFile::Open(const std::string& path, std::string_view header, const std::string& what, std::size_t reserve,
                      std::string* why)
{
    namespace fs = std::filesystem;
    // A record still open is given up first, its lock included, even if the new path is then
    // refused.
    Close();
    const fs::path file = fs::u8path(path);
    std::error_code ec;
    const std::string folder = FolderOf(file);
    if (!fs::is_directory(fs::u8path(folder), ec)) {
        *why = "the folder " + folder + " does not exist";
        return false;
    }
    // Type and header first, without writing: a file of another kind is never touched.
    if (!CsvAppendable(path, header, what, why, nullptr))
        return false;
    // Asked before the open below, which creates a missing file; a refused run removes only a file
    // that was not there.
    const bool existed = fs::exists(file, ec);
#ifdef _WIN32
    // FILE_WRITE_DATA is needed to cut the file back. With it writes land at the file pointer, so
    // each write seeks to the end first.
    HANDLE h = CreateFileW(file.wstring().c_str(), FILE_READ_DATA | FILE_APPEND_DATA | FILE_WRITE_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = SystemError(GetLastError());
        return false;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        *why = "in use by another run (another program holds its lock)";
        return false;
    }
    handle_ = h;
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    text_.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!text_.empty() &&
        (!ReadFile(h, text_.data(), static_cast<DWORD>(text_.size()), &got, nullptr) || got != text_.size())) {
        *why = "cannot read it to see what it holds: " + SystemError(GetLastError());
        Close();
        return false;
    }
#else
    // O_APPEND puts every write at the current end, also after a truncation, so no seek is needed.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // Start and length stay zero, which locks the whole file however far it grows. A lock of this
    // kind belongs to the process and is lost when it closes any descriptor of the file, so
    // nothing may open and close this path again while the record is open.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        *why = "in use by another run: " + Holder(fd) + " holds its lock";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    text_.clear();
    char chunk[65536];
    for (off_t at = 0;;) {
        // Read at explicit offsets until a call returns 0, so the size need not be known
        // beforehand.
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = std::string("cannot read it to see what it holds: ") + std::strerror(errno);
            Close();
            return false;
        }
        if (n == 0)
            break;
        text_.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
#endif
    header_ = header;
    // Another run may have begun the file between the first look and the lock.
    needsHeader_ = text_.empty();
    // Without any line break the whole text is taken as the first line, so a file holding just an
    // unended header still passes.
    const std::size_t firstEnd = text_.find('\n');
    std::string first = text_.substr(0, firstEnd);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (!needsHeader_ && first != header_) {
        *why = "the file is not a " + what + " of this program in the current format";
        Close();
        return false;
    }
    endsOpen_ = !text_.empty() && text_.back() != '\n';
    size_ = text_.size();
    // The probe: as much as the run will write, then taken back.
    const std::string probe(reserve, ' ');
    std::string failed;
#ifdef _WIN32
    DWORD put = 0;
    SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END);
    if (!probe.empty() && (!WriteFile(h, probe.data(), static_cast<DWORD>(probe.size()), &put, nullptr) ||
                           put != probe.size() || !FlushFileBuffers(h)))
        failed = SystemError(GetLastError());
#else
    // With 1200 bytes in the file and a reserve of 5000, the file grows to 6200 and is then cut
    // back to 1200.
    failed = WriteAll(fd, probe);
    // EINVAL means that this kind of file cannot be synced, which is no write error.
    if (failed.empty() && !probe.empty() && ::fsync(fd) != 0 && errno != EINVAL)
        failed = std::strerror(errno);
#endif
    // Restored even after a failed write, as part of the blanks may be in the file; the write's
    // own error is the one reported.
    if (!Restore(size_) && failed.empty())
        failed = "the probe write could not be taken back";
    if (!failed.empty()) {
        *why = "a probe write failed, so the run's lines would not fit: " + failed;
        Close();
        if (!existed)
            fs::remove(file, ec);  // refused: nothing of the run stays behind
        return false;
    }
    return true;
}

// Cuts the file to `size` bytes and flushes, so that the shorter length reaches the device too.
bool RecordFile::Restore(std::uint64_t size)
{
#ifdef _WIN32
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(static_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) &&
           SetEndOfFile(static_cast<HANDLE>(handle_)) && FlushFileBuffers(static_cast<HANDLE>(handle_));
#else
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        if (errno != EINTR)
            return false;
    return ::fsync(fd_) == 0 || errno == EINVAL;
#endif
}

// Either all of `lines` is added or the file is cut back to its earlier size. The caller ends the
// last line itself: the flag for an open end is cleared without looking at the text.
bool RecordFile::Append(const std::string& lines, std::string* why)
{
    if (!IsOpen()) {
        *why = "the record is not open";
        return false;
    }
    std::string text;
    if (needsHeader_)
        text = header_ + "\n";
    else if (endsOpen_)
        text = "\n";  // a line a crash cut short ends before the new ones
    text += lines;
    std::string failed;
#ifdef _WIN32
    HANDLE h = static_cast<HANDLE>(handle_);
    DWORD put = 0;
    SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_END);
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put != text.size() ||
        !FlushFileBuffers(h))
        failed = SystemError(GetLastError());
#else
    failed = WriteAll(fd_, text);
    if (failed.empty() && ::fsync(fd_) != 0 && errno != EINVAL)
        failed = std::strerror(errno);
#endif
    if (!failed.empty()) {
        // The flags stay as they were, so a repeated call puts the header or line break in front
        // again.
        Restore(size_);
        *why = failed;
        return false;
    }
    size_ += text.size();  // a later failure cuts back to here
    needsHeader_ = false;
    endsOpen_ = false;
    return true;
}

// May be called repeatedly: the handle is reset, so a second call does nothing.
void RecordFile::Close()
{
#ifdef _WIN32
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));  // the lock goes with the handle
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0) {
        ::close(fd_);  // and with it the lock
        fd_ = -1;
    }
#endif
}

}  // namespace zt
