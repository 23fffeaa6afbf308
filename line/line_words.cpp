/*
 * Turns a failure kind and the system's own text into one line for the operator. The two public
 * functions treat that text differently: a serial failure carries it in brackets after the kind, a
 * network failure drops it for each kind but Other. No state is kept.
 */
#include "line_words.h"

#include <algorithm>
#include <cctype>

namespace zt {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b)
{
    // The size test comes first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string OpenFailureText(OpenProblem problem, const std::string& detail)
{
    const char* kind = "cannot open";
    switch (problem) {
    case OpenProblem::NotFound:
        kind = "no such device";
        break;
    case OpenProblem::Permission:
        kind = "permission denied";
        break;
    case OpenProblem::Busy:
        kind = "busy";
        break;
    case OpenProblem::Unsupported:
        kind = "unsupported line settings";
        break;
    case OpenProblem::Other:
        break;
    }
    if (detail.empty())
        return kind;
    // Permission with the detail "Permission denied" gives just that, not "permission denied
    // (Permission denied)".
    if (EqualNoCase(detail, kind))
        return detail;
    return std::string(kind) + " (" + detail + ")";
}

std::string NetFailureText(NetProblem problem, const std::string& detail)
{
    switch (problem) {
    case NetProblem::Refused:
        return "connection refused";
    case NetProblem::NameNotFound:
        return "name not found";
    case NetProblem::Timeout:
        // Integer division: 3000 ms reads as 3 s, and 2500 would read as 2.
        return "no answer within " + std::to_string(kNetConnectWaitMs / 1000) + " s (host unreachable?)";
    case NetProblem::Closed:
        return "connection closed by the peer";
    case NetProblem::Unreachable:
        return "host or network unreachable";
    case NetProblem::Permission:
        return "permission denied";
    case NetProblem::Other:
        break;
    }
    return detail.empty() ? "network error" : "network error (" + detail + ")";
}

}  // namespace zt
