#include "commands.h"

#include <QElapsedTimer>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "checks.h"
#include "console.h"
#include "hex_text.h"
#include "measurement_csv.h"
#include "number_text.h"
#include "port_list.h"
#include "requests.h"
#include "serial_line.h"
#include "traffic_log.h"
#include "value_text.h"

namespace zt {

namespace {

constexpr int kDefaultTimeoutMs = 1000;
constexpr int kDefaultScanTimeoutMs = 100;
constexpr const char* kReadFunction = "3";
constexpr const char* kDefaultWatchInterval = "1000";  // the window's cyclic interval as it starts

// Measurements and offsets share the rows; the units are the window's.
struct Quantity {
    const char* name;
    const char* unit;
    const char* key;        // JSON key, also the CSV column
    const char* offsetKey;  // JSON key of its offset, never mistaken for a measurement
};
constexpr std::array<Quantity, 3> kQuantities{{
    {"temperature", "°C", "temperature_C", "temperature_offset_C"},
    {"humidity", "%RH", "humidity_RH", "humidity_offset_RH"},
    {"pressure", "kPa", "pressure_kPa", "pressure_offset_kPa"},  // a word of hundredths: 100.00 is sea-level air
}};

// Key order as written, so that a line reads as the text form does.
using Json = nlohmann::ordered_json;

// A device name or a file's line in another encoding must not end the program: bytes that
// are no UTF-8 come out as U+FFFD.
std::string JsonText(const Json& j)
{
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Words of hundredths as numbers, not texts: 2534 is 25.34, 65386 as an offset is -1.5.
double Hundredths(std::uint16_t word) { return word / 100.0; }
double SignedHundredths(std::uint16_t word) { return static_cast<std::int16_t>(word) / 100.0; }

// Hex text without the blanks the window puts before or after each byte.
std::string TrimmedHex(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    text.erase(0, first);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

void PrintLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);  // scripts read line by line
}

std::string Dump(const QByteArray& bytes)
{
    return ReceiveDump(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                       static_cast<std::size_t>(bytes.size()));
}

std::string Hex2(unsigned v)
{
    return FormatHex(static_cast<std::uint8_t>(v));
}

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

class Session {
public:
    explicit Session(const CliOptions& o) : o_(o) {}

    int Run()
    {
        if (!o_.logPath.empty()) {
            QString why;
            if (!log_.Open(QString::fromStdString(o_.logPath), &why))
                return Fail(kExitUsage, "cannot open the log file " + o_.logPath + ": " + why.toStdString());
            line_.SetLog(&log_);
        }
        // Refuse bad arguments before touching the port.
        const int usage = CheckArguments();
        if (usage != kExitOk)
            return usage;
        QString reason;
        bool permission = false;
        if (!line_.Open(QString::fromStdString(o_.port), o_.baud, &reason, &permission)) {
            std::string text = "cannot open " + o_.port + ": " + reason.toStdString();
#ifdef Q_OS_LINUX
            if (permission)
                text += "\nhint: add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again";
#endif
            return Fail(kExitPort, text);
        }
        const std::string& c = o_.command;
        if (c == "read")
            return Read();
        if (c == "watch")
            return Watch();
        if (c == "offsets")
            return Offsets();
        if (c == "offset")
            return OffsetSet();
        if (c == "address")
            return o_.args.empty() ? AddressRead() : AddressSet();
        if (c == "scan")
            return Scan();
        return Raw();
    }

private:
    int Fail(int code, const std::string& message)
    {
        std::fprintf(stderr, "zt55w31-cli: %s\n", message.c_str());
        if (o_.json)
            PrintLine(JsonText({{"error", message}, {"exit", code}}));
        return code;
    }

    int Timeout() const { return o_.timeoutMs.value_or(kDefaultTimeoutMs); }
    std::string Interval() const { return o_.interval.value_or(kDefaultWatchInterval); }
    std::string Station() const { return std::to_string(o_.station); }

    // ---- arguments -------------------------------------------------------------

    int CheckArguments()
    {
        const std::string& c = o_.command;
        const auto& a = o_.args;
        auto wrongCount = [&](const char* form) { return Fail(kExitUsage, std::string("usage: ") + form); };
        if ((c == "read" || c == "offsets" || c == "scan" || c == "watch") && !a.empty())
            return wrongCount((c + (c == "watch" ? " [--interval MS] [--count N] [--csv FILE]"
                                                 : c == "scan" ? " [--from N] [--to N]" : "")).c_str());
        if (c == "watch") {
            switch (CheckInterval(Interval())) {
            case IntervalCheck::NotNumeric:
                return Fail(kExitUsage, "the interval is not a number");
            case IntervalCheck::OutOfRange:
                return Fail(kExitUsage, "the interval must lie between 50 and 60000 ms");
            case IntervalCheck::Ok:
                break;
            }
        }
        if (c == "offset") {
            if (a.size() != 3 || a[0] != "set")
                return wrongCount("offset set temperature|humidity|pressure VALUE");
            row_ = -1;
            for (int i = 0; i < 3; ++i)
                if (a[1] == kQuantities[static_cast<std::size_t>(i)].name)
                    row_ = i;
            if (row_ < 0)
                return Fail(kExitUsage, "unknown offset '" + a[1] + "': temperature, humidity or pressure");
            const std::string& v = a[2];
            switch (CheckOffsetValue(v)) {
            case OffsetValueCheck::NotSingle:
                return Fail(kExitUsage, "the value you entered is wrong: '" + v +
                                            "' is not a number, or beyond single precision");
            case OffsetValueCheck::BeyondBounds:
                return Fail(kExitUsage, "the value you entered is wrong: " + v +
                                            " is above 65535 or below -65535");
            case OffsetValueCheck::WordOutOfRange: {
                // A tiny negative value lies inside the range and is refused all the same: say why.
                const double value = ReadNumber(v).value_or(0);
                if (value < 0 && value > -0.005)
                    return Fail(kExitUsage, "the value you entered is wrong: " + v +
                                                " is less than half a hundredth below 0; offsets go to the sensor "
                                                "in hundredths, and this one would be carried as the word 65536, "
                                                "which 16 bits cannot hold: write 0 or -0.01");
                return Fail(kExitUsage, "the value you entered is wrong: " + v +
                                            " in hundredths does not fit the offset word "
                                            "(offsets lie from -327.67 to 327.67)");
            }
            case OffsetValueCheck::NotReadBack:
                return Fail(kExitUsage, "the value you entered is wrong: " + v +
                                            " would read back as another value "
                                            "(offsets lie from -327.67 to 327.67)");
            case OffsetValueCheck::Ok:
                break;
            }
        }
        if (c == "address" && !a.empty()) {
            if (a.size() != 2 || a[0] != "set")
                return wrongCount("address set NEW [--from OLD]");
            const std::string present = o_.from.value_or(Station());
            switch (CheckAddressChange(present, a[1])) {
            case AddressChangeCheck::PresentNotNumeric:
                return Fail(kExitUsage, "the present device address '" + present + "' is not a number");
            case AddressChangeCheck::NewNotNumeric:
                return Fail(kExitUsage, "the new device address '" + a[1] + "' is not a number");
            case AddressChangeCheck::ZeroAddress:
                return Fail(kExitUsage, "give a correct device address; correct values are 1-35 (0 is none)");
            case AddressChangeCheck::NewAbove35:
                return Fail(kExitUsage, "give a correct device address; correct values are 1-35!");
            case AddressChangeCheck::Ok:
                break;
            }
            if (!BuildChangeDeviceAddress(present, a[1]))
                return Fail(kExitUsage, "an address must fit in one byte (1-255)");
        }
        if (c == "scan") {
            const std::optional<int> from = ParseWhole(o_.from.value_or("1"), 1, 255);
            if (!from)
                return Fail(kExitUsage, "--from needs a whole number from 1 to 255");
            scanFrom_ = *from;
            scanTo_ = o_.to.value_or(247);
            if (scanTo_ < scanFrom_)
                return Fail(kExitUsage, "--to must not lie below --from");
        }
        if (c == "raw") {
            std::string digits;
            for (const std::string& w : a)
                for (const char ch : w)
                    if (ch != ' ' && ch != ',')
                        digits += ch;
            std::vector<std::uint8_t> bytes;
            for (std::size_t i = 0; i < digits.size(); i += 2) {
                const std::string pair = digits.substr(i, 2);
                if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(pair[1])))
                    return Fail(kExitUsage, "raw takes bytes as pairs of hex digits, such as 01 03 00 00 00 03");
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
            }
            if (bytes.size() == 6) {
                raw_ = CloseFrame(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
            } else if (bytes.size() == 8) {
                std::copy(bytes.begin(), bytes.end(), raw_.begin());
                // Sent as given, a wrong CRC included (a test of the sensor), but the reason
                // for its silence is then known.
                const zt::Frame right = CloseFrame(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
                if (right[6] != raw_[6] || right[7] != raw_[7])
                    rawCrcNote_ = "; the request's CRC was wrong (" + Hex2(raw_[6]) + " " + Hex2(raw_[7]) +
                                  " where " + Hex2(right[6]) + " " + Hex2(right[7]) +
                                  " belongs), and a sensor ignores a request with a bad CRC";
            } else {
                return Fail(kExitUsage, "raw takes six bytes (the CRC is appended) or eight, not " +
                                            std::to_string(bytes.size()));
            }
        }
        return kExitOk;
    }

    // ---- replies ---------------------------------------------------------------

    // Why an exchange failed, in words, with its exit code.
    int ExchangeFailure(const Exchange& ex, const zt::Frame& request, int timeoutMs, std::string* text) const
    {
        const ReplyVerdict& v = ex.verdict;
        const std::string station = std::to_string(request[0]);
        const std::string tries = ex.tries.size() > 1 ? " (" + std::to_string(ex.tries.size()) + " attempts)" : "";
        const std::string got = Dump(ex.reply);
        if (!ex.portError.isEmpty() && v.status == ReplyStatus::NoReply) {
            *text = "the port failed while waiting for the reply: " + ex.portError.toStdString();
            return kExitNoAnswer;
        }
        switch (v.status) {
        case ReplyStatus::Ok:
            *text = "";
            return kExitOk;
        case ReplyStatus::NoReply:
            *text = "no answer from station " + station + " within " + std::to_string(timeoutMs) + " ms" + tries;
            if (!ex.dropped.isEmpty())
                *text += "; dropped for its transaction id:" + ex.dropped.toStdString();
            return kExitNoAnswer;
        case ReplyStatus::Incomplete:
            *text = "incomplete reply from station " + station + ": " +
                    std::to_string(ex.reply.size() - static_cast<int>(v.start)) + " of " + std::to_string(v.length) +
                    " bytes within " + std::to_string(timeoutMs) + " ms:" + got + tries;
            if (!ex.portError.isEmpty())
                *text += "; the port failed while waiting: " + ex.portError.toStdString();
            return kExitBadReply;
        case ReplyStatus::BadCrc:
            *text = "reply with a bad CRC:" + got + tries;
            return kExitBadReply;
        case ReplyStatus::WrongStation:
            *text = "reply not from station " + station + ":" + got;
            return kExitBadReply;
        case ReplyStatus::WrongFunction:
            *text = "reply for another function than " + Hex2(request[1]) + ":" + got;
            return kExitBadReply;
        case ReplyStatus::WrongByteCount:
            *text = "reply with " + std::to_string(ex.Frame()[2]) + " data bytes where " +
                    std::to_string(2 * Word(&request[4])) + " were asked for:" + got;
            return kExitBadReply;
        case ReplyStatus::Exception:
            *text = "station " + station + " answered with exception " + Hex2(v.exceptionCode) + " (" +
                    ExceptionName(v.exceptionCode) + ")";
            return kExitBadReply;
        }
        return kExitBadReply;
    }

    // Sends `request`; on failure reports it and returns the exit code, else 0.
    int Ask(const zt::Frame& request, Exchange* ex, int timeoutMs)
    {
        *ex = line_.Transact(request, timeoutMs, o_.retries);
        std::string text;
        const int code = ExchangeFailure(*ex, request, timeoutMs, &text);
        return code == kExitOk ? kExitOk : Fail(code, text);
    }
    int Ask(const zt::Frame& request, Exchange* ex) { return Ask(request, ex, Timeout()); }

    // ---- commands ---------------------------------------------------------------

    // A checked reply to the three-register read carries all three words.
    struct Measurement {
        std::array<std::string, 3> text;
        MeasuredWords words;
    };

    static Measurement Measured(const Exchange& ex)
    {
        Measurement m;
        m.words = MeasuredFromWords(ex.words);
        for (std::size_t i = 0; i < 3; ++i)
            m.text[i] = m.words[i] ? TwoDecimalText(*m.words[i]) : std::string();
        return m;
    }

    static std::string MeasurementText(const Measurement& m)
    {
        std::string s;
        for (std::size_t i = 0; i < 3; ++i)
            s += std::string(i ? ", " : "") + kQuantities[i].name + " " + m.text[i] + " " + kQuantities[i].unit;
        return s;
    }

    Json MeasurementJson(const Measurement& m) const
    {
        Json j{{"station", o_.station}};
        for (std::size_t i = 0; i < 3; ++i)
            j[kQuantities[i].key] = m.words[i] ? Json(Hundredths(*m.words[i])) : Json();
        return j;
    }

    zt::Frame MeasurementRequest(const std::string& station) const
    {
        return BuildMeasurementRead(station, kReadFunction, "0", "3").frame;
    }

    int Read()
    {
        Exchange ex;
        if (const int code = Ask(MeasurementRequest(Station()), &ex))
            return code;
        const Measurement m = Measured(ex);
        PrintLine(o_.json ? JsonText(MeasurementJson(m)) : MeasurementText(m));
        return kExitOk;
    }

    struct Tally {
        long sent = 0, answered = 0, timeouts = 0, badCrc = 0, exceptions = 0, other = 0;
        void Count(const Exchange& ex)
        {
            for (const ReplyStatus s : ex.tries) {
                ++sent;
                switch (s) {
                case ReplyStatus::Ok: ++answered; break;
                case ReplyStatus::NoReply: ++timeouts; break;
                case ReplyStatus::BadCrc: ++badCrc; break;
                case ReplyStatus::Exception: ++exceptions; break;
                default: ++other; break;
                }
            }
        }
    };

    // A recording is never destroyed: new lines go after those of a file that starts with the
    // header, a missing or empty file gets the header first, and any other file is refused.
    int OpenCsv(std::ofstream& csv)
    {
        // The path is UTF-8; on Windows a narrow path would be read in the ANSI code page.
        const std::filesystem::path path = std::filesystem::u8path(o_.csvPath);
        std::string first;
        bool lastIsNewline = true;
        {
            std::ifstream in(path, std::ios::binary);
            if (in && std::getline(in, first)) {
                if (!first.empty() && first.back() == '\r')
                    first.pop_back();
                if (first != kMeasurementCsvHeader)
                    return Fail(kExitUsage, "the CSV file " + o_.csvPath +
                                                " is not a recording of this program in the current format, and a "
                                                "recording is never overwritten: its first line is \"" +
                                                first.substr(0, 80) + "\"; choose another file");
                in.clear();
                in.seekg(-1, std::ios::end);
                char last = '\n';
                lastIsNewline = !in.get(last) || last == '\n';
            }
        }
        errno = 0;
        csv.open(path, std::ios::out | std::ios::app);
        if (!csv)  // the C library's open leaves its reason in errno
            return Fail(kExitUsage, "cannot write the CSV file " + o_.csvPath + ": " +
                                        (errno != 0 ? std::strerror(errno) : "unknown reason"));
        if (first.empty())
            csv << kMeasurementCsvHeader << '\n';
        else if (!lastIsNewline)
            csv << '\n';  // a line a crash cut short ends before the new ones
        csv << std::flush;
        return kExitOk;
    }

    int Watch()
    {
        const int intervalMs = IntervalMs(Interval());
        std::ofstream csv;
        if (!o_.csvPath.empty()) {
            if (const int code = OpenCsv(csv))
                return code;
        }

        // Ctrl-C waits for the exchange under way, then the summary is printed.
        StopRequests stops;
        Tally tally;
        int lastFailure = kExitOk;
        const zt::Frame request = MeasurementRequest(Station());
        QElapsedTimer clock;
        clock.start();
        qint64 due = 0;
        for (long n = 0; !o_.count || n < *o_.count; ++n) {
            if (n > 0) {
                due += intervalMs;
                // Late ticks are not made up: a slow reply shifts the schedule.
                if (due < clock.elapsed())
                    due = clock.elapsed();
                while (!stops.Asked()) {
                    const qint64 left = due - clock.elapsed();
                    if (left <= 0)
                        break;
                    stops.Wait(static_cast<long>(left));
                }
            } else {
                // A stop that came before the first tick still counts.
                stops.Wait(0);
            }
            if (stops.Asked())
                break;
            const std::string time = TrafficLog::Timestamp().toStdString();
            const Exchange ex = line_.Transact(request, Timeout(), o_.retries);
            tally.Count(ex);
            std::string why;
            const int code = ExchangeFailure(ex, request, Timeout(), &why);
            if (code != kExitOk) {
                lastFailure = code;
                PrintLine(o_.json ? JsonText({{"time", time}, {"error", why}}) : time + " " + why);
                continue;
            }
            const Measurement m = Measured(ex);
            if (o_.json) {
                Json j = MeasurementJson(m);
                j["time"] = time;
                PrintLine(JsonText(j));
            } else {
                PrintLine(time + " " + MeasurementText(m));
            }
            if (csv.is_open()) {
                // A crash loses at most the line being written.
                csv << MeasurementCsvLine(time, m.words) << '\n' << std::flush;
            }
        }

        if (o_.json) {
            PrintLine(JsonText({{"sent", tally.sent},
                                {"answered", tally.answered},
                                {"timeouts", tally.timeouts},
                                {"bad_crc", tally.badCrc},
                                {"exceptions", tally.exceptions},
                                {"other_bad_replies", tally.other}}));
        } else {
            PrintLine(std::to_string(tally.sent) + " sent, " + std::to_string(tally.answered) + " answered, " +
                      std::to_string(tally.timeouts) + " timeouts, " + std::to_string(tally.badCrc) + " bad CRC, " +
                      std::to_string(tally.exceptions) + " exceptions, " + std::to_string(tally.other) +
                      " other bad replies");
        }
        return tally.answered > 0 || tally.sent == 0 ? kExitOk : lastFailure;
    }

    int Offsets()
    {
        Exchange ex;
        if (const int code = Ask(BuildReadAllOffsets(Station(), kReadFunction).frame, &ex))
            return code;
        Json j{{"station", o_.station}};
        std::string text;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string v = SignedTwoDecimalText(ex.words.at(i));
            j[kQuantities[i].offsetKey] = SignedHundredths(ex.words.at(i));
            text += std::string(i ? ", " : "") + kQuantities[i].name + " offset " + v + " " + kQuantities[i].unit;
        }
        PrintLine(o_.json ? JsonText(j) : text);
        return kExitOk;
    }

    int OffsetSet()
    {
        const std::string& value = o_.args[2];
        const Quantity& q = kQuantities[static_cast<std::size_t>(row_)];
        const std::optional<Request> write = BuildWriteOneOffset(Station(), row_, value);
        if (!write)
            return Fail(kExitUsage, "station " + Station() + " cannot be carried in the request");
        const std::uint16_t word = Word(&write->frame[4]);
        Exchange ex;
        if (const int code = Ask(write->frame, &ex))
            return code;
        if (const int code = Ask(BuildReadOneOffset(Station(), kReadFunction, row_).frame, &ex))
            return code;
        const std::uint16_t held = ex.words.at(0);
        // Words are compared, not texts: 400 goes out as 40000 and reads back as -255.36.
        const bool same = held == word;
        if (o_.json) {
            PrintLine(JsonText({{"station", o_.station},
                                {"offset", q.name},
                                {"written_word", word},
                                {"read_back_word", held},
                                {"read_back", SignedHundredths(held)},
                                {"held", same}}));
        } else {
            PrintLine(std::string(q.name) + " offset " + value + " written as word " + std::to_string(word) +
                      ", reads back " + SignedTwoDecimalText(held) + " " + q.unit +
                      (same ? ": the sensor holds it" : ": the sensor does NOT hold it"));
        }
        if (!same)
            return Fail(kExitVerifyFailed, "verification failed: wrote word " + std::to_string(word) +
                                               ", the sensor holds " + std::to_string(held));
        return kExitOk;
    }

    // The address a sensor gives when asked at station 250; -1 after a failure reported with *code.
    int QueryAddress(int* code)
    {
        Exchange ex;
        *code = Ask(BuildReadDeviceAddress().frame, &ex);
        return *code == kExitOk ? ex.words.at(0) : -1;
    }

    int AddressRead()
    {
        int code = kExitOk;
        const int address = QueryAddress(&code);
        if (address < 0)
            return code;
        PrintLine(o_.json ? JsonText({{"address", address}})
                          : "address " + std::to_string(address));
        return kExitOk;
    }

    int AddressSet()
    {
        const std::string present = o_.from.value_or(Station());
        const Request change = *BuildChangeDeviceAddress(present, o_.args[1]);
        const int from = change.frame[0];
        const int to = change.frame[5];
        Exchange ex;
        if (const int code = Ask(change.frame, &ex))
            return code;
        int code = kExitOk;
        const int now = QueryAddress(&code);
        if (now < 0)
            return code;
        const bool same = now == to;
        if (o_.json) {
            PrintLine(JsonText({{"from", from}, {"to", to}, {"address", now}, {"held", same}}));
        } else {
            PrintLine("address changed from " + std::to_string(from) + " to " + std::to_string(to) +
                      "; the sensor now answers as " + std::to_string(now));
        }
        if (!same)
            return Fail(kExitVerifyFailed, "verification failed: the sensor reports address " + std::to_string(now) +
                                               ", not " + std::to_string(to));
        return kExitOk;
    }

    int Scan()
    {
        StopRequests stops;
        const bool progress = ProgressLineWorks();
        const int timeoutMs = o_.timeoutMs.value_or(kDefaultScanTimeoutMs);
        int found = 0;
        for (int s = scanFrom_; s <= scanTo_ && !stops.Wait(0); ++s) {
            if (progress) {
                std::fprintf(stderr, "\rscanning station %d of %d-%d, %d found ", s, scanFrom_, scanTo_, found);
                std::fflush(stderr);
            }
            const Exchange ex = line_.Transact(MeasurementRequest(std::to_string(s)), timeoutMs, o_.retries);
            // Any well-formed reply from the station means a sensor is there, an exception included.
            const ReplyStatus st = ex.verdict.status;
            if (st != ReplyStatus::Ok && st != ReplyStatus::Exception && st != ReplyStatus::WrongByteCount)
                continue;
            ++found;
            if (progress)
                std::fputs("\r\033[K", stderr);
            PrintLine(o_.json ? JsonText({{"station", s}})
                              : "station " + std::to_string(s) + " answers");
        }
        if (progress)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%d station%s answer%s\n", found, found == 1 ? "" : "s", found == 1 ? "s" : "");
        return found > 0 ? kExitOk : kExitNoAnswer;
    }

    int Raw()
    {
        const Exchange ex = line_.Transact(raw_, Timeout(), o_.retries);
        std::string why;
        const int code = ExchangeFailure(ex, raw_, Timeout(), &why);
        if (code != kExitOk)
            why += rawCrcNote_;
        if (o_.json) {
            Json j{{"request", TrimmedHex(RequestHexText(raw_.data(), raw_.size()))},
                   {"reply", TrimmedHex(Dump(ex.reply))},
                   {"ok", code == kExitOk}};
            if (code != kExitOk) {
                j["error"] = why;
                j["exit"] = code;
            }
            PrintLine(JsonText(j));
        } else if (!ex.reply.isEmpty()) {
            PrintLine(Dump(ex.reply));
        }
        if (code != kExitOk)
            std::fprintf(stderr, "zt55w31-cli: %s\n", why.c_str());
        return code;
    }

    const CliOptions& o_;
    SerialLine line_;
    TrafficLog log_;
    int row_ = 0;
    int scanFrom_ = 1;
    int scanTo_ = 247;
    zt::Frame raw_{};
    std::string rawCrcNote_;  // raw: why a request may have gone unanswered
};

// What the machine has to offer to --port; no port is opened.
int ListPorts(const CliOptions& o)
{
    const std::vector<ListedPort> ports = ListSerialPorts();
    auto text = [](const QString& s) { return s.isEmpty() ? Json() : Json(s.toStdString()); };
    for (const ListedPort& p : ports) {
        if (o.json) {
            PrintLine(JsonText({{"port", p.number ? Json(*p.number) : Json()},
                                {"device", p.device.toStdString()},
                                {"by_id", text(p.byId)},
                                {"vendor_id", text(p.vendorId)},
                                {"product_id", text(p.productId)},
                                {"serial_number", text(p.serialNumber)},
                                {"description", text(p.description)},
                                {"manufacturer", text(p.manufacturer)}}));
            continue;
        }
        // The window's number first, as its list shows it, then what identifies the adapter.
        std::string line = p.number ? std::to_string(*p.number) : std::string("-");
        line += "  " + p.device.toStdString();
        std::vector<std::string> about;
        if (!p.vendorId.isEmpty())
            about.push_back("USB " + p.vendorId.toStdString() + ":" + p.productId.toStdString());
        if (!p.serialNumber.isEmpty())
            about.push_back("serial number " + p.serialNumber.toStdString());
        for (const QString& s : {p.description, p.manufacturer})
            if (!s.isEmpty())
                about.push_back(s.toStdString());
        if (!p.byId.isEmpty())
            about.push_back(p.byId.toStdString());
        for (std::size_t i = 0; i < about.size(); ++i)
            line += (i == 0 ? "  " : ", ") + about[i];
        PrintLine(line);
    }
    if (ports.empty())
        std::fputs("zt55w31-cli: no serial ports found\n", stderr);
    return kExitOk;
}

}  // namespace

int RunCli(const CliOptions& options)
{
    if (options.command == "ports")
        return ListPorts(options);
    return Session(options).Run();
}

}  // namespace zt
