#include "sim_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zt {

namespace {

bool ParseInt(const std::string& text, long long lo, long long hi, long long* out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool ParseWords(const std::string& text, std::array<std::uint16_t, 3>* out)
{
    std::array<std::uint16_t, 3> w{};
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        if ((i < 2) != (comma != std::string::npos))
            return false;
        const std::string part = text.substr(from, i < 2 ? comma - from : std::string::npos);
        long long v = 0;
        if (!ParseInt(part, 0, 65535, &v))
            return false;
        w[i] = static_cast<std::uint16_t>(v);
        from = comma + 1;
    }
    *out = w;
    return true;
}

}  // namespace

std::string SimUsage()
{
    return "Usage: zt55w31-sim [options]\n"
           "\n"
           "Simulated ZT55W31 sensor (Modbus RTU) on a pseudo-terminal, or on TCP with --listen. Prints\n"
           "'READY <device>' on stdout when it answers; stops on SIGINT, SIGTERM or SIGHUP and prints a\n"
           "summary on stderr.\n"
           "\n"
           "Options:\n"
           "  --device PATH         use this serial device instead of creating a pty\n"
           "  --link PATH           symlink to the pty slave at PATH (replaced atomically, removed at exit)\n"
           "  --station N           station address 1..247 (default 1)\n"
           "  --values T,H,P        fixed registers 0..2 in hundredths (default: slowly varying)\n"
           "  --offsets A,B,C       calibration offsets, registers 7..9, raw 16-bit words (default 0,0,0)\n"
           "  --baud N              line rate for the emulated timing (default 9600)\n"
           "  --turnaround-ms N     delay before a reply (default 5)\n"
           "  --jitter-ms N         each reply starts up to N ms later still, at random (default 0)\n"
           "  --no-line-emulation   reply at once, in one write (fast tests)\n"
           "  --listen ADDR:PORT    serve TCP connections on ADDR (numeric; IPv6 in brackets) instead of\n"
           "                        a pty; port 0 takes a free one. Prints 'READY tcp://ADDR:PORT'\n"
           "  --framing rtu|mbap    with --listen: RTU frames with their CRC (default), or Modbus TCP\n"
           "  --fault NAME          none|silence|bad-crc|short|split|stray|exception, on every reply\n"
           "  --random-faults P     each reply gets one random fault with probability P (0..1)\n"
           "  --seed N              seed for random faults, stray bytes and the variation\n"
           "  -h, --help            this text\n"
           "  --version             the program's version\n"
           "\n"
           "Exit codes:\n"
           "  0  stopped by a signal (after the summary), or --help, --version\n"
           "  1  the simulated sensor could not start: the pseudo-terminal, the device or the link\n"
           "  2  bad options\n";
}

bool ParseSimArgs(const std::vector<std::string>& args, SimOptions* options, bool* help, std::string* error,
                  bool* version)
{
    SimOptions o = *options;
    *help = false;
    if (version)
        *version = false;
    bool framingGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        auto take = [&](std::string* v) {
            if (hasValue) {
                *v = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        auto bad = [&](const std::string& v, const std::string& what) {
            *error = "bad value for " + name + ": '" + v + "' (" + what + ")";
            return false;
        };
        auto flag = [&]() {
            if (hasValue) {
                *error = name + " takes no value";
                return false;
            }
            return true;
        };

        std::string v;
        long long n = 0;
        if (name == "-h" || name == "--help") {
            if (!flag())
                return false;
            *help = true;
        } else if (name == "--version" && version) {
            if (!flag())
                return false;
            *version = true;
        } else if (name == "--no-line-emulation") {
            if (!flag())
                return false;
            o.line_emulation = false;
        } else if (name == "--listen") {
            if (!take(&v))
                return false;
            const std::size_t colon = v.rfind(':');
            if (colon == std::string::npos)
                return bad(v, "ADDR:PORT");
            std::string host = v.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            const std::string port = v.substr(colon + 1);
            if (host.empty() || port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535)
                return bad(v, "ADDR:PORT, port 0..65535");
            o.listen_host = host;
            o.listen_port = std::stoi(port);
        } else if (name == "--framing") {
            if (!take(&v))
                return false;
            if (v != "rtu" && v != "mbap")
                return bad(v, "rtu or mbap");
            framingGiven = true;
            o.mbap = v == "mbap";
        } else if (name == "--device") {
            if (!take(&v))
                return false;
            if (v.empty())
                return bad(v, "a path");
            o.device = v;
        } else if (name == "--link") {
            if (!take(&v))
                return false;
            if (v.empty())
                return bad(v, "a path");
            o.link = v;
        } else if (name == "--station") {
            if (!take(&v))
                return false;
            if (!ParseInt(v, 1, 247, &n))
                return bad(v, "1..247");
            o.station = static_cast<std::uint8_t>(n);
        } else if (name == "--values") {
            std::array<std::uint16_t, 3> w{};
            if (!take(&v))
                return false;
            if (!ParseWords(v, &w))
                return bad(v, "three words 0..65535, e.g. 2534,6000,10000");
            o.values = w;
        } else if (name == "--offsets") {
            if (!take(&v))
                return false;
            if (!ParseWords(v, &o.offsets))
                return bad(v, "three words 0..65535, e.g. 0,65386,50");
        } else if (name == "--baud") {
            if (!take(&v))
                return false;
            if (!ParseInt(v, 50, 4000000, &n))
                return bad(v, "50..4000000");
            o.baud = static_cast<int>(n);
        } else if (name == "--turnaround-ms") {
            if (!take(&v))
                return false;
            if (!ParseInt(v, 0, 10000, &n))
                return bad(v, "0..10000");
            o.turnaround_ms = static_cast<int>(n);
        } else if (name == "--jitter-ms") {
            if (!take(&v))
                return false;
            if (!ParseInt(v, 0, 10000, &n))
                return bad(v, "0..10000");
            o.jitter_ms = static_cast<int>(n);
        } else if (name == "--fault") {
            if (!take(&v))
                return false;
            const auto f = FaultFromName(v);
            if (!f)
                return bad(v, "none|silence|bad-crc|short|split|stray|exception");
            o.fault = *f;
        } else if (name == "--random-faults") {
            if (!take(&v))
                return false;
            char* end = nullptr;
            errno = 0;
            const double p = v.empty() ? NAN : std::strtod(v.c_str(), &end);
            if (v.empty() || errno != 0 || *end != '\0' || !(p >= 0.0 && p <= 1.0))
                return bad(v, "0..1");
            o.random_faults = p;
        } else if (name == "--seed") {
            if (!take(&v))
                return false;
            char* end = nullptr;
            errno = 0;
            const unsigned long long s = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || errno != 0 || *end != '\0')
                return bad(v, "an unsigned integer");
            o.seed = s;
        } else {
            *error = "unknown option '" + args[i] + "' (see --help)";
            return false;
        }
    }
    if (framingGiven && o.listen_host.empty()) {
        *error = "--framing needs --listen";
        return false;
    }
    if (!o.listen_host.empty() && (!o.device.empty() || !o.link.empty())) {
        *error = "--listen serves TCP: no --device or --link with it";
        return false;
    }
    *options = o;
    return true;
}

}  // namespace zt
