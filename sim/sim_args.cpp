/*
 * Turns the simulator's command line into a SimOptions and writes its help text. CLI11 does the
 * splitting, but the rules for each value are the small parsers below, which run twice: first as
 * checks during the parse, so that a bad value is refused with a message, then again to convert
 * the accepted text. Declare binds the options either straight to the SimOptions or to Parsed,
 * whose texts ParseSimArgs converts afterwards. ParseSimArgs works on a copy and hands it over
 * only when everything held, so a refused command line leaves the caller's options as they were.
 */
#include "sim_args.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "decimal_text.h"
#include "station_list.h"

namespace zt {

namespace {

// The simulator's whole-number options, by the same rule as the companion's.
CLI::Validator WholeOption(unsigned long long min, unsigned long long max)
{
    // CLI11 reads a returned text as the error and an empty one as acceptance. TakeWholeOption
    // gets the text by pointer and may rewrite it, which is why these options use transform: check
    // would drop the change.
    return CLI::Validator([min, max](std::string& text) { return TakeWholeOption(&text, min, max); },
                          WholeRange(min, max));
}

// Only for the help and the error message. What is accepted is decided by FaultFromName, so a new
// fault name has to be added here as well to be shown.
constexpr const char* kFaultNames = "none|silence|bad-crc|short|split|stray|exception";

// The raw string starts with a line break, which sets the table off from the options above it.
constexpr const char* kExitCodes = R"(
Exit codes:
  0  stopped by a signal (after the summary), or --help, --version
  1  the simulated sensor could not start: the pseudo-terminal, the device or the link
  2  bad options
)";

// Three comma-separated words, no more and no fewer; *out is written only when all three are good.
bool ParseWords(const std::string& text, std::array<std::uint16_t, 3>* out)
{
    std::array<std::uint16_t, 3> w{};
    std::size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        // The first two words must be followed by a comma and the third must not. For
        // "2534,6000,10000" the commas are found at 4 and 9 and none after 10; "1,2" fails at the
        // second word and "1,2,3,4" at the third.
        if ((i < 2) != (comma != std::string::npos))
            return false;
        // The limit of 65535 is what lets the cast below keep the whole value.
        const std::optional<unsigned long long> v =
            ParseDecimal(text.substr(from, i < 2 ? comma - from : std::string::npos), 0, 65535);
        if (!v)
            return false;
        w[i] = static_cast<std::uint16_t>(*v);
        // After the third word comma is npos and this wraps to 0, which does no harm because the
        // loop ends there.
        from = comma + 1;
    }
    *out = w;
    return true;
}

// A number from 0 to 1 as strtod reads it, so "1e-3" is accepted too. out may be null when only
// the check is wanted.
bool ParseProbability(const std::string& text, double* out)
{
    // strtod sets errno on a range error but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // An empty text needs its own test: strtod stops at once on the terminator and gives 0, which
    // would pass as a probability. The range is written as a negated "inside" because comparisons
    // with nan are false, so nan is refused; v < 0 || v > 1 would let it through.
    if (text.empty() || errno != 0 || *end != '\0' || !(v >= 0.0 && v <= 1.0))
        return false;
    if (out)
        *out = v;
    return true;
}

// A plain decimal number in lo..hi: digits with one point and a sign, nothing else.
bool ParseNumber(const std::string& text, double lo, double hi, double* out)
{
    // The character set keeps out what strtod would also take: exponents, hexadecimal, inf, nan, a
    // plus sign and leading blanks.
    if (text.empty() || text.find_first_not_of("-0123456789.") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Catches texts made of allowed characters that are still no number: strtod stops early in
    // "1-2" and "1.2.3", and converts nothing in "-".
    if (errno != 0 || *end != '\0' || !(v >= lo && v <= hi))
        return false;
    if (out)
        *out = v;
    return true;
}

// STATION:T,H,P in °C, %RH and kPa.
bool ParseBias(const std::string& text, StationBias* out)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    // The range 1..247 also guarantees that the station fits the byte it is stored in.
    const std::optional<unsigned long long> station = ParseDecimal(text.substr(0, colon), 1, 247);
    if (!station)
        return false;
    StationBias b;
    b.station = static_cast<std::uint8_t>(*station);
    std::size_t from = colon + 1;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t comma = text.find(',', from);
        // The same comma rule as in ParseWords: exactly three numbers.
        if ((i < 2) != (comma != std::string::npos))
            return false;
        double v = 0;
        if (!ParseNumber(text.substr(from, i < 2 ? comma - from : std::string::npos), -300, 300, &v))
            return false;
        // Rounded, not cut off, since a decimal fraction is seldom exact in binary: 0.29 * 100
        // comes out just below 29 and a plain cast would give 28. For 2:0.4,-1.5,0.05 the results
        // are 40, -150 and 5.
        b.hundredths[i] = static_cast<int>(std::lround(v * 100));
        from = comma + 1;
    }
    if (out)
        *out = b;
    return true;
}

// STATION:NAME, a write fault of one station.
bool ParseWriteFault(const std::string& text, StationWriteFault* out)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::optional<unsigned long long> station = ParseDecimal(text.substr(0, colon), 1, 247);
    // With no colon in the name part the rest of the text is the name, so anything extra after it
    // makes the name unknown.
    const std::optional<WriteFault> fault = WriteFaultFromName(text.substr(colon + 1));
    if (!station || !fault)
        return false;
    if (out)
        *out = {static_cast<std::uint8_t>(*station), *fault};
    return true;
}

// ADDR:PORT, the address numeric, IPv6 in brackets (dropped here).
bool ParseListen(const std::string& text, std::string* host, int* port)
{
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:502" gives "[::1]" and 502, and the brackets then come off to leave "::1".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string h = text.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    const std::optional<unsigned long long> n = ParseDecimal(text.substr(colon + 1), 0, 65535);
    // "[]:502" ends here too, as its host is empty once the brackets are gone. ParseSimArgs relies
    // on this: it takes an empty host to mean that there is no TCP listener.
    if (h.empty() || !n)
        return false;
    *host = h;
    *port = static_cast<int>(*n);
    return true;
}

// A check that names what was expected; `ok` tells whether the text is acceptable.
template <typename Ok>
CLI::Validator Check(Ok ok, const std::string& expected, const std::string& range = "")
{
    // Both are captured by value because the validator is kept in the option and runs long after
    // this call has returned. For --framing tcp the text is "needs rtu or mbap, not 'tcp'".
    return CLI::Validator([ok, expected](std::string& text)
                              -> std::string { return ok(text) ? "" : "needs " + expected + ", not '" + text + "'"; },
                          range);
}

// The values as CLI11 fills them, converted into SimOptions after the parse.
struct Parsed {
    bool help = false;
    bool version = false;
    bool noLineEmulation = false;
    // Wider than the station in SimOptions; ParseSimArgs narrows it after the range check.
    int station = 1;
    // Kept as text until the parse is over. An empty text means that the option was not given, and
    // the value in SimOptions then stays.
    std::string stations, values, offsets, listen, framing, fault, randomFaults, noise, settle;
    std::vector<std::string> bias, writeFaults;
    std::uint64_t seed = 0;
};

// One declaration of every option: its type, range, default and help. withVersion: whether
// --version exists at all (a caller with no version to tell refuses it as unknown).
void Declare(CLI::App& app, SimOptions* o, Parsed* p, bool withVersion)
{
    // CLI11 keeps references to the fields of *o and *p and fills them during the parse, so both
    // must outlive it. Defaults shown in the help are taken from the fields here, so they must
    // hold their starting values before this call.
    app.name("zt55w31-sim");
    app.description(
        "Simulated ZT55W31 sensor (Modbus RTU) on a pseudo-terminal, or on TCP with --listen. Prints\n"
        "'READY <device>' on stdout when it answers; stops on SIGINT, SIGTERM or SIGHUP and prints a\n"
        "summary on stderr.");
    app.footer(kExitCodes);
    // An ordinary flag rather than CLI11's help, which would cut the parse short: a bad option
    // beside --help is an error (exit 2), as it always was.
    app.set_help_flag();
    // The last of an option given twice counts, as a script that appends an override expects.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(26);

    // An empty path is refused because it already has a meaning: SensorSim::Start creates a
    // pseudo-terminal when the device is empty and makes no link when the link is empty.
    app.add_option("--device", o->device, "use this serial device instead of creating a pty")
        ->type_name("PATH")
        ->check(Check([](const std::string& t) { return !t.empty(); }, "a path"));
    app.add_option("--link", o->link, "symlink to the pty slave at PATH (replaced atomically, removed at exit)")
        ->type_name("PATH")
        ->check(Check([](const std::string& t) { return !t.empty(); }, "a path"));
    app.add_option("--station", p->station, "station address")
        ->type_name("N")
        ->transform(WholeOption(1, 247))
        ->capture_default_str();
    app.add_option("--stations", p->stations,
                   "several sensors on the one line or port, e.g. 1-8 or 1,3,5; each has its own\n"
                   "values: fixed --values plus its place in the list in hundredths (0, 1, ...)")
        ->type_name("LIST")
        ->check(Check(
            [](const std::string& t) {
                // The result is thrown away; only whether the list parses matters here.
                // ParseSimArgs parses it again into the options.
                std::vector<std::uint8_t> s;
                std::string e;
                return ParseStationList(t, &s, &e);
            },
            "stations 1..247 or ranges, e.g. 1-8 or 1,3,5"));
    app.add_option("--values", p->values, "fixed registers 0..2 in hundredths (default: slowly varying)")
        ->type_name("T,H,P")
        ->check(Check(
            [](const std::string& t) {
                std::array<std::uint16_t, 3> w{};
                return ParseWords(t, &w);
            },
            "three words 0..65535, e.g. 2534,6000,10000"));
    app.add_option("--offsets", p->offsets, "calibration offsets, registers 7..9, raw 16-bit words")
        ->type_name("A,B,C")
        ->check(Check(
            [](const std::string& t) {
                std::array<std::uint16_t, 3> w{};
                return ParseWords(t, &w);
            },
            "three words 0..65535, e.g. 0,65386,50"))
        ->default_str(std::to_string(o->offsets[0]) + "," + std::to_string(o->offsets[1]) + "," +
                      std::to_string(o->offsets[2]));
    app.add_option("--baud", o->baud, "line rate for the emulated timing")
        ->type_name("N")
        ->transform(WholeOption(50, 4000000))
        ->capture_default_str();
    app.add_option("--turnaround-ms", o->turnaround_ms, "delay before a reply")
        ->type_name("N")
        ->transform(WholeOption(0, 10000))
        ->capture_default_str();
    app.add_option("--jitter-ms", o->jitter_ms, "each reply starts up to N ms later still, at random")
        ->type_name("N")
        ->transform(WholeOption(0, 10000))
        ->capture_default_str();
    app.add_flag("--no-line-emulation", p->noLineEmulation, "reply at once, in one write (fast tests)");
    app.add_flag("--any-rate", o->any_rate,
                 "answer at whatever rate the other end of the pty set (by default a request at\n"
                 "another rate than --baud goes unanswered)");
    app.add_option("--listen", p->listen,
                   "serve TCP connections on ADDR (numeric; IPv6 in brackets) instead of\n"
                   "a pty; port 0 takes a free one. Prints 'READY tcp://ADDR:PORT'")
        ->type_name("ADDR:PORT")
        ->check(Check(
            [](const std::string& t) {
                std::string h;
                int n = 0;
                return ParseListen(t, &h, &n);
            },
            "ADDR:PORT, port 0..65535"));
    app.add_option("--framing", p->framing, "with --listen: RTU frames with their CRC (default), or Modbus TCP")
        ->type_name("rtu|mbap")
        ->check(Check([](const std::string& t) { return t == "rtu" || t == "mbap"; }, "rtu or mbap"));
    app.add_option("--fault", p->fault, std::string(kFaultNames) + ", on every reply")
        ->type_name("NAME")
        ->check(Check([](const std::string& t) { return FaultFromName(t).has_value(); }, kFaultNames));
    // Read by strtod after the check: CLI::Range lets nan through.
    app.add_option("--random-faults", p->randomFaults, "each reply gets one random fault with probability P")
        ->type_name("P")
        ->check(
            Check([](const std::string& t) { return ParseProbability(t, nullptr); }, "a number from 0 to 1", "0..1"));
    app.add_option("--noise", p->noise, "Gaussian noise on every reading, standard deviation in its unit")
        ->type_name("SIGMA")
        ->check(Check([](const std::string& t) { return ParseNumber(t, 0, 100, nullptr); }, "a number from 0 to 100"));
    app.add_option("--settle-s", p->settle, "readings start away from their value and approach it, time constant S")
        ->type_name("S")
        ->check(
            Check([](const std::string& t) { return ParseNumber(t, 0, 86400, nullptr); }, "seconds from 0 to 86400"));
    // Repeats add up here, against the default set above where the last one wins. The same goes
    // for --write-fault.
    app.add_option("--bias", p->bias, "a station reads off by T °C, H %RH, P kPa (repeatable)")
        ->type_name("STATION:T,H,P")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(Check([](const std::string& t) { return ParseBias(t, nullptr); },
                      "STATION:T,H,P with numbers from -300 to 300, e.g. 2:0.4,-1.5,0.05"));
    app.add_option("--write-fault", p->writeFaults,
                   "a station mishandles offset writes (repeatable): keep-within-1 keeps at most\n"
                   "+-1.00, ignore echoes and keeps nothing, late-then-silent keeps the write, echoes\n"
                   "it --late-echo-ms late and answers nothing more; keep-address echoes an address\n"
                   "change and keeps its address")
        ->type_name("STATION:NAME")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(Check([](const std::string& t) { return ParseWriteFault(t, nullptr); },
                      "STATION:keep-within-1|ignore|late-then-silent|keep-address, e.g. 3:ignore"));
    app.add_option("--late-echo-ms", o->late_echo_ms, "the late echo of a late-then-silent station")
        ->type_name("N")
        ->transform(WholeOption(0, 60000))
        ->capture_default_str();
    // Goes to Parsed and not to SimOptions, so that the options' own seed stays when none is
    // given. The empty description keeps the very long range out of the help.
    app.add_option("--seed", p->seed, "seed for random faults, stray bytes and the variation")
        ->type_name("N")
        ->transform(WholeOption(0, UINT64_MAX).description(""));
    app.add_flag("-h,--help", p->help, "this text");
    if (withVersion)
        app.add_flag("--version", p->version, "the program's version");
}

}  // namespace

// Declares the options on throwaway objects, so the defaults shown are those of a fresh
// SimOptions, not those of a caller's. --version is listed in any case.
std::string SimUsage()
{
    SimOptions o;
    Parsed p;
    CLI::App app;
    Declare(app, &o, &p, true);
    return app.help();
}

// The values already in *options are the defaults for what the command line leaves out. On failure
// *options is untouched, but *help and, if given, *version have been reset to false.
bool ParseSimArgs(const std::vector<std::string>& args, SimOptions* options, bool* help, std::string* error,
                  bool* version)
{
    SimOptions o = *options;
    Parsed p;
    // Must come before Declare, which records the default shown for --station from this field.
    p.station = o.station;
    CLI::App app;
    Declare(app, &o, &p, version != nullptr);
    *help = false;
    if (version)
        *version = false;
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // CLI11 takes --flag=true as the flag alone; a flag takes no value at all.
        for (const std::string& a : args) {
            // Only words of the form --name=value are looked up; an unknown name gives null here
            // and is left for the parse to refuse. --any-rate=true is refused, while --baud=19200
            // passes because its option expects a value. The throw lands in the same catch as
            // CLI11's own errors.
            const std::size_t eq = a.find('=');
            const CLI::Option* opt =
                a.rfind("--", 0) == 0 && eq != std::string::npos ? app.get_option_no_throw(a.substr(0, eq)) : nullptr;
            if (opt && opt->get_expected_max() == 0)
                throw CLI::ArgumentMismatch::FlagOverride(a.substr(0, eq));
        }
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    o.station = static_cast<std::uint8_t>(p.station);
    if (!p.stations.empty()) {
        // p.station holds a number whether or not the option was given, so only the count can
        // tell.
        if (app.count("--station")) {
            *error = "--station or --stations, not both";
            return false;
        }
        std::string e;
        // Cannot fail here, as the check ran the same parser on the same text; so the result is
        // not looked at. The conversions below rest on this as well.
        ParseStationList(p.stations, &o.stations, &e);
        // The single station follows the list, so that the two agree.
        o.station = o.stations.front();
    }
    if (!p.values.empty()) {
        std::array<std::uint16_t, 3> w{};
        ParseWords(p.values, &w);
        o.values = w;
    }
    if (!p.offsets.empty())
        ParseWords(p.offsets, &o.offsets);
    if (p.noLineEmulation)
        o.line_emulation = false;
    if (!p.listen.empty())
        ParseListen(p.listen, &o.listen_host, &o.listen_port);
    if (!p.framing.empty())
        o.mbap = p.framing == "mbap";
    // The check let through only names for which FaultFromName has a value, so the optional is not
    // empty.
    if (!p.fault.empty())
        o.fault = *FaultFromName(p.fault);
    if (!p.randomFaults.empty())
        ParseProbability(p.randomFaults, &o.random_faults);
    // Asked by count because 0 is a valid seed and cannot stand for "not given".
    if (app.count("--seed"))
        o.seed = p.seed;
    if (!p.noise.empty())
        ParseNumber(p.noise, 0, 100, &o.noise);
    if (!p.settle.empty())
        ParseNumber(p.settle, 0, 86400, &o.settle_s);
    // Appended to what the caller's options already held, in the order of the command line; the
    // biases below likewise.
    for (const std::string& w : p.writeFaults) {
        StationWriteFault one;
        ParseWriteFault(w, &one);
        o.write_faults.push_back(one);
    }
    for (const std::string& b : p.bias) {
        StationBias one;
        ParseBias(b, &one);
        o.bias.push_back(one);
    }
    // Checked here rather than with CLI11's needs/excludes, which would print in every line of --help.
    if (!p.framing.empty() && o.listen_host.empty()) {
        *error = "--framing needs --listen";
        return false;
    }
    // The host tells whether TCP is wanted, not the port, since port 0 is a valid request for a
    // free one.
    if (!o.listen_host.empty() && (!o.device.empty() || !o.link.empty())) {
        *error = "--listen serves TCP: no --device or --link with it";
        return false;
    }
    *help = p.help;
    // Set this late, a request for the help or the version counts only when the rest of the
    // command line is good.
    if (version)
        *version = p.version;
    *options = o;
    return true;
}

}  // namespace zt
