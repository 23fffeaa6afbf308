#pragma once

#include <string>

namespace zt {

// Why a line could not be opened or stopped working, in the operator's words. The window
// (on Qt's serial port and socket) and the companion and the poller (on the line layer here)
// map their own error codes onto these kinds, so both word a failure alike.
enum class OpenProblem {
    NotFound,     // "no such device"
    Permission,   // "permission denied"
    Busy,         // "busy": another program holds the port
    Unsupported,  // "unsupported line settings"
    Other,        // "cannot open"
};

// "KIND (DETAIL)", or the kind alone when the system says nothing more.
std::string OpenFailureText(OpenProblem problem, const std::string& detail);

enum class NetProblem {
    Refused,       // "connection refused"
    NameNotFound,  // "name not found"
    Timeout,       // no answer to the connect within the wait
    Closed,        // "connection closed by the peer"
    Unreachable,   // "host or network unreachable"
    Permission,    // "permission denied"
    Other,         // "network error (DETAIL)"
};

// How long a connect may take before it counts as no answer.
constexpr int kNetConnectWaitMs = 3000;

// The system's own text is kept only where the kind is vague.
std::string NetFailureText(NetProblem problem, const std::string& detail);

}  // namespace zt
