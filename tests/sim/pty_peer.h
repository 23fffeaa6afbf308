#pragma once

// The test's side of the line: starting the zt55w31-sim process, opening its
// pty like the program does, and reading replies with deadlines.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/child_process.h"

namespace zt_sim_test {

using Clock = std::chrono::steady_clock;

// Opens a serial device raw, as the program does. -1 on failure.
inline int OpenRaw(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

inline bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until `want` bytes have arrived or `timeoutMs` has passed; *reads counts the read() calls that gave bytes.
inline std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t want, int timeoutMs, int* reads = nullptr)
{
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        std::uint8_t buf[256];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            if (reads)
                ++*reads;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program run to its end (within 5 s, else killed) with what it wrote on stdout and stderr.
struct Finished {
    int exit = -1;  // -1: ended by a signal or killed
    std::string out;
    std::string err;
};

inline Finished RunToEnd(const std::string& exe, const std::vector<std::string>& args)
{
    zt::ChildProcess child;
    Finished f;
    if (!child.Start(exe, args))
        return f;
    const int code = child.Finish(5000);
    f.exit = code >= 0 ? code : -1;
    f.out = child.Out();
    f.err = child.Err();
    return f;
}

// A running zt55w31-sim with its stdout on a pipe.
class SimProcess {
public:
    // Before Start: stderr goes to this file instead of the test's own stderr.
    void CaptureStderr(const std::string& path) { errPath_ = path; }
    std::string StderrText() const { return FileText(errPath_); }

    // Starts the executable with `args` and waits for its READY line; the device path is then Device().
    bool Start(const std::string& exe, const std::vector<std::string>& args, std::string* error)
    {
        const zt::Stream err = errPath_.empty() ? zt::Stream::Shared() : zt::Stream::File(errPath_);
        if (!child_.Start(exe, args, zt::Stream::Pipe(), err)) {
            *error = child_.Why();
            return false;
        }
        // One line, within 5 s.
        const bool whole = child_.WaitForLine(5000);
        const std::string& line = child_.Out();
        if (line.rfind("READY /", 0) != 0 || !whole) {
            *error = "no READY line, got '" + line + "'";
            return false;
        }
        readyLine_ = line.substr(0, line.find('\n'));
        device_ = readyLine_.substr(6);
        return true;
    }

    const std::string& Device() const { return device_; }
    const std::string& ReadyLine() const { return readyLine_; }
    pid_t Pid() const { return child_.Pid(); }

    // Sends `sig` (0: none) and waits (up to 5 s) for the exit. Returns the exit code, or -1 (killed, timeout).
    int StopWith(int sig)
    {
        if (!child_.Running())
            return -1;
        child_.Signal(sig);
        const int code = child_.Wait(5000);
        return code >= 0 ? code : -1;  // a child still running: the destructor kills it
    }

private:
    zt::ChildProcess child_;
    std::string errPath_;
    std::string device_;
    std::string readyLine_;
};

}  // namespace zt_sim_test
