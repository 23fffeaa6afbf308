/*
 * Tells network endpoints from serial device paths and splits an endpoint into framing, host and
 * port. ParseEndpoint settles the scheme first, cuts the rest at its last colon, then checks the
 * host before the port; the first fault ends it with a reason. Host names are not looked up here.
 */
#include "net_endpoint.h"

#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace zt {

namespace {

constexpr char kRtuScheme[] = "tcp://";
constexpr char kMbapScheme[] = "modbus-tcp://";

// Folds only A to Z of the text, whatever the locale, so the prefix has to be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool IsIpv6(const std::string& host)
{
    in6_addr address{};
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

}  // namespace

// A misspelt scheme counts too, so that SerialLine::Open reports ParseEndpoint's reason instead of
// trying the text as a device path.
bool IsNetworkDevice(const std::string& device) { return device.find("://") != std::string::npos; }

bool ParseEndpoint(const std::string& text, NetEndpoint* endpoint, std::string* error)
{
    // Filled here and copied out only at the end, so a failed parse leaves *endpoint untouched.
    NetEndpoint ep;
    std::string rest;
    if (StartsWithNoCase(text, kRtuScheme)) {
        rest = text.substr(std::strlen(kRtuScheme));
    } else if (StartsWithNoCase(text, kMbapScheme)) {
        ep.framing = NetEndpoint::Framing::Mbap;
        rest = text.substr(std::strlen(kMbapScheme));
    } else {
        *error = text + ": expected tcp://HOST:PORT or modbus-tcp://HOST:PORT";
        return false;
    }
    // The port follows the last colon; an IPv6 address has colons of its own, hence its brackets.
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        *error = text + ": no port (HOST:PORT)";
        return false;
    }
    std::string host = rest.substr(0, colon);
    const std::string portText = rest.substr(colon + 1);
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']' || host.size() < 2) {
            *error = text + ": an IPv6 address ends with ']'";
            return false;
        }
        host = host.substr(1, host.size() - 2);
        if (!IsIpv6(host)) {
            *error = text + ": \"" + host + "\" is not an IPv6 address";
            return false;
        }
    } else if (host.find(':') != std::string::npos) {
        *error = text + ": write an IPv6 address in brackets, e.g. [::1]:502";
        return false;
    }
    if (host.empty() || host.find('/') != std::string::npos || host.find(' ') != std::string::npos) {
        *error = text + ": no host name or address";
        return false;
    }
    bool ok = !portText.empty();
    unsigned long port = 0;
    for (const char c : portText) {
        // The limit is tested before each digit is added, so a long run of digits fails early: in
        // 655360 the last 0 meets 65536. A value such as 99999 passes here and fails the range
        // test below.
        ok = ok && c >= '0' && c <= '9' && port <= 65535;
        port = port * 10 + unsigned(c - '0');
    }
    if (!ok || port < 1 || port > 65535) {
        *error = text + ": the port is a number from 1 to 65535";
        return false;
    }
    ep.host = host;
    ep.port = std::uint16_t(port);
    *endpoint = ep;
    return true;
}

}  // namespace zt
