#pragma once

// One way for tests and benchmarks to run another program: spawned with posix_spawnp, its
// stdout and stderr each on a pipe read with deadlines, in a file, on /dev/null or shared with
// this process; waited for with a deadline, and killed and reaped when the object goes, so that
// a hang fails the test instead of blocking it or leaving the child behind. POSIX only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zt {

// Where one of the child's output streams goes.
struct Stream {
    enum class To { Pipe, File, Null, Shared };
    To to = To::Pipe;
    std::string path;  // for File: truncated, or made

    static Stream Pipe() { return {}; }
    static Stream File(const std::string& path) { return {To::File, path}; }
    static Stream Null() { return {To::Null, {}}; }
    static Stream Shared() { return {To::Shared, {}}; }
};

// This process's environment with `settings` ("NAME=value") in place of any of the same names.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::size_t equals = entry.find('=');
        bool replaced = false;
        for (const std::string& s : settings)
            replaced = replaced || (equals != std::string::npos && s.compare(0, equals + 1, entry, 0, equals + 1) == 0);
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    // Wait's answers besides an exit code.
    static constexpr int kSignalled = -1;
    static constexpr int kRunning = -2;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }

    // Starts `exe` (looked up on PATH when it has no slash) with `args`; `env` empty keeps this
    // process's environment. False with Why() set when it cannot be started.
    bool Start(const std::string& exe, const std::vector<std::string>& args, Stream out = Stream::Pipe(),
               Stream err = Stream::Pipe(), const std::vector<std::string>& env = {})
    {
        std::vector<std::string> strings{exe};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings = env;
        std::vector<char*> envp;
        for (std::string& s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int childEnds[2] = {-1, -1};
        const Stream* streams[2] = {&out, &err};
        bool ok = true;
        for (int i = 0; i < 2 && ok; ++i) {
            const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
            switch (streams[i]->to) {
            case Stream::To::Pipe: {
                int p[2];
                ok = pipe2(p, O_CLOEXEC) == 0;
                if (ok) {
                    fds_[i] = p[0];
                    childEnds[i] = p[1];
                    posix_spawn_file_actions_adddup2(&fa, p[1], target);
                }
                break;
            }
            case Stream::To::File:
                posix_spawn_file_actions_addopen(&fa, target, streams[i]->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                                 0600);
                break;
            case Stream::To::Null:
                posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
                break;
            case Stream::To::Shared:
                break;
            }
        }
        int rc = ok ? 0 : errno;
        if (ok)
            rc = posix_spawnp(&pid_, exe.c_str(), &fa, nullptr, argv.data(), env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&fa);
        for (int fd : childEnds)
            if (fd >= 0)
                ::close(fd);
        if (rc != 0) {
            pid_ = -1;
            why_ = exe + ": " + std::strerror(rc);
            return false;
        }
        return true;
    }

    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    const std::string& Why() const { return why_; }
    // What the piped streams have given so far.
    const std::string& Out() const { return text_[0]; }
    const std::string& Err() const { return text_[1]; }

    void Signal(int sig)
    {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    // One poll over the open pipes, up to `ms`; false once both have reached their end.
    bool Pump(int ms)
    {
        pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (fds_[0] < 0 && fds_[1] < 0)
            return false;
        if (poll(p, 2, ms) <= 0)
            return true;
        for (int i = 0; i < 2; ++i) {
            if (fds_[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds_[i], buf, sizeof buf);
            if (n > 0) {
                text_[i].append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ::close(fds_[i]);
                fds_[i] = -1;
            }
        }
        return fds_[0] >= 0 || fds_[1] >= 0;
    }

    // Reads until stdout holds a whole line; false when the pipes ended or timeoutMs passed first.
    bool WaitForLine(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text_[0].find('\n') == std::string::npos) {
            if (Clock::now() > deadline || !Pump(50))
                return false;
        }
        return true;
    }

    // Waits up to timeoutMs for the child to end: its exit code, kSignalled, or kRunning.
    // `usage` gets its CPU time and peak memory once it has ended.
    int Wait(int timeoutMs, rusage* usage = nullptr)
    {
        if (pid_ <= 0)
            return status_;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st = 0;
            rusage u{};
            if (wait4(pid_, &st, WNOHANG, &u) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : kSignalled;
                if (usage)
                    *usage = u;
                return status_;
            }
            if (Clock::now() >= deadline)
                return kRunning;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Reads the pipes to their end and waits for the exit, within timeoutMs in all; then kills
    // a child still running. Its exit code, kSignalled, or kRunning when it had to be killed.
    int Finish(int timeoutMs, rusage* usage = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline && Pump(50)) {
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int code = Wait(static_cast<int>(std::max<long long>(left, 0)), usage);
        if (code == kRunning) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return code;
    }

private:
    pid_t pid_ = -1;
    int status_ = kRunning;
    int fds_[2] = {-1, -1};
    std::string text_[2];
    std::string why_;
};

}  // namespace zt
