#pragma once

// zt55w31-cli as a child process: its stdout and stderr on pipes, read with
// generous deadlines (only so that a hang fails the test instead of blocking it).

#include <chrono>
#include <string>
#include <vector>

#include "../support/child_process.h"

namespace zt_cli_test {

using Clock = std::chrono::steady_clock;
constexpr auto kHang = std::chrono::seconds(30);
constexpr int kHangMs = static_cast<int>(std::chrono::milliseconds(kHang).count());

struct Result {
    int exit = -1;  // -1: did not exit by itself
    std::string out;
    std::string err;
};

class Child {
public:
    bool Start(const std::string& exe, const std::vector<std::string>& args) { return child_.Start(exe, args); }

    // Reads until stdout holds a whole line; false if the child ended or hung first.
    bool WaitForLine() { return child_.WaitForLine(kHangMs); }

    void Signal(int sig) { child_.Signal(sig); }

    // Reads both pipes to their end and collects the exit code.
    Result Finish()
    {
        const int code = child_.Finish(kHangMs);
        return {code >= 0 ? code : -1, child_.Out(), child_.Err()};
    }

private:
    zt::ChildProcess child_;
};

inline Result RunProcess(const std::string& exe, const std::vector<std::string>& args)
{
    Child c;
    if (!c.Start(exe, args))
        return {};
    return c.Finish();
}

}  // namespace zt_cli_test
