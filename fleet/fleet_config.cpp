/*
 * Turns a TOML text into a FleetConfig that has passed every check, or into one error that names
 * the file and, where known, the line. The text first goes through PreScan, which bounds its
 * nesting and rewrites it as ASCII for toml++. TableReader then takes each table key by key,
 * checking types and ranges and noting each key's line. CheckFleetConfig comes last with the rules
 * that span several keys, and uses those lines for its messages. The caller's config is assigned
 * only once all of this has succeeded.
 */
#include "fleet_config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <toml++/toml.h>

#include "calibration.h"
#include "checked_file.h"
#include "fleet_payload.h"
#include "station_list.h"

namespace zt {

namespace {

// One table of the file: its known keys, each read by a function that may fail.
class TableReader {
public:
    // The prefix is put before each key in messages and in the line map, so "port" under [mqtt] is
    // known as mqtt.port. The error text and the map belong to the caller and must outlive the
    // reader.
    TableReader(const std::string& path, std::string prefix, std::string* error, std::map<std::string, int>* lines)
        : path_(path), prefix_(std::move(prefix)), error_(error), lines_(lines)
    {
    }

    // Returns false in every case, so a reader can report and give up in one statement. A message
    // reads like fleet.toml:12: mqtt.port: 70000 is outside 1..65535.
    bool Fail(const toml::node& at, const std::string& key, const std::string& what) const
    {
        *error_ = path_ + ":" + std::to_string(at.source().begin.line) + ": " + prefix_ + key + ": " + what;
        return false;
    }

    // The limits are inclusive, and *out is untouched on failure, which keeps a default in place.
    bool Int(const toml::node& n, const std::string& key, long long min, long long max, long long* out) const
    {
        // value_exact converts nothing: 5.0, "5" and true are all refused where a whole number is
        // due.
        const std::optional<long long> v = n.value_exact<long long>();
        if (!v)
            return Fail(n, key, "needs a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        if (*v < min || *v > max)
            return Fail(n, key, std::to_string(*v) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
        *out = *v;
        return true;
    }
    // The same for an int. The limits are ints themselves, so the cast after the check cannot lose
    // anything.
    bool Int(const toml::node& n, const std::string& key, int min, int max, int* out) const
    {
        long long v = 0;
        // The type of &v picks the long long overload; with an int pointer this would call itself.
        if (!Int(n, key, min, max, &v))
            return false;
        *out = static_cast<int>(v);
        return true;
    }

    bool Text(const toml::node& n, const std::string& key, std::string* out) const
    {
        const std::optional<std::string> v = n.value_exact<std::string>();
        if (!v)
            return Fail(n, key, "needs a text in quotes");
        *out = *v;
        return true;
    }

    // Takes whole numbers too, so that 60 need not be written as 60.0.
    bool Number(const toml::node& n, const std::string& key, double min, double max, double* out) const
    {
        std::optional<double> v = n.value_exact<double>();
        if (!v)
            if (const std::optional<long long> whole = n.value_exact<long long>())
                v = static_cast<double>(*whole);
        const std::string range = Plain(min) + ".." + Plain(max);
        if (!v)
            return Fail(n, key, "needs a number from " + range);
        // Written as "not inside" and not as "outside", because TOML knows nan: every comparison
        // with it is false, so this form refuses it and the other would let it through.
        if (!(*v >= min && *v <= max))
            return Fail(n, key, Plain(*v) + " is outside " + range);
        *out = *v;
        return true;
    }
    // One number for each quantity, in their order.
    bool Numbers3(const toml::node& n, const std::string& key, double min, double max, std::array<double, 3>* out) const
    {
        const toml::array* a = n.as_array();
        if (!a || a->size() != 3)
            return Fail(n, key, "needs three numbers: [temperature, humidity, pressure]");
        // The same range holds for all three. A wrong element is reported at its own line, which
        // helps when the array spans several; the elements before it have been stored by then.
        for (std::size_t i = 0; i < 3; ++i)
            if (!Number(*a->get(i), key, min, max, &(*out)[i]))
                return false;
        return true;
    }
    static std::string Plain(double v)
    {
        char text[32];
        // Six significant digits without trailing zeros: 0.001 stays 0.001, while 3600000 becomes
        // 3.6e+06. Meant for messages only.
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }

    bool Flag(const toml::node& n, const std::string& key, bool* out) const
    {
        const std::optional<bool> v = n.value_exact<bool>();
        if (!v)
            return Fail(n, key, "needs true or false");
        *out = *v;
        return true;
    }

    // Every key of `table` through its reader; an unknown key is a mistake (a typo would
    // otherwise leave a default silently in place).
    using KeyReader = std::function<bool(const toml::node&, const std::string&)>;
    // Stops at the first mistake. A key that the table does not have is not reported here; its
    // field keeps its default, and whoever needs it must check afterwards.
    bool Read(const toml::table& table, const std::map<std::string, KeyReader>& keys) const
    {
        for (const auto& [k, node] : table) {
            const std::string key(k.str());
            const auto it = keys.find(key);
            if (it == keys.end()) {
                // The keys come out of a std::map, so the list is in alphabetical order.
                std::string known;
                for (const auto& [name, reader] : keys)
                    known += (known.empty() ? "" : ", ") + name;
                return Fail(node, key, "unknown key (known here: " + known + ")");
            }
            (*lines_)[prefix_ + key] = static_cast<int>(node.source().begin.line);
            // The key's line has been noted just before, so later checks can point at it.
            if (!it->second(node, key))
                return false;
        }
        return true;
    }

private:
    // A reference, not a copy: the string given to the constructor must live as long as the
    // reader, so a temporary must not be passed.
    const std::string& path_;
    std::string prefix_;
    std::string* error_;
    // Shared by all readers of one file; the prefixes keep their keys apart.
    std::map<std::string, int>* lines_;
};

// Accepts a text or an array, and sends both through ParseStationList so that one set of rules
// applies.
bool ReadStations(const TableReader& r, const toml::node& n, const std::string& key, std::vector<std::uint8_t>* out)
{
    std::string why;
    if (const auto text = n.value_exact<std::string>()) {
        if (!ParseStationList(*text, out, &why))
            return r.Fail(n, key, why);
        return true;
    }
    if (const toml::array* a = n.as_array()) {
        // The array is written out as the text form: [1, 3, 5] becomes "1,3,5".
        std::string list;
        for (const toml::node& e : *a) {
            const std::optional<long long> v = e.value_exact<long long>();
            // Reported at the element, not at the key, since the array may run over several lines.
            if (!v)
                return r.Fail(e, key, "a list of stations holds whole numbers only");
            list += (list.empty() ? "" : ",") + std::to_string(*v);
        }
        if (!ParseStationList(list, out, &why))
            return r.Fail(n, key, why);
        return true;
    }
    return r.Fail(n, key, "needs stations as \"1-8\", \"1,3,5\" or [1, 3, 5]");
}

// Checks types and ranges only; whether the texts work as topics or client id is left to
// CheckFleetConfig. The lambdas hold references to locals, which is fine because Read calls them
// before this function returns.
bool ReadMqtt(const std::string& path, const toml::table& t, FleetConfig* c, std::string* error)
{
    MqttSettings* m = &c->mqtt;
    const TableReader r(path, "mqtt.", error, &c->keyLines);
    // A stopover: Int has no overload for std::size_t.
    long long buffer = 0;
    return r.Read(
        t,
        {
            {"host", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->host); }},
            {"port", [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 1, 65535, &m->port); }},
            {"client_id", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->clientId); }},
            {"topic", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->topic); }},
            {"availability_topic",
             [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->availabilityTopic); }},
            {"status_topic", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->statusTopic); }},
            {"buffer",
             [&](const toml::node& n, const std::string& k) {
                 // The lower limit of 1 keeps the conversion to an unsigned size from ever seeing
                 // a negative number.
                 if (!r.Int(n, k, 1, 10'000'000, &buffer))
                     return false;
                 m->buffer = static_cast<std::size_t>(buffer);
                 return true;
             }},
            {"keepalive_s",
             [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 5, 3600, &m->keepaliveS); }},
            {"flush_ms",
             [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 0, 600000, &m->flushMs); }},
            {"credentials_file",
             [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->credentialsFile); }},
            {"tls_ca_file", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->tlsCaFile); }},
            {"ha_discovery", [&](const toml::node& n, const std::string& k) { return r.Flag(n, k, &m->haDiscovery); }},
            {"ha_prefix", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->haPrefix); }},
            {"spool_file", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->spoolFile); }},
            {"commands", [&](const toml::node& n, const std::string& k) { return r.Flag(n, k, &m->commands); }},
            {"command_record",
             [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &m->commandRecord); }},
        });
}

// Reads one [[line]] table into *l. The port and the stations must be given, while an absent name
// is filled in later by CheckFleetConfig.
bool ReadLine(const std::string& path, std::size_t index, const toml::table& t, FleetConfig* c, FleetLine* l,
              std::string* error)
{
    // Counted from 1 for the reader of the message: the first table is line[1].
    const std::string prefix = "line[" + std::to_string(index + 1) + "].";
    // The bare prefix is stored as a key of its own with the table's line. CheckFleetConfig falls
    // back to it when a message concerns a key that the table does not have.
    c->keyLines[prefix] = static_cast<int>(t.source().begin.line);
    const TableReader r(path, prefix, error, &c->keyLines);
    const bool ok = r.Read(
        t, {
               {"name", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &l->name); }},
               {"port", [&](const toml::node& n, const std::string& k) { return r.Text(n, k, &l->port); }},
               {"baud", [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 50, 4000000, &l->baud); }},
               {"stations",
                [&](const toml::node& n, const std::string& k) { return ReadStations(r, n, k, &l->stations); }},
               {"interval_ms",
                [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 50, 3600000, &l->intervalMs); }},
               {"timeout_ms",
                [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 10, 60000, &l->timeoutMs); }},
               {"retries", [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 0, 10, &l->retries); }},
               {"echo", [&](const toml::node& n, const std::string& k) { return r.Flag(n, k, &l->echo); }},
               {"rs485",
                [&](const toml::node& n, const std::string& k) {
                    std::string text;
                    std::string why;
                    if (!r.Text(n, k, &text))
                        return false;
                    // Fail runs only when ParseRs485 returns false, and its own false then becomes
                    // the result.
                    return ParseRs485(text, &l->rs485, &why) || r.Fail(n, k, why);
                }},
               {"offline_after",
                [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 1, 1000, &l->offlineAfter); }},
               {"reference_station",
                [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 1, 247, &l->referenceStation); }},
               {"verify_every_s",
                [&](const toml::node& n, const std::string& k) { return r.Int(n, k, 1, 86400, &l->verifyEveryS); }},
               {"drift_tolerance",
                [&](const toml::node& n, const std::string& k) {
                    return r.Numbers3(n, k, 0.001, 100, &l->driftTolerance);
                }},
               {"stability_window_s",
                [&](const toml::node& n, const std::string& k) {
                    return r.Number(n, k, kCalWindowRange.min, kCalWindowRange.max, &l->stabilityWindowS);
                }},
               {"stability_interval_s",
                [&](const toml::node& n, const std::string& k) {
                    return r.Number(n, k, kCalIntervalRange.min, kCalIntervalRange.max, &l->stabilityIntervalS);
                }},
               {"stability_slope_per_min",
                [&](const toml::node& n, const std::string& k) {
                    return r.Numbers3(n, k, 0.001, 1000, &l->stabilitySlopePerMin);
                }},
               {"stability_limit_s",
                [&](const toml::node& n, const std::string& k) {
                    return r.Number(n, k, kCalLimitRange.min, kCalLimitRange.max, &l->stabilityLimitS);
                }},
           });
    if (!ok)
        return false;
    // There is no key to point at, so the message takes the line of the table.
    if (l->port.empty())
        return r.Fail(t, "port",
                      "missing: every line needs its port (a serial device, tcp://HOST:PORT or "
                      "modbus-tcp://HOST:PORT)");
    if (l->stations.empty())
        return r.Fail(t, "stations", "missing: which stations to read, e.g. stations = \"1-8\"");
    return true;
}

// Checks the pattern before anything is filled in. The + and # are MQTT wildcards, allowed when
// subscribing but not in a topic to publish on.
bool TopicPatternOk(const std::string& p, bool perSensor, std::string* why)
{
    if (p.empty() || p.find_first_of("+#") != std::string::npos) {
        *why = "'" + p + "' is no topic to publish on (empty, or with the wildcards + or #)";
        return false;
    }
    // With {line} alone, stations 1 and 2 of a line would publish on the same topic, each
    // overwriting the other's values. The status topic is one for the whole client and is exempt.
    if (perSensor && (p.find("{line}") == std::string::npos || p.find("{station}") == std::string::npos)) {
        *why = "'" + p + "' needs {line} and {station}, or the sensors would share one topic";
        return false;
    }
    return true;
}

constexpr std::size_t kMaxFileBytes = 1 << 20;  // a site of hundreds of lines is a few tens of KB
constexpr int kMaxNesting = 32;                 // tables, arrays and dotted keys: ours need 3

// One UTF-8 character at text[i] as a TOML escape (\uXXXX, \UXXXXXXXX); its length, 0 if invalid.
std::size_t EscapeUtf8(const std::string& text, std::size_t i, std::string* out)
{
    // Through unsigned char, because a plain char may be signed, and bytes from 0x80 up would then
    // compare as negative.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = b(i);
    const std::size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > text.size())
        return 0;
    std::uint32_t cp = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses characters written longer than needed, such as E0 80 AF for a plain slash (0x2F),
    // values above the last code point, such as F4 90 80 80 (0x110000), and surrogates, which
    // UTF-8 does not allow.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    char escape[16];
    // TOML has two forms, four digits up to 0xFFFF and eight beyond. The longer takes ten
    // characters, so the buffer has room.
    std::snprintf(escape, sizeof escape, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(cp));
    *out += escape;
    return len;
}

// Read before toml++ sees the text, cheaply, for what it does not survive. It parses nesting by
// recursion: a table name of 40,000 dotted parts overflows the stack, so the depth is measured
// (brackets and braces open at once plus the dots of the key or value at hand). And toml++ 3.3
// reaches an "unreachable" point (undefined behaviour) when it asks whether some non-ASCII
// characters are whitespace, which it does wherever its reading of a mistake takes it: so it is
// handed ASCII alone, a basic string's other characters as their escapes, a comment's as '?'.
// Lines stay where they were.
bool PreScan(const std::string& text, std::string* ascii, int* line, std::string* why)
{
    // *line is kept up to date during the scan, so on any false it names the line of the mistake.
    const std::string notAscii =
        "a character outside the ASCII range outside quotes; TOML allows those in strings and comments only";
    // depth lasts across lines, since an array may span them; dots belong to one key or value and
    // start again at each newline, bracket, equals sign or comma.
    int depth = 0, dots = 0;
    char before = '\n';       // the last character outside strings and blanks: where a string may start
    bool keyPosition = true;  // a key, not a value, comes next: a dotted key may quote its parts
    *line = 1;
    ascii->clear();
    ascii->reserve(text.size());
    auto high = [&](std::size_t k) { return static_cast<unsigned char>(text[k]) >= 0x80; };
    // A carriage return counts as blank, so files with CRLF line ends scan the same way.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        // A quote opens a string only where a key or value may begin. After a dot that holds for
        // keys alone, as in a."b c".d; any other quote is copied as a plain character and left for
        // the parser to judge.
        if ((ch == '"' || ch == '\'') && (std::strchr("=[,{\n", before) || (before == '.' && keyPosition))) {
            // An empty string "" followed by something else is not triple: it opens with one quote
            // and closes at once.
            const bool triple = text.compare(i, 3, std::string(3, ch)) == 0;
            const std::string close = triple ? std::string(3, ch) : std::string(1, ch);
            *ascii += close;
            std::size_t j = i + close.size();
            bool closed = false;
            while (j < text.size()) {
                // Tried before the newline and backslash cases; an escaped quote never gets here,
                // because the backslash case steps over both characters.
                if (text.compare(j, close.size(), close) == 0) {
                    *ascii += close;
                    j += close.size();
                    closed = true;
                    break;
                }
                if (text[j] == '\n') {
                    if (!triple)
                        break;  // an unfinished string: the parser says so
                    // Only triple-quoted strings may run over lines, and their lines have to be
                    // counted too.
                    ++*line;
                }
                // Literal strings know no escapes, so a backslash there is an ordinary character.
                if (ch == '"' && text[j] == '\\' && j + 1 < text.size()) {
                    if (high(j + 1)) {
                        *why = "a backslash before a character outside the ASCII range is no escape";
                        return false;
                    }
                    *line += text[j + 1] == '\n';
                    *ascii += text.substr(j, 2);
                    // Both characters at once, so that an escaped quote cannot close the string
                    // and an escaped backslash cannot escape what follows.
                    j += 2;
                    continue;
                }
                if (high(j)) {
                    // Only a basic string can carry the escape; in a literal one it would be read
                    // as plain text.
                    const std::size_t n = ch == '"' ? EscapeUtf8(text, j, ascii) : 0;
                    if (n == 0) {
                        *why = ch == '"' ? "not valid UTF-8 in a string"
                                         : "a character outside the ASCII range in a literal string ('...'); "
                                           "write it in a basic string (\"...\")";
                        return false;
                    }
                    j += n;
                    continue;
                }
                *ascii += text[j++];
            }
            // One back, because the loop's ++i follows. After an unfinished string this lands on
            // the newline, which then counts as usual.
            i = j - 1;
            // Either way a quote character, after which no string may start. A fourth quote right
            // after a closing triple is therefore not taken for the start of a new string.
            before = closed ? ch : '\'';
            continue;
        }
        // Blanks are skipped so that in key = "x" the quote still sees the equals sign before it.
        if (!blank(ch))
            before = ch;
        // A comma in an array sets this too; it only makes a difference to a quote after a dot.
        if (ch == '\n' || ch == '{' || ch == ',')
            keyPosition = true;
        else if (ch == '=')
            keyPosition = false;
        // A comment is passed over whole, so brackets, dots and quotes inside it count for
        // nothing.
        if (ch == '#') {
            for (; i < text.size() && text[i] != '\n'; ++i)
                *ascii += high(i) ? '?' : text[i];
            // Steps back so that the newline goes through the main loop, which counts the line and
            // resets the dots.
            --i;
            continue;
        }
        switch (ch) {
        case '\n':
            ++*line;
            dots = 0;
            break;
        case '[':
        case '{':
            // Dots are dropped on opening a level: [a.b.c] measures 1 for the bracket and 2 for
            // the dots, 3 in all.
            ++depth;
            dots = 0;
            break;
        case ']':
        case '}':
            // Held at zero, since a stray closing bracket would otherwise make room for deeper
            // nesting later on.
            depth = depth > 0 ? depth - 1 : 0;
            dots = 0;
            break;
        case '=':
        case ',':
            dots = 0;
            break;
        case '.':
            ++dots;
            // The point of a number such as 1.5 counts as well, which is harmless as the count
            // soon starts again.
            break;
        default:
            break;
        }
        if (high(i)) {
            *why = notAscii;
            return false;
        }
        // Exactly 32 still passes. Tested at each character, so the scan stops as soon as the
        // limit is crossed.
        if (depth + dots > kMaxNesting) {
            *why = "nested deeper than " + std::to_string(kMaxNesting) + " levels (tables, arrays, dotted keys)";
            return false;
        }
        *ascii += ch;
    }
    return true;
}

}  // namespace

// One pass from left to right: text put in is not searched again, so a line name that itself looks
// like a placeholder stays as it is. With line north and station 7, zt/{line}/{station} gives
// zt/north/7. Unknown placeholders are copied unchanged.
std::string FillTopic(const std::string& pattern, const std::string& line, int station, const std::string& client)
{
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 6, "{line}") == 0) {
            out += line;
            i += 6;
        } else if (pattern.compare(i, 9, "{station}") == 0) {
            out += std::to_string(station);
            i += 9;
        } else if (pattern.compare(i, 8, "{client}") == 0) {
            out += client;
            i += 8;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// Also usable on a config that was not read from a file: with an empty path the messages carry no
// file or line. It changes the config in one way, by naming the lines that have no name.
bool CheckFleetConfig(FleetConfig* c, std::string* error)
{
    // "FILE:LINE: key: what" for a key read from a file (or the table it belongs in), "key: what" otherwise.
    auto fail = [c, error](const std::string& key, const std::string& what) {
        std::string where;
        if (!c->path.empty()) {
            auto it = c->keyLines.find(key);
            // The key up to its first dot: for line[2].reference_station that is "line[2].", the
            // entry ReadLine made for the table. A key without a dot gives an empty text, and the
            // message then has no line number.
            if (it == c->keyLines.end())
                it = c->keyLines.find(key.substr(0, key.find('.') + 1));
            where = c->path + (it != c->keyLines.end() ? ":" + std::to_string(it->second) : "") + ": ";
        }
        *error = where + key + ": " + what;
        return false;
    };
    std::string why;
    if (c->lines.empty())
        return fail("line", "no line to poll: give at least one [[line]] with its port and stations");
    std::set<std::string> names;
    for (std::size_t i = 0; i < c->lines.size(); ++i) {
        FleetLine& l = c->lines[i];
        const std::string key = "line[" + std::to_string(i + 1) + "].name";
        // Done before the checks so that given names are compared with it: a first line called
        // line2 clashes with an unnamed second one.
        if (l.name.empty())
            l.name = "line" + std::to_string(i + 1);
        if (l.name.find_first_of("/+# \t") != std::string::npos)
            return fail(key, "'" + l.name + "' cannot be part of a topic (no /, +, #, blanks)");
        if (!ValidMqttText(l.name, &why))
            return fail(key, "'" + l.name + "' cannot be part of a topic: " + why);
        // insert reports false in second when the name is already there.
        if (!names.insert(l.name).second)
            return fail(key, "'" + l.name + "' names two lines; their sensors would share topics");
        // 0 stands for no reference station; ReadLine accepts 1 to 247 only.
        if (l.referenceStation != 0 &&
            std::find(l.stations.begin(), l.stations.end(), l.referenceStation) == l.stations.end())
            return fail("line[" + std::to_string(i + 1) + "].reference_station",
                        std::to_string(l.referenceStation) +
                            " is not among the line's stations; the reference is read with them");
    }
    const MqttSettings& m = c->mqtt;
    // The client id is part of the status topic and of Home Assistant's object ids.
    if (!m.clientId.empty()) {
        if (m.clientId.find_first_of("/+#") != std::string::npos)
            return fail("mqtt.client_id", "'" + m.clientId + "' cannot be part of a topic (no /, + or #)");
        if (!ValidMqttText(m.clientId, &why))
            return fail("mqtt.client_id", "'" + m.clientId + "' is no MQTT client id: " + why);
    }
    // The tuples hold references to the patterns in the config, not copies. Only the first two
    // have to tell sensors apart.
    for (const auto& [key, pattern, perSensor] :
         {std::tuple<const char*, const std::string&, bool>{"mqtt.topic", m.topic, true},
          {"mqtt.availability_topic", m.availabilityTopic, true},
          {"mqtt.status_topic", m.statusTopic, false}}) {
        if (!TopicPatternOk(pattern, perSensor, &why))
            return fail(key, why);
        // Every topic it makes, filled in, must be one a broker takes: a message that can never
        // be published would otherwise wait in the queue for good.
        for (const FleetLine& l : c->lines)
            for (const std::uint8_t station : l.stations) {
                // An empty client id is tried as "x", so that a pattern with {client} is judged by
                // its own text and not by an empty level.
                const std::string topic = FillTopic(pattern, l.name, station, m.clientId.empty() ? "x" : m.clientId);
                if (!PublishableTopic(topic, &why))
                    return fail(key, "'" + topic + "' is no topic to publish on: " + why);
            }
    }
    if (!PublishableTopic(m.haPrefix, &why))
        return fail("mqtt.ha_prefix", "'" + m.haPrefix + "' is no topic prefix: " + why);
    // The discovery topics continue with "/sensor/" or "/number/", so a slash at the end would
    // give homeassistant//sensor with an empty level, and one at the start would do the same in
    // front.
    if (m.haPrefix.front() == '/' || m.haPrefix.back() == '/')
        return fail("mqtt.ha_prefix", "'" + m.haPrefix + "' is no topic prefix: no / at either end");
    if (c->mqtt.host.empty())
        return fail("mqtt.host", "empty: the broker's host name or address");
    return true;
}

bool ParseFleetConfig(const std::string& text, const std::string& path, FleetConfig* config, std::string* error)
{
    // Repeated here although LoadFleetConfig passes the same limit when reading, because this
    // function can be called with text from elsewhere.
    if (text.size() > kMaxFileBytes) {
        *error = path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes; no configuration needs that much";
        return false;
    }
    int line = 0;
    std::string why, ascii;
    // toml++ has not run yet, so the line comes from the scan itself.
    if (!PreScan(text, &ascii, &line, &why)) {
        *error = path + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    toml::table root;
    try {
        // The scan keeps the line breaks, so the line numbers of the parser's errors and nodes fit
        // the file. Columns may differ, as escapes are longer than the characters they replace.
        root = toml::parse(ascii, path);
    } catch (const toml::parse_error& e) {
        *error = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
    // Built aside, so a mistake anywhere leaves the caller's config untouched. The path is set
    // first because CheckFleetConfig puts it in its messages.
    FleetConfig c;
    c.path = path;
    // The outermost table has no prefix. This reader and those for the tables below it all note
    // their lines in the same map.
    const TableReader top(path, "", error, &c.keyLines);
    const bool ok =
        top.Read(root, {
                           {"mqtt",
                            [&](const toml::node& n, const std::string& k) {
                                const toml::table* t = n.as_table();
                                return t ? ReadMqtt(path, *t, &c, error) : top.Fail(n, k, "needs a table: [mqtt]");
                            }},
                           {"line",
                            [&](const toml::node& n, const std::string& k) {
                                const toml::array* a = n.as_array();
                                // Also what lets the loop use as_table() without a test: every
                                // element is known to be a table.
                                if (!a || !a->is_array_of_tables())
                                    return top.Fail(n, k, "needs tables: [[line]], one per line");
                                for (std::size_t i = 0; i < a->size(); ++i) {
                                    // A fresh one for each table, so that keys left out get their
                                    // defaults and not the values of the line before.
                                    FleetLine l;
                                    if (!ReadLine(path, i, *a->get(i)->as_table(), &c, &l, error))
                                        return false;
                                    c.lines.push_back(l);
                                }
                                return true;
                            }},
                       });
    if (!ok)
        return false;
    // Only after all tables are read, since the topic checks need the lines and the [mqtt] keys
    // together.
    if (!CheckFleetConfig(&c, error))
        return false;
    *config = c;
    return true;
}

// The limit is passed to the reading as well, so an oversized file is refused there and not first
// handed on as text.
bool LoadFleetConfig(const std::string& path, FleetConfig* config, std::string* error)
{
    std::string text, why;
    if (!ReadCheckedFile(path, kMaxFileBytes, &text, &why)) {
        *error = path + ": cannot be read: " + why;
        return false;
    }
    return ParseFleetConfig(text, path, config, error);
}

}  // namespace zt
