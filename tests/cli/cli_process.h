#pragma once

// zt55w31-cli as a child process: its stdout and stderr on pipes, read with
// generous deadlines (only so that a hang fails the test instead of blocking it).

#include <chrono>
#include <functional>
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

    // Reads until `seen(stdout, stderr)` holds; false if the child ended or hung first.
    bool WaitFor(const std::function<bool(const std::string&, const std::string&)>& seen)
    {
        const auto deadline = Clock::now() + kHang;
        while (!seen(child_.Out(), child_.Err()))
            if (Clock::now() > deadline || !child_.Pump(50))
                return false;
        return true;
    }
    const std::string& Out() const { return child_.Out(); }
    const std::string& Err() const { return child_.Err(); }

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
