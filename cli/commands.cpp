#include "commands.h"

#include <array>
#include <set>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "calibrate.h"
#include "calibration.h"
#include "cli_output.h"
#include "console.h"
#include "find.h"
#include "hex_text.h"
#include "measurement_csv.h"
#include "net_endpoint.h"
#include "port_list.h"
#include "quantities.h"
#include "requests.h"
#include "serial_line.h"
#include "traffic_text.h"
#include "value_text.h"

namespace zt {

namespace {

constexpr int kDefaultTimeoutMs = kDefaultReplyTimeoutMs;
// Scan has its own shorter default because silent stations each cost a full timeout: 247 of them
// take about 25 s at 100 ms, but over 4 minutes at 1000 ms.
constexpr int kDefaultScanTimeoutMs = 100;
// A text, not a number, because the request builders take the function as a string, just as they
// take the station.
constexpr const char* kReadFunction = "3";

// Measurements and offsets share the rows of the quantities' table.
constexpr const auto& kQuantities = kQuantityTable;

// Words of hundredths as numbers, not texts: 2534 is 25.34, 65386 as an offset is -1.5.
double Hundredths(std::uint16_t word) { return word / 100.0; }
// The cast to 16 signed bits takes 65536 off words from 32768 up, so 65386 becomes -150 before the
// division.
double SignedHundredths(std::uint16_t word) { return static_cast<std::int16_t>(word) / 100.0; }

// Hex text without the blanks the window puts before or after each byte.
std::string TrimmedHex(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    text.erase(0, first);
    // At least one character that is no blank is left here, so the search finds a position and the
    // +1 keeps that character.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The reply is held as raw bytes in a string. Its size is passed along, so a zero byte in the
// middle does not end the dump.
std::string Dump(const std::string& bytes)
{
    return ReceiveDump(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Milliseconds since it was made, on the steady clock.
class Stopwatch {
public:
    // Whole milliseconds, with the fraction cut off. The steady clock does not jump when the
    // system time is set, so schedules built on it stay even.
    std::int64_t Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// High byte first, as Modbus sends a register: 0x09 0xE6 gives 9 * 256 + 230 = 2534. The caller
// must make sure that two bytes can be read at p.
std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

class Session {
public:
    explicit Session(const CliOptions& o) : o_(o) {}

    int Run()
    {
        if (!o_.logPath.empty()) {
            std::string why;
            if (!log_.Open(o_.logPath, &why))
                return Fail(kExitUsage, "cannot open the log file " + o_.logPath + ": " + why);
            line_.SetLog(&log_);
        }
        // Refuse bad arguments before touching the port.
        CommandArgs args;
        std::string wrong;
        if (!ReadCommandArgs(o_, &args, &wrong))
            return Fail(kExitUsage, wrong);
        if (const auto* cal = std::get_if<CalibrateArgs>(&args)) {
            // Refused before the chamber time is spent.
            if (!cal->plan.verifyOnly && !cal->yes && !StandardInputIsTerminal())
                return Fail(kExitUsage,
                            "calibrate writes offsets and asks first, but standard input is no terminal: give --yes "
                            "to write without asking, or --verify-only");
            // Every line the run may write: before and after each write, a put-back, the result.
            const int lines = static_cast<int>(cal->plan.stations.size() * cal->plan.rows.size()) * 5;
            if (!cal->recordPath.empty())
                if (const int code = TakeCalibrationRecord(o_, cal->recordPath, lines, &record_))
                    return code;
        }
        if (const auto* restore = std::get_if<RestoreArgs>(&args))
            if (const int code = TakeCalibrationRecord(o_, restore->recordPath, 6, &record_))
                return code;
        // An endpoint written wrong is the operator's line to fix, not a port that failed.
        NetEndpoint endpoint;
        std::string badEndpoint;
        if (IsNetworkDevice(o_.port) && !ParseEndpoint(o_.port, &endpoint, &badEndpoint))
            return Fail(kExitUsage, "--port: " + badEndpoint);
        std::string why;
        bool permission = false;
        line_.SetEcho(o_.echo);
        Rs485 rs485;
        std::string badRs485;
        ParseRs485(o_.rs485.empty() ? "off" : o_.rs485, &rs485, &badRs485);  // checked with the options
        if (rs485.On() && IsNetworkDevice(o_.port))
            return Fail(kExitUsage, "--rs485 is for a serial device; a gateway switches its own line");
        line_.SetRs485(rs485);
        if (!line_.Open(o_.port, o_.baud, &why, &permission)) {
#ifdef __linux__
            if (permission)
                why += "\nhint: add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again";
#endif
            return Fail(kExitPort, why);
        }
        if (const auto* w = std::get_if<WatchArgs>(&args))
            return Watch(*w);
        if (const auto* set = std::get_if<OffsetSetArgs>(&args))
            return OffsetSet(*set);
        if (const auto* set = std::get_if<AddressSetArgs>(&args))
            return AddressSet(*set);
        if (const auto* scan = std::get_if<ScanArgs>(&args))
            return Scan(*scan);
        if (const auto* raw = std::get_if<RawArgs>(&args))
            return Raw(*raw);
        if (const auto* find = std::get_if<FindArgs>(&args))
            return RunFind(o_, *find, line_);
        const CalTransact transact = [this](const Frame& request) { return CalTransaction(request); };
        if (const auto* cal = std::get_if<CalibrateArgs>(&args))
            return RunCalibrate(o_, *cal, record_.IsOpen() ? &record_ : nullptr, transact);
        if (const auto* restore = std::get_if<RestoreArgs>(&args))
            return RunRestore(o_, *restore, record_, transact);
        if (o_.command == "offsets")
            return Offsets();
        if (o_.command == "address")
            return AddressRead();
        return Read();
    }

private:
    void SayHint()
    {
        if (!hint_.empty())
            Say(hint_);
        hint_.clear();
    }
    int Fail(int code, const std::string& message)
    {
        Say(message);
        SayHint();
        if (o_.json)
            PrintLine(JsonText({{"error", message}, {"exit", code}}));
        return code;
    }

    int Timeout() const { return o_.timeoutMs.value_or(kDefaultTimeoutMs); }
    std::string Station() const { return std::to_string(o_.station); }

    // ---- replies ---------------------------------------------------------------

    // Why an exchange failed, with its exit code: the station asked, then the reply's problem
    // in the words the window and the poller use (ReplyProblem), then what only the companion
    // shows: the bytes that came and the attempts.
    int ExchangeFailure(const Exchange& ex, const zt::Frame& request, int timeoutMs, std::string* text) const
    {
        const int code = ExchangeProblem(ex, request, timeoutMs, text);
        const std::string note = EchoNote(ex, line_.Rules());
        if (code != kExitOk && !note.empty())
            *text += "; " + note;
        const int station = request[0];
        if (Answers(ex))
            heard_.insert(station);
        // A station never heard since the port opened: most often the set-up, said once.
        if (ex.verdict.status == ReplyStatus::NoReply && ex.portError.empty() && ex.unframed.empty() &&
            note.empty() && !heard_.count(station) && hinted_.insert(station).second)
            hint_ = "hint: station " + std::to_string(station) +
                     " has not answered since the port opened: check the address (--station) and the rate (--baud; "
                     "zt55w31-cli find tries both), the A/B wires (swapped?), the termination at the bus's ends, "
                     "and that no other master is on the bus";
        return code;
    }
    int ExchangeProblem(const Exchange& ex, const zt::Frame& request, int timeoutMs, std::string* text) const
    {
        const ReplyVerdict& v = ex.verdict;
        const std::string station = std::to_string(request[0]);
        const std::string tries = ex.tries.size() > 1 ? " (" + std::to_string(ex.tries.size()) + " attempts)" : "";
        std::string got = Dump(ex.reply);
        if (ex.excess > 0)
            got += " ... and " + std::to_string(ex.excess) + " bytes more";
        if (v.status == ReplyStatus::Ok) {
            *text = "";
            return kExitOk;
        }
        if (v.status == ReplyStatus::NoReply) {
            if (!ex.portError.empty()) {
                *text = "the port failed while waiting for the reply: " + ex.portError;
                return kExitNoAnswer;
            }
            if (!ex.unframed.empty()) {
                // Bytes came, but not as Modbus TCP: a bad reply, not a silent station.
                *text = "reply from station " + station + " that is no Modbus TCP frame:" + ex.unframed +
                        tries;
                return kExitBadReply;
            }
        }
        *text = "station " + station + ": " +
                ReplyProblem(request.data(), v, reinterpret_cast<const std::uint8_t*>(ex.reply.data()), ex.reply.size(),
                             timeoutMs);
        // What was really waited, where the wait ended before its time (a stop, a port that gave out).
        constexpr int kShortWaitMs = 50;
        if (v.status == ReplyStatus::NoReply && ex.waitedMs >= 0 && ex.waitedMs + kShortWaitMs < timeoutMs)
            *text = "station " + station + ": no reply; the wait ended after " + std::to_string(ex.waitedMs) +
                    " of the " + std::to_string(timeoutMs) + " ms allowed";
        switch (v.status) {
        case ReplyStatus::Ok:
            break;
        case ReplyStatus::NoReply:
            *text += tries;
            if (ex.droppedFrames > 0) {
                *text += "; dropped for its transaction id:" + ex.dropped;
                if (ex.droppedFrames > Exchange::kDroppedShown)
                    *text += " and " + std::to_string(ex.droppedFrames - Exchange::kDroppedShown) + " frames more";
            }
            return kExitNoAnswer;
        case ReplyStatus::Incomplete:
            *text += ":" + got + tries;
            if (!ex.portError.empty())
                *text += "; the port failed while waiting: " + ex.portError;
            return kExitBadReply;
        case ReplyStatus::BadCrc:
            *text += ":" + got + tries;
            return kExitBadReply;
        case ReplyStatus::WrongStation:
        case ReplyStatus::WrongFunction:
        case ReplyStatus::WrongByteCount:
            *text += ":" + got;
            return kExitBadReply;
        case ReplyStatus::Exception:
            return kExitBadReply;
        }
        return kExitBadReply;
    }

    // Sends `request`; on failure reports it and returns the exit code, else 0.
    int Ask(const zt::Frame& request, Exchange* ex, int timeoutMs)
    {
        *ex = line_.Transact(request, timeoutMs, o_.retries);
        std::string text;
        // kExitOk is 0, which lets callers write "if (const int code = Ask(...)) return code;". By
        // then the failure has been reported, so they must not report it again.
        const int code = ExchangeFailure(*ex, request, timeoutMs, &text);
        return code == kExitOk ? kExitOk : Fail(code, text);
    }
    int Ask(const zt::Frame& request, Exchange* ex) { return Ask(request, ex, Timeout()); }

    // ---- commands ---------------------------------------------------------------

    // A checked reply to the three-register read carries all three words.
    struct Measurement {
        // An entry is empty where the matching word is missing; index i is the same quantity here,
        // in words and in kQuantities.
        std::array<std::string, 3> text;
        MeasuredWords words;
    };

    // Meant for an exchange that passed ExchangeFailure. It formats the texts once, while the
    // words stay at hand for the JSON and CSV forms, which need numbers rather than texts.
    static Measurement Measured(const Exchange& ex)
    {
        Measurement m;
        m.words = MeasuredFromWords(ex.words);
        for (std::size_t i = 0; i < 3; ++i)
            m.text[i] = m.words[i] ? TwoDecimalText(*m.words[i]) : std::string();
        return m;
    }

    // Name, value and unit of the three quantities in table order, with a comma before each but
    // the first.
    static std::string MeasurementText(const Measurement& m)
    {
        std::string s;
        for (std::size_t i = 0; i < 3; ++i)
            s += std::string(i ? ", " : "") + kQuantities[i].name + " " + m.text[i] + " " + kQuantities[i].unit;
        return s;
    }

    // A missing word becomes null instead of being left out, so each line has the same keys. The
    // values are numbers: word 2534 comes out as 25.34.
    Json MeasurementJson(const Measurement& m) const
    {
        Json j{{"station", o_.station}};
        for (std::size_t i = 0; i < 3; ++i)
            j[kQuantities[i].key] = m.words[i] ? Json(Hundredths(*m.words[i])) : Json();
        return j;
    }

    // One exchange and one line. Ask has already reported a failure, so only the code is passed
    // on.
    int Read()
    {
        Exchange ex;
        if (const int code = Ask(MeasurementRequest(o_.station), &ex))
            return code;
        const Measurement m = Measured(ex);
        PrintLine(o_.json ? JsonText(MeasurementJson(m)) : MeasurementText(m));
        return kExitOk;
    }

    struct Tally {
        long sent = 0, answered = 0, timeouts = 0, badCrc = 0, exceptions = 0, other = 0;
        // Readings lost to the port itself (gone while waiting, or not to be opened again), apart
        // from a sensor's silence: what to fix differs.
        long portFailures = 0;
        long readings = 0, failedReadings = 0;
        void Count(const Exchange& ex)
        {
            ++readings;
            if (!ex.ok())
                ++failedReadings;
            for (std::size_t i = 0; i < ex.tries.size(); ++i) {
                const ReplyStatus s = ex.tries[i];
                ++sent;
                if (i + 1 == ex.tries.size() && !ex.portError.empty() && s == ReplyStatus::NoReply) {
                    ++portFailures;
                    continue;
                }
                switch (s) {
                case ReplyStatus::Ok:
                    ++answered;
                    break;
                case ReplyStatus::NoReply:
                    ++timeouts;
                    break;
                case ReplyStatus::BadCrc:
                    ++badCrc;
                    break;
                case ReplyStatus::Exception:
                    ++exceptions;
                    break;
                default:
                    ++other;
                    break;
                }
            }
        }
    };

    // A recording is never destroyed: new lines go after those of a file that starts with the
    // header, a missing or empty file gets the header first, and any other file is refused.
    int OpenCsv(const std::string& csvPath, std::ofstream& csv)
    {
        // The check comes before the open because opening for append would accept any writable
        // file, including one that is no recording.
        std::string why;
        bool endsOpen = false;
        if (!MeasurementCsvAppendable(csvPath, &why, &endsOpen))
            return Fail(kExitUsage, "cannot write the CSV file " + csvPath + ": " + why);
        const std::filesystem::path path = std::filesystem::u8path(csvPath);
        std::error_code ec;
        // If file_size fails it returns the largest value, not 0, so a file of unknown size is not
        // taken for an empty one and gets no second header.
        const bool fresh = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
        // Cleared first, so that an error left by an earlier call is not given as the reason.
        errno = 0;
        csv.open(path, std::ios::out | std::ios::app);
        if (!csv)  // the C library's open leaves its reason in errno
            return Fail(kExitUsage, "cannot write the CSV file " + csvPath + ": " +
                                        (errno != 0 ? std::strerror(errno) : "unknown reason"));
        if (fresh)
            csv << kMeasurementCsvHeader << '\n';
        else if (endsOpen)
            csv << '\n';  // a line a crash cut short ends before the new ones
        // Written out at once, so the header is in the file even if no reading ever succeeds.
        csv << std::flush;
        return kExitOk;
    }

    int Watch(const WatchArgs& w)
    {
        std::ofstream csv;
        if (!w.csvPath.empty()) {
            if (const int code = OpenCsv(w.csvPath, csv))
                return code;
        }

        // Ctrl-C cuts the reading under way short, then the summary is printed.
        StopRequests stops;
        const StopCutsReads<SerialLine> cut(line_, stops);
        Tally tally;
        int lastFailure = kExitOk;
        bool portLost = false;
        const zt::Frame request = MeasurementRequest(o_.station);
        const Stopwatch clock;
        std::int64_t due = 0;
        for (long n = 0; !w.count || n < *w.count; ++n) {
            if (n > 0) {
                due += w.intervalMs;
                // Late ticks are not made up: a slow reply shifts the schedule.
                if (due < clock.Elapsed())
                    due = clock.Elapsed();
                while (!stops.Asked()) {
                    const std::int64_t left = due - clock.Elapsed();
                    if (left <= 0)
                        break;
                    stops.Wait(static_cast<long>(left));
                }
            }
            // Takes a stop that came during the last exchange too: behind schedule, the loop
            // above never waits, and a silent sensor would keep it so for ever.
            if (stops.Wait(0))
                break;
            const std::string time = ReadingTime();
            std::string why;
            if (portLost && !Reopen(&why)) {
                if (stops.Wait(0))
                    break;  // the connect the stop cut short failed for that alone
                // Tried again at every tick, as the poller does, until the device is back.
                ++tally.readings;
                ++tally.failedReadings;
                ++tally.portFailures;
                lastFailure = kExitPort;
                PrintLine(o_.json ? JsonText({{"time", time}, {"error", why}}) : time + " " + why);
                continue;
            }
            portLost = false;
            const Exchange ex = line_.Transact(request, Timeout(), o_.retries);
            // A reading the stop cut short is no reading; its request went out all the same.
            if (stops.Wait(0) && !ex.ok()) {
                tally.sent += long(ex.tries.size());
                break;
            }
            tally.Count(ex);
            portLost = !ex.portError.empty();
            const int code = ExchangeFailure(ex, request, Timeout(), &why);
            if (code != kExitOk) {
                lastFailure = code;
                PrintLine(o_.json ? JsonText({{"time", time}, {"error", why}}) : time + " " + why);
                SayHint();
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
                                {"other_bad_replies", tally.other},
                                {"port_failures", tally.portFailures}}));
        } else {
            PrintLine(std::to_string(tally.sent) + " sent, " + std::to_string(tally.answered) + " answered, " +
                      std::to_string(tally.timeouts) + " timeouts, " + std::to_string(tally.badCrc) + " bad CRC, " +
                      std::to_string(tally.exceptions) + " exceptions, " + std::to_string(tally.other) +
                      " other bad replies, " + std::to_string(tally.portFailures) + " port failures");
        }
        // Every reading answered: 0. None: the last failure's code. Some: a code of its own, so
        // that a script sees a gap in the readings without reading the lines.
        if (tally.readings == 0)
            return kExitNoAnswer;  // stopped before the first reading was done
        if (tally.failedReadings == 0)
            return kExitOk;
        return tally.failedReadings == tally.readings ? lastFailure : kExitSomeReadingsFailed;
    }

    // The port failed during the watch: opened anew (the device may have come back under its name).
    bool Reopen(std::string* why)
    {
        bool permission = false;
        std::string failure;
        if (!line_.Open(o_.port, o_.baud, &failure, &permission)) {
            *why = failure;
            return false;
        }
        Say(o_.port + " is open again");
        return true;
    }

    // The three offsets come in one read, in the order of kQuantities. They can be negative, so
    // the signed conversions are used here, unlike for measurements.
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

    // Writes one offset and then reads the same row back with a second request. An accepted write
    // alone is not taken as proof that the sensor kept the value.
    int OffsetSet(const OffsetSetArgs& set)
    {
        const std::string& value = set.value;
        const Quantity& q = kQuantities[static_cast<std::size_t>(set.row)];
        // The result is empty when no request can be built; that ends the command before anything
        // is sent.
        const std::optional<Request> write = BuildWriteOneOffset(Station(), set.row, value);
        if (!write)
            return Fail(kExitUsage, "station " + Station() + " cannot be carried in the request");
        // Bytes 4 and 5 hold the value, after station, function and register. Taking the word from
        // the frame compares what really went out: -1.5 travels as 0xFF 0x6A, which is 65386.
        const std::uint16_t word = Word(&write->frame[4]);
        Exchange ex;
        if (const int code = Ask(write->frame, &ex))
            return code;
        // The same Exchange is filled again, so from here on ex holds the read-back and no longer
        // the reply to the write.
        if (const int code = Ask(BuildReadOneOffset(Station(), kReadFunction, set.row).frame, &ex))
            return code;
        const std::uint16_t held = ex.words.at(0);
        // Words are compared, not texts: 400 goes out as 40000 and reads back as -255.36.
        const bool same = held == word;
        // The result is printed before a mismatch is reported. With --json a mismatch therefore
        // gives two lines: this one with held false, then the error with its exit code.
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
        // A word lies between 0 and 65535, so -1 cannot be mistaken for an address.
        return *code == kExitOk ? ex.words.at(0) : -1;
    }

    int AddressRead()
    {
        int code = kExitOk;
        const int address = QueryAddress(&code);
        // QueryAddress has already reported the failure; only its code is handed on.
        if (address < 0)
            return code;
        PrintLine(o_.json ? JsonText({{"address", address}}) : "address " + std::to_string(address));
        return kExitOk;
    }

    int AddressSet(const AddressSetArgs& set)
    {
        const int from = set.present;
        const int to = set.next;
        Exchange ex;
        if (const int code = Ask(set.request, &ex))
            return code;
        if (set.byQuery)
            return AddressSetByQuery(from, to);
        // On a bus every sensor answers the address query at once, so the change is verified by
        // the stations themselves: the new address answers a read, the old one no longer does.
        const Exchange atNew = line_.Transact(MeasurementRequest(to), Timeout(), o_.retries);
        const bool newAnswers = Answers(atNew);
        const bool oldAnswers = from != to && Answers(line_.Transact(MeasurementRequest(from), Timeout(), o_.retries));
        const bool held = newAnswers && !oldAnswers;
        if (o_.json) {
            const Json now = held ? Json(to) : oldAnswers ? Json(from) : Json();
            PrintLine(JsonText({{"from", from}, {"to", to}, {"address", now}, {"held", held}}));
        } else if (held) {
            PrintLine("address changed from " + std::to_string(from) + " to " + std::to_string(to) + "; station " +
                      std::to_string(to) + " answers" +
                      (from != to ? ", station " + std::to_string(from) + " no longer does" : std::string()));
        }
        if (!newAnswers) {
            std::string why;
            ExchangeFailure(atNew, MeasurementRequest(to), Timeout(), &why);
            return Fail(kExitVerifyFailed, "verification failed: after the change " + why +
                                               (oldAnswers ? "; station " + std::to_string(from) + " still answers"
                                                           : std::string()));
        }
        if (oldAnswers)
            return Fail(kExitVerifyFailed, "verification failed: station " + std::to_string(to) +
                                               " answers, but so does station " + std::to_string(from) +
                                               " (another sensor with that address on the bus?)");
        return kExitOk;
    }

    static bool Answers(const Exchange& ex) { return StationAnswered(ex.verdict.status); }

    int AddressSetByQuery(int from, int to)
    {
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

    int Scan(const ScanArgs& scan)
    {
        StopRequests stops;
        const StopCutsReads<SerialLine> cut(line_, stops);
        const bool progress = ProgressLineWorks();
        const int timeoutMs = o_.timeoutMs.value_or(kDefaultScanTimeoutMs);
        int found = 0;
        for (int s = scan.from; s <= scan.to && !stops.Wait(0); ++s) {
            if (progress) {
                std::fprintf(stderr, "\rscanning station %d of %d-%d, %d found ", s, scan.from, scan.to, found);
                std::fflush(stderr);
            }
            if (!Answers(line_.Transact(MeasurementRequest(s), timeoutMs, o_.retries)))
                continue;
            ++found;
            if (progress)
                std::fputs("\r\033[K", stderr);
            PrintLine(o_.json ? JsonText({{"station", s}}) : "station " + std::to_string(s) + " answers");
        }
        if (progress)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%d station%s answer%s\n", found, found == 1 ? "" : "s", found == 1 ? "s" : "");
        return found > 0 ? kExitOk : kExitNoAnswer;
    }

    // Sends the given frame and shows whatever came back, even if the reply fails the checks.
    int Raw(const RawArgs& raw)
    {
        const Exchange ex = line_.Transact(raw.frame, Timeout(), o_.retries);
        std::string why;
        const int code = ExchangeFailure(ex, raw.frame, Timeout(), &why);
        // The note about the request's CRC is added only on failure, where it may help to explain
        // the missing or odd answer.
        if (code != kExitOk)
            why += raw.crcNote;
        // The JSON line is printed for success and failure alike, with error and exit added only
        // on failure. The bytes are trimmed here; the text form prints the dump as it is.
        if (o_.json) {
            Json j{{"request", TrimmedHex(RequestHexText(raw.frame.data(), raw.frame.size()))},
                   {"reply", TrimmedHex(Dump(ex.reply))},
                   {"ok", code == kExitOk}};
            if (code != kExitOk) {
                j["error"] = why;
                j["exit"] = code;
            }
            PrintLine(JsonText(j));
        } else if (!ex.reply.empty()) {
            PrintLine(Dump(ex.reply));
        }
        // Say, not Fail: the JSON line above already carries error and exit, and Fail would print
        // a second one.
        if (code != kExitOk)
            Say(why);
        return code;
    }

    // ---- calibrate, offsets restore ---------------------------------------------

    CalReply CalTransaction(const Frame& request)
    {
        const Exchange ex = line_.Transact(request, Timeout(), o_.retries);
        CalReply r;
        std::string why;
        r.ok = ExchangeFailure(ex, request, Timeout(), &why) == kExitOk;
        r.exception = ex.verdict.status == ReplyStatus::Exception;
        r.words = ex.words;
        r.problem = why;
        return r;
    }

    const CliOptions& o_;
    mutable std::set<int> heard_;   // stations that answered since the port opened
    mutable std::set<int> hinted_;  // stations given the hint of what to check
    mutable std::string hint_;      // said on stderr after the failure it belongs to
    // Before the line, so it goes after it: the next run that takes the record finds the port free.
    RecordFile record_;
    // Given a pointer to log_ in Run when a log file is asked for, so both belong to the same
    // session.
    SerialLine line_;
    TrafficFile log_;
};

}  // namespace

int RunCli(const CliOptions& options)
{
    if (options.command == "ports") {
        PrintPorts(options.json);
        return kExitOk;
    }
    return Session(options).Run();
}

}  // namespace zt
