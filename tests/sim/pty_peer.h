#pragma once

// The test's side of the line: starting the zt55w31-sim process, opening its
// pty like the program does, and reading replies with deadlines.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/spawn_argv.h"

extern char** environ;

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

// Waits up to 5 s for pid to end. Returns the exit code, -1 when a signal ended it, -2 when it still runs.
inline int WaitExit(pid_t pid)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int st = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        usleep(10000);
    }
    return -2;
}

// A program run to its end with stdout and stderr kept in files under `scratch`.
struct Finished {
    int exit = -1;
    std::string out;
    std::string err;
};

inline Finished RunToEnd(const std::string& exe, const std::vector<std::string>& args, const std::string& scratch)
{
    const std::string outPath = scratch + "run-" + std::to_string(getpid()) + ".out";
    const std::string errPath = scratch + "run-" + std::to_string(getpid()) + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SpawnArgv argv(exe, args);
    pid_t pid = -1;
    Finished f;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.get(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return f;
    f.exit = WaitExit(pid);
    if (f.exit == -2) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    f.out = FileText(outPath);
    f.err = FileText(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return f;
}

// A running zt55w31-sim with its stdout on a pipe.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Before Start: stderr goes to this file instead of the test's own stderr.
    void CaptureStderr(const std::string& path) { errPath_ = path; }
    std::string StderrText() const { return FileText(errPath_); }

    // Starts the executable with `args` and waits for its READY line; the device path is then Device().
    bool Start(const std::string& exe, const std::vector<std::string>& args, std::string* error)
    {
        int p[2];
        if (pipe(p) != 0) {
            *error = "pipe";
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, p[0]);
        posix_spawn_file_actions_addclose(&fa, p[1]);
        if (!errPath_.empty())
            posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        SpawnArgv argv(exe, args);
        const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.get(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(p[1]);
        out_ = p[0];
        if (rc != 0) {
            pid_ = -1;
            *error = "posix_spawn " + exe + " failed";
            return false;
        }
        // One line, within 5 s.
        std::string line;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd pf{out_, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0)
                continue;
            char c[64];
            const ssize_t n = ::read(out_, c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<std::size_t>(n));
        }
        if (line.rfind("READY /", 0) != 0 || line.find('\n') == std::string::npos) {
            *error = "no READY line, got '" + line + "'";
            return false;
        }
        readyLine_ = line.substr(0, line.find('\n'));
        device_ = readyLine_.substr(6);
        return true;
    }

    const std::string& Device() const { return device_; }
    const std::string& ReadyLine() const { return readyLine_; }
    pid_t Pid() const { return pid_; }

    // Sends `sig` and waits (up to 5 s) for the exit. Returns the exit code, or -1 (killed, timeout).
    int StopWith(int sig)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, sig);
        const int code = WaitExit(pid_);
        if (code == -2)
            return -1;  // the destructor kills it
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string errPath_;
    std::string device_;
    std::string readyLine_;
};

}  // namespace zt_sim_test
