#pragma once

// zt55w31-cli as a child process: its stdout and stderr on pipes, read with
// generous deadlines (only so that a hang fails the test instead of blocking it).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/spawn_argv.h"

extern char** environ;

namespace zt_cli_test {

using Clock = std::chrono::steady_clock;
constexpr auto kHang = std::chrono::seconds(30);

struct Result {
    int exit = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }

    bool Start(const std::string& exe, const std::vector<std::string>& args)
    {
        int o[2], e[2];
        if (pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, e[1], STDERR_FILENO);
        SpawnArgv argv(exe, args);
        const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.get(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out_ = o[0];
        err_ = e[0];
        if (rc != 0)
            pid_ = -1;
        return rc == 0;
    }

    // Reads until stdout holds a whole line; false if the child ended or hung first.
    bool WaitForLine()
    {
        const auto deadline = Clock::now() + kHang;
        while (result_.out.find('\n') == std::string::npos) {
            if (Clock::now() > deadline || !Pump(100))
                return false;
        }
        return true;
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // Reads both pipes to their end and collects the exit code.
    Result Finish()
    {
        const auto deadline = Clock::now() + kHang;
        while (Clock::now() < deadline && Pump(100)) {
        }
        int st = 0;
        if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) {
            pid_ = -1;
            result_.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        return result_;
    }

private:
    // One poll over the open pipes; false once both have reached their end.
    bool Pump(int ms)
    {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0)
            return false;
        if (poll(p, 2, ms) <= 0)
            return true;
        int* fds[2] = {&out_, &err_};
        std::string* to[2] = {&result_.out, &result_.err};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = ::read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                to[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};

inline Result RunProcess(const std::string& exe, const std::vector<std::string>& args)
{
    Child c;
    if (!c.Start(exe, args))
        return {};
    return c.Finish();
}

}  // namespace zt_cli_test
