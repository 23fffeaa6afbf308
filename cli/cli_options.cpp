/*
 * Turns the words of a command line into checked, typed arguments in two stages. ParseCliArgs lets
 * CLI11 fill a CliOptions from the options bound in Declare, after which CheckCommand refuses an
 * unknown command, a missing port or an option given to the wrong command. ReadCommandArgs then
 * takes that CliOptions, checks the command's words and the option texts left unchecked so far,
 * and stores one struct per command in the CommandArgs variant. The second stage relies on the
 * first having succeeded, since it takes a command it does not recognise for ports. CliUsage
 * builds its help from the same Declare, so the help and the parser share one set of options.
 */
#include "cli_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include <CLI/CLI.hpp>

#include "calibrate_options.h"
#include "calibration_record.h"
#include "checks.h"
#include "cli_output.h"
#include "hex_text.h"
#include "number_text.h"
#include "rs485.h"
#include "sensor_finder.h"
#include "station_list.h"
#include "whole_option.h"

namespace zt {

namespace {

constexpr int kNoValue = -1;  // an int option not given, for the ranges that start at 0 or 1

// Every command with its arguments, as the help lists them; ReadCommandArgs checks them.
constexpr const char* kCommandsHelp = R"(
Commands:
  read                          temperature, humidity and pressure
  watch [--interval MS] [--count N] [--csv FILE]
                                read every MS milliseconds (50..60000, default 1000)
                                until N readings or Ctrl-C; prints a summary at the end
  offsets                       the three calibration offsets
  offsets restore --record FILE [--before TIME]
                                write back what --station held before the last calibration
                                in the record (before TIME), read back and recorded
  offset set temperature|humidity|pressure VALUE
                                write one offset, read it back and verify it
  address                       the sensor's address (asked at station 250; one sensor
                                on the line only)
  address set NEW [--from OLD] [--by-query]
                                change the address (OLD defaults to --station), verify it
  scan [--from 1] [--to 247]    which stations answer a measurement read
  find [--bauds LIST] [--stations LIST]
                                a sensor of unknown rate and address: each rate (default
                                4800,9600,14400,19200) with the address query (one sensor
                                on the line), or with a scan of LIST (a bus)
  raw HEX...                    send six bytes with the CRC appended (or eight as given)
                                and print the reply as hex
  calibrate --stations LIST --reference QUANTITY=VALUE ... [--tolerance QUANTITY=VALUE ...]
            [--reference-station N] [--verify-only] [--record FILE] [--operator NAME]
            [--instrument TEXT] [--yes] [--stable-window S] [--stable-every S]
            [--stable-limit S] [--stable-spread QUANTITY=VALUE ...] [--stable-slope QUANTITY=VALUE ...]
            [--max-correction QUANTITY=VALUE ...] [--allow-large] [--keep-failed]
            [--tag STATION=TEXT ...] [--instrument-certificate TEXT] [--instrument-due YYYY-MM-DD]
            [--accept-overdue] [--instrument-uncertainty QUANTITY=VALUE ...] [--ambient TEXT]
                                wait until the readings are stable, set each offset so the
                                station reads the reference, read it back, check the as-left;
                                QUANTITY temperature|humidity|pressure; with --reference-station
                                --reference names the QUANTITY alone, that station's stable
                                mean is the value
  ports                         the serial ports, in the window's order, with what tells
                                them apart (by-id link, USB ids, serial number); no --port
  poll --config FILE | poll --port DEVICE --stations LIST ...
                                many sensors on many lines, every reading to an MQTT
                                broker; poll first, its own options (poll --help)

Exit codes:
  0  success
  1  usage: bad options or arguments, a value the sensor's checks refuse, a file that
     cannot be written
  2  the port could not be opened (or the connection could not be made)
  3  no answer (timeout)
  4  bad reply: incomplete, bad CRC, wrong station, function or byte count, or a
     Modbus exception
  5  verification after a write failed
  6  poll: bad configuration
  7  poll: the MQTT broker could not be reached at the start
  8  poll: the broker refused the user name or password
  9  calibrate: a station or quantity did not pass
  10 watch: some readings were answered, others not
)";

// One declaration of every option: its type, range, default and help.
void Declare(CLI::App& app, CliOptions* o, std::vector<std::string>* words, int* timeout, int* count, int* to,
             std::string* interval, std::string* from, std::string* window, std::string* every, std::string* limit)
{
    // CLI11 keeps the addresses given here and writes through them when the app parses, so *o and
    // the other targets must stay alive until then. The separate int and string targets serve
    // options that CliOptions holds as std::optional; ParseCliArgs copies them over only when they
    // were given.
    app.name("zt55w31-cli");
    app.description("Talks Modbus RTU to a ZT55W31 environmental sensor, checking every reply.");
    app.footer(kCommandsHelp);
    app.set_help_flag("-h,--help", "this text");
    // The last of an option given twice counts, as a script that appends an override expects.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(22);

    // An option takes over the default policy when it is added, so the TakeLast above has to be
    // set before this first add_option. With it, "--port A --port B" uses B instead of being a
    // usage error.
    app.add_option("--port", o->port,
                   "serial device (/dev/ttyUSB0, COM3), or tcp://HOST:PORT (RTU over TCP) or "
                   "modbus-tcp://HOST:PORT (unit id = --station); IPv6 in brackets: tcp://[::1]:4001")
        ->type_name("DEVICE");
    // The transform sees the text before CLI11 converts it to int, so a refused value ends the
    // parse as a usage error and never reaches o->baud. capture_default_str takes the default from
    // the CliOptions passed in, so the help shows 9600 without a second copy of the number.
    app.add_option("--baud", o->baud, "baud rate; 8 data bits, no parity, 1 stop bit; unused on the network")
        ->type_name("N")
        ->transform(WholeOption(50, 4000000))
        ->capture_default_str();
    app.add_option("--station", o->station, "station address of the sensor")
        ->type_name("N")
        ->transform(WholeOption(1, 255))
        ->capture_default_str();
    // No default is captured because it depends on the command: the option stays unset when it is
    // not given, and the code that runs the command picks the value.
    app.add_option("--timeout", *timeout, "time allowed for each reply (default 1000; 100 for scan)")
        ->type_name("MS")
        ->transform(WholeOption(1, 600000));
    app.add_option("--retries", o->retries, "send again after no answer or a bad reply, N times")
        ->type_name("N")
        ->transform(WholeOption(0, 100))
        ->capture_default_str();
    app.add_flag("--echo", o->echo, "the adapter hands back every byte it sends (two-wire RS-485 without echo off)");
    app.add_option("--rs485", o->rs485,
                   "the driver switches the RS-485 transmitter by RTS: on-send or after-send, optionally\n"
                   ",BEFORE,AFTER delays in ms (Linux: kernel RS-485 mode; Windows: RTS toggling)")
        ->type_name("MODE");
    app.add_flag("--json", o->json, "one JSON object per result line, errors too");
    app.add_option("--log", o->logPath, "append every request and reply to FILE with a timestamp")->type_name("FILE");
    app.add_flag("--version", o->version, "the program's version");
    // The command's own options; CheckCommand tells which command takes which.
    app.add_option("--interval", *interval, "watch: milliseconds between readings (50..60000, default 1000)")
        ->type_name("MS");
    app.add_option("--count", *count, "watch: stop after N readings")
        ->type_name("N")
        ->transform(WholeOption(1, 2147483647));
    app.add_option("--csv", o->csvPath, "watch: append each reading to FILE")->type_name("FILE");
    // Kept as text because two commands read it differently: scan wants a whole number from 1 to
    // 255, while address set hands it to CheckAddressChange as the present address.
    app.add_option("--from", *from, "scan: first station (default 1); address set: present address")->type_name("N");
    app.add_flag("--by-query", o->byQuery,
                 "address set: verify by the address query to station 250, which only one sensor on the line may "
                 "answer");
    app.add_option("--to", *to, "scan: last station (default 247)")->type_name("N")->transform(WholeOption(1, 255));
    app.add_option("--stations", o->stations, "calibrate, find: the stations, e.g. 1-4 or 1,3,5")->type_name("LIST");
    app.add_option("--bauds", o->bauds, "find: the rates to try, e.g. 9600,19200,115200")->type_name("LIST");
    // TakeAll overrides the TakeLast default for options that are repeated once per quantity.
    // Without it, "--reference temperature=20 --reference humidity=50" would keep only the
    // humidity.
    app.add_option("--reference", o->references, "calibrate: QUANTITY=VALUE, or QUANTITY with --reference-station")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The range ends at 247 here, the last Modbus station address, while --station goes on to 255
    // because the address query is sent to station 250.
    app.add_option("--reference-station", o->referenceStation, "calibrate: the station that reads the reference")
        ->type_name("N")
        ->transform(WholeOption(1, 247));
    app.add_option("--tolerance", o->tolerances, "calibrate: QUANTITY=VALUE, the as-left pass band")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--stable-spread", o->spreads, "calibrate: QUANTITY=VALUE, the most a stable reading varies")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--stable-slope", o->slopes,
                   "calibrate: QUANTITY=VALUE, the most a stable reading creeps per minute (a line fitted over the "
                   "window)")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--stable-window", *window, "calibrate: seconds of readings judged for stability (default 30)")
        ->type_name("S");
    app.add_option("--stable-every", *every, "calibrate: seconds between two readings of a station (default 2)")
        ->type_name("S");
    app.add_option("--stable-limit", *limit, "calibrate: seconds to wait for stable readings (default 900)")
        ->type_name("S");
    app.add_flag("--verify-only", o->verifyOnly, "calibrate: check the as-found against the reference, write nothing");
    app.add_option("--record", o->recordPath, "calibrate: append every result to this CSV record")->type_name("FILE");
    app.add_option("--operator", o->operatorName, "calibrate: who calibrates, for the record")->type_name("NAME");
    app.add_option("--instrument", o->instrument, "calibrate: the reference instrument, for the record")
        ->type_name("TEXT");
    app.add_option("--tag", o->tags, "calibrate: STATION=TEXT, the unit's tag or serial number, for the record")
        ->type_name("N=TEXT")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--instrument-certificate", o->certificate,
                   "calibrate: the reference instrument's calibration certificate, for the record")
        ->type_name("TEXT");
    app.add_option("--instrument-due", o->due, "calibrate: the date the reference instrument's calibration is due")
        ->type_name("YYYY-MM-DD");
    app.add_flag("--accept-overdue", o->acceptOverdue, "calibrate: calibrate with a reference whose due date has passed");
    app.add_option("--instrument-uncertainty", o->uncertainties,
                   "calibrate: QUANTITY=VALUE, the reference's expanded uncertainty (k = 2) from its certificate")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--ambient", o->ambient, "calibrate: the room's conditions, for the record")->type_name("TEXT");
    app.add_flag("--yes", o->yes, "calibrate: write without asking");
    app.add_option("--max-correction", o->maxCorrections,
                   "calibrate: QUANTITY=VALUE, the largest correction made without --allow-large")
        ->type_name("Q=V")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--allow-large", o->allowLarge, "calibrate: make corrections beyond --max-correction too");
    app.add_flag("--keep-failed", o->keepFailed,
                 "calibrate: keep a new offset whose write or as-left failed (default: put the old back)");
    app.add_option("--before", o->before, "offsets restore: the last calibration before TIME")->type_name("TIME");
    // The positional words all land in one list: the first is the command and the rest are its
    // arguments. CLI11 does not know the commands, so spelling and word counts are checked by
    // CheckCommand and ReadCommandArgs.
    app.add_option("COMMAND", *words, "the command and its arguments, as listed below")->type_name("");
}

// Which command takes which option, and what no option can say.
bool CheckCommand(CliOptions* o, std::string* error)
{
    // Parsed only to find a mistake early; the result r is dropped and o->rs485 keeps the text.
    // This comes before the command is looked at, so a bad mode is reported first even when the
    // command is wrong as well.
    if (!o->rs485.empty()) {
        Rs485 r;
        if (!ParseRs485(o->rs485, &r, error)) {
            *error = "--rs485: " + *error;
            return false;
        }
    }
    static const char* const kCommands[] = {"read", "watch", "offsets", "offset",   "address",
                                            "scan", "raw",   "ports",   "calibrate", "find"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || o->command == c;
    // Tested before the unknown-command refusal, because poll is not in kCommands and would
    // otherwise get the general message instead of the hint to put it first.
    if (o->command == "poll") {
        *error = "poll comes first, with its own options: zt55w31-cli poll --help";
        return false;
    }
    if (!known) {
        *error = "unknown command '" + o->command + "' (try --help)";
        return false;
    }
    // The one command that opens no given line, so it is the only one let through without --port.
    // Its stray words are refused here, as ReadCommandArgs does not look at them.
    if (o->command == "ports") {
        if (!o->args.empty()) {
            *error = "ports takes no arguments";
            return false;
        }
    } else if (o->port.empty()) {
        *error = "--port DEVICE is required";
        return false;
    }
    const bool watch = o->command == "watch";
    const bool scan = o->command == "scan";
    // The word after the command decides here, because plain "address" only asks for the address
    // and takes neither --from nor --by-query. The empty test must stay in front of args[0].
    const bool addressSet = o->command == "address" && !o->args.empty() && o->args[0] == "set";
    // From here on, an option given to a command that would ignore it is an error, so a misplaced
    // option never passes silently. An option counts as given when its optional is set, its text
    // or list is not empty, or its flag is true. A new option needs a test here as well as its
    // line in Declare.
    if (!watch && (o->interval || o->count || !o->csvPath.empty())) {
        *error = "--interval, --count and --csv belong to watch";
        return false;
    }
    if (!scan && !addressSet && o->from) {
        *error = "--from belongs to scan and address set";
        return false;
    }
    if (!scan && o->to) {
        *error = "--to belongs to scan";
        return false;
    }
    if (!addressSet && o->byQuery) {
        *error = "--by-query belongs to address set";
        return false;
    }
    const bool calibrate = o->command == "calibrate";
    const bool find = o->command == "find";
    if (!find && !o->bauds.empty()) {
        *error = "--bauds belongs to find";
        return false;
    }
    // Plain "offsets" only reads, so --before, --record and --operator are accepted only when
    // "restore" follows.
    const bool restore = o->command == "offsets" && !o->args.empty() && o->args[0] == "restore";
    if (!restore && !o->before.empty()) {
        *error = "--before belongs to offsets restore";
        return false;
    }
    // Shared by two commands, hence a test apart from the long calibration list below. The same
    // goes for --stations, which find uses too.
    if (!calibrate && !restore && (!o->recordPath.empty() || !o->operatorName.empty())) {
        *error = "--record and --operator belong to calibrate and offsets restore";
        return false;
    }
    if (!calibrate && !find && !o->stations.empty()) {
        *error = "--stations belongs to calibrate and find";
        return false;
    }
    // These options serve calibrate alone. The optional ones are tested for being set and not for
    // their value, so "--stable-window 30", which merely repeats the default, is refused with
    // another command too.
    if (!calibrate &&
        (!o->references.empty() || !o->tolerances.empty() || !o->spreads.empty() || !o->slopes.empty() ||
         o->referenceStation || o->window || o->every || o->limit || o->verifyOnly || o->yes ||
         !o->instrument.empty() || !o->maxCorrections.empty() || o->allowLarge || o->keepFailed ||
         !o->tags.empty() ||
         !o->uncertainties.empty() || !o->certificate.empty() || !o->due.empty() || !o->ambient.empty() ||
         o->acceptOverdue)) {
        *error =
            "--stations, --reference, --tolerance, --verify-only, --record and the other calibration "
            "options belong to calibrate";
        return false;
    }
    return true;
}

// CLI11 reads "-.5" as the short option '.'; an offset typed so is the number -0.5.
std::vector<std::string> WithLeadingZeros(std::vector<std::string> args)
{
    // Every word is treated, option values included. "-.5" becomes "-0.5", with the zero put in
    // after the sign, while "-." and "-.x" stay as they are. The size test comes first so that
    // a[2] exists.
    for (std::string& a : args)
        if (a.size() > 2 && a[0] == '-' && a[1] == '.' && a[2] >= '0' && a[2] <= '9')
            a.insert(1, "0");
    return args;
}

}  // namespace

bool ParseCliArgs(const std::vector<std::string>& args, CliOptions* o, std::string* error)
{
    CLI::App app;
    std::vector<std::string> words;
    // kNoValue lies outside the ranges of all three options, which start at 1, so finding it
    // unchanged after the parse means the option was not given.
    int timeout = kNoValue, count = kNoValue, to = kNoValue;
    std::string interval, from, window, every, limit;
    Declare(app, o, &words, &timeout, &count, &to, &interval, &from, &window, &every, &limit);
    // CLI11 takes the words last first.
    std::vector<std::string> reversed = WithLeadingZeros(args);
    std::reverse(reversed.begin(), reversed.end());
    // CallForHelp derives from ParseError, so its handler has to come first; the other way round,
    // --help would be reported as an error. After a failed parse *o may already hold some of the
    // options, so the caller should use only *error.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        o->help = true;
        return true;
    } catch (const CLI::ParseError& e) {
        *error = e.what();
        return false;
    }
    if (timeout != kNoValue)
        o->timeoutMs = timeout;
    if (count != kNoValue)
        o->count = count;
    if (to != kNoValue)
        o->to = to;
    // The count decides and not the text, so that a value given as an empty string is not mistaken
    // for an option left out.
    if (app.count("--interval"))
        o->interval = interval;
    if (app.count("--from"))
        o->from = from;
    if (app.count("--stable-window"))
        o->window = window;
    if (app.count("--stable-every"))
        o->every = every;
    if (app.count("--stable-limit"))
        o->limit = limit;
    // Asked before the command is looked at, so --version works alone. The return also skips
    // CheckCommand and leaves o->command empty, so the caller has to act on help and version
    // before it goes on to ReadCommandArgs.
    if (o->version)
        return true;
    if (words.empty()) {
        *error = "no command given (try --help)";
        return false;
    }
    // For "offset set humidity -.5" the command is "offset" and the arguments are "set",
    // "humidity" and "-0.5".
    o->command = words.front();
    o->args.assign(words.begin() + 1, words.end());
    return CheckCommand(o, error);
}

namespace {

// The window's wording of each check's refusal, as the companion says it.
bool ReadInterval(const std::string& text, int* ms, std::string* error)
{
    // The text is converted only after the check has passed. On a refusal *ms is left alone.
    switch (CheckInterval(text)) {
    case IntervalCheck::NotNumeric:
        *error = "the interval is not a number";
        return false;
    case IntervalCheck::OutOfRange:
        *error = "the interval must lie between 50 and 60000 ms";
        return false;
    case IntervalCheck::Ok:
        break;
    }
    *ms = IntervalMs(text);
    return true;
}

// Judges the value without handing back a number: the caller keeps the typed text, which is what
// the request carries. Each refusal quotes that text, so the user sees which word was meant.
bool ReadOffsetValue(const std::string& v, std::string* error)
{
    switch (CheckOffsetValue(v)) {
    case OffsetValueCheck::NotSingle:
        *error = "the value you entered is wrong: '" + v + "' is not a number, or beyond single precision";
        return false;
    case OffsetValueCheck::BeyondBounds:
        *error = "the value you entered is wrong: " + v + " is above 65535 or below -65535";
        return false;
    case OffsetValueCheck::WordOutOfRange: {
        // A tiny negative value lies inside the range and is refused all the same: say why.
        const double value = ReadNumber(v).value_or(0);
        // Only picks the wording, as the value is refused either way. -0.004 gets the explanation
        // about the word 65536: it rounds to 0 hundredths and 65536 - 0 needs a seventeenth bit. A
        // value such as -400 gets the general message, and so does one that ReadNumber cannot
        // read, since it counts as 0.
        if (value < 0 && value > -0.005)
            *error = "the value you entered is wrong: " + v +
                     " is less than half a hundredth below 0; offsets go to the sensor in hundredths, and this one "
                     "would be carried as the word 65536, which 16 bits cannot hold: write 0 or -0.01";
        else
            *error = "the value you entered is wrong: " + v +
                     " in hundredths does not fit the offset word (offsets lie from -327.67 to 327.67)";
        return false;
    }
    case OffsetValueCheck::NotReadBack:
        *error = "the value you entered is wrong: " + v +
                 " would read back as another value (offsets lie from -327.67 to 327.67)";
        return false;
    case OffsetValueCheck::Ok:
        break;
    }
    return true;
}

bool ReadAddressChange(const std::string& present, const std::string& next, AddressSetArgs* out, std::string* error)
{
    // Both addresses arrive as text. The check gives each mistake its own message and runs before
    // the request is built, so BuildChangeDeviceAddress sees only what the check let through.
    switch (CheckAddressChange(present, next)) {
    case AddressChangeCheck::PresentNotNumeric:
        *error = "the present device address '" + present + "' is not a number";
        return false;
    case AddressChangeCheck::NewNotNumeric:
        *error = "the new device address '" + next + "' is not a number";
        return false;
    case AddressChangeCheck::ZeroAddress:
        *error = "give a correct device address; correct values are 1-35 (0 is none)";
        return false;
    case AddressChangeCheck::NewAbove35:
        *error = "give a correct device address; correct values are 1-35!";
        return false;
    case AddressChangeCheck::Ok:
        break;
    }
    // An empty result is a refusal of its own: the limit of 35 is stated for the new address only,
    // so a present address too large for one byte is reported here.
    const std::optional<Request> change = BuildChangeDeviceAddress(present, next);
    if (!change) {
        *error = "an address must fit in one byte (1-255)";
        return false;
    }
    out->request = change->frame;
    // Both numbers are read back from the finished frame and not from the texts, so what is
    // reported and verified later is what the request really carries. For a change from 1 to 7,
    // byte 0 is 1 and byte 5 is 7.
    out->present = change->frame[0];
    out->next = change->frame[5];
    return true;
}

// Six bytes get their CRC; eight go out as given, a wrong CRC included (a test of the
// sensor), but the reason for the silence that follows is then known.
bool ReadRawFrame(const std::vector<std::string>& words, RawArgs* out, std::string* error)
{
    // The words are joined before they are cut into pairs, so "010300000003", "01 03 00 00 00 03"
    // and "01,03,00,00,00,03" give the same bytes, and a byte may even be split between two words.
    std::string digits;
    for (const std::string& w : words)
        for (const char ch : w)
            if (ch != ' ' && ch != ',')
                digits += ch;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        // An odd number of digits leaves a last pair of one character. The size test catches it
        // before pair[1] is read. The casts are needed because isxdigit is undefined for a
        // negative char.
        if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            *error = "raw takes bytes as pairs of hex digits, such as 01 03 00 00 00 03";
            return false;
        }
        // Two checked hex digits give at most 255, so stoul cannot throw and the cast loses
        // nothing.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    // This must come before bytes[0] to bytes[5] are used below. A raw command without any words
    // also ends here, with "not 0".
    if (bytes.size() != 6 && bytes.size() != 8) {
        *error = "raw takes six bytes (the CRC is appended) or eight, not " + std::to_string(bytes.size());
        return false;
    }
    // Built from the first six bytes in both cases. With six given it is the request itself; with
    // eight it supplies the CRC that the last two bytes are compared with.
    const Frame right = CloseFrame(bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    out->frame = right;
    if (bytes.size() == 8) {
        // The frame goes out exactly as typed, and a wrong CRC is only noted, not corrected or
        // refused. crcNote stays empty when the CRC matches or was appended here.
        std::copy(bytes.begin(), bytes.end(), out->frame.begin());
        if (right[6] != bytes[6] || right[7] != bytes[7])
            out->crcNote = "; the request's CRC was wrong (" + FormatHex(bytes[6]) + " " + FormatHex(bytes[7]) +
                           " where " + FormatHex(right[6]) + " " + FormatHex(right[7]) +
                           " belongs), and a sensor ignores a request with a bad CRC";
    }
    return true;
}

}  // namespace

// Each branch fills a local struct and assigns *args only when everything has passed, so a false
// return leaves *args as the caller had it.
bool ReadCommandArgs(const CliOptions& o, CommandArgs* args, std::string* error)
{
    const std::string& c = o.command;
    const std::vector<std::string>& a = o.args;
    // Returns false so that a branch can set the message and leave in one statement. It also
    // serves for a wrong word, as in "offset get".
    auto wrongCount = [&](const std::string& form) {
        *error = "usage: " + form;
        return false;
    };
    // Has to come before the plain offsets branch, which refuses any word after the command.
    if (c == "offsets" && !a.empty() && a[0] == "restore") {
        if (a.size() != 1)
            return wrongCount("offsets restore --record FILE --station N [--before TIME]");
        RestoreArgs r;
        if (o.recordPath.empty()) {
            *error = "offsets restore needs --record FILE";
            return false;
        }
        // An empty time is not an error: it stands for the last calibration in the record. The
        // format is checked here, before the record is used.
        if (!o.before.empty() && !RecordTimeValid(o.before)) {
            *error = RecordTimeProblem(o.before);
            return false;
        }
        r.recordPath = o.recordPath;
        r.before = o.before;
        r.operatorName = o.operatorName;
        *args = r;
        return true;
    }
    if (c == "read" || c == "offsets") {
        if (!a.empty())
            return wrongCount(c == "offsets" ? "offsets [restore --record FILE [--before TIME]]" : c);
        *args = std::monostate();
        return true;
    }
    if (c == "watch") {
        if (!a.empty())
            return wrongCount("watch [--interval MS] [--count N] [--csv FILE]");
        WatchArgs w;
        // Unset, the window's cyclic interval as it starts.
        if (o.interval && !ReadInterval(*o.interval, &w.intervalMs, error))
            return false;
        w.count = o.count;
        w.csvPath = o.csvPath;
        *args = w;
        return true;
    }
    if (c == "offset") {
        if (a.size() != 3 || a[0] != "set")
            return wrongCount("offset set temperature|humidity|pressure VALUE");
        OffsetSetArgs set;
        // -1 marks a name that CalQuantityRow does not know; real rows start at 0.
        set.row = CalQuantityRow(a[1]).value_or(-1);
        if (set.row < 0) {
            *error = "unknown offset '" + a[1] + "': temperature, humidity or pressure";
            return false;
        }
        if (!ReadOffsetValue(a[2], error))
            return false;
        set.value = a[2];
        *args = set;
        return true;
    }
    if (c == "address") {
        if (a.empty()) {
            *args = std::monostate();
            return true;
        }
        if (a.size() != 2 || a[0] != "set")
            return wrongCount("address set NEW [--from OLD]");
        AddressSetArgs set;
        // Without --from the present address is --station, so "address set 7" alone changes
        // station 1 to 7, and "--from 3" makes it 3 to 7. The number is turned into text because
        // both addresses go through the same text check.
        if (!ReadAddressChange(o.from.value_or(std::to_string(o.station)), a[1], &set, error))
            return false;
        set.byQuery = o.byQuery;
        *args = set;
        return true;
    }
    if (c == "scan") {
        if (!a.empty())
            return wrongCount("scan [--from N] [--to N]");
        ScanArgs scan;
        // The upper limit of 255 keeps the cast to int below free of loss.
        const std::optional<unsigned long long> from = ParseDecimal(o.from.value_or("1"), 1, 255);
        if (!from) {
            *error = "--from needs a whole number from 1 to 255";
            return false;
        }
        scan.from = static_cast<int>(*from);
        // The default of 247 is also compared with --from: "--from 250" alone is refused because
        // 247 lies below 250, and needs a --to such as 255. Equal ends are allowed and scan one
        // station.
        scan.to = o.to.value_or(247);
        if (scan.to < scan.from) {
            *error = "--to must not lie below --from";
            return false;
        }
        *args = scan;
        return true;
    }
    if (c == "find") {
        if (!a.empty())
            return wrongCount("find [--bauds LIST] [--stations LIST]");
        FindArgs find;
        // The sensor's own rates stand unless --bauds is given. find.stations has no such default,
        // because an empty list has a meaning of its own: use the address query.
        find.bauds = kSensorRates;
        if (!o.bauds.empty() && !ParseRateList(o.bauds, &find.bauds, error)) {
            *error = "--bauds: " + *error;
            return false;
        }
        if (!o.stations.empty() && !ParseStationList(o.stations, &find.stations, error)) {
            *error = "--stations: " + *error;
            return false;
        }
        *args = find;
        return true;
    }
    if (c == "raw") {
        RawArgs raw;
        if (!ReadRawFrame(a, &raw, error))
            return false;
        *args = raw;
        return true;
    }
    if (c == "calibrate") {
        if (!a.empty())
            return wrongCount("calibrate --stations LIST --reference QUANTITY=VALUE ... (see --help)");
        CalibrateArgs cal;
        // The calibration options are still unchecked text at this point; ReadCalibrate reads them
        // into the plan and reports the first problem through the same *error.
        if (!ReadCalibrate(o, &cal, error))
            return false;
        *args = cal;
        return true;
    }
    *args = std::monostate();  // ports
    return true;
}

bool AsksForJson(const std::vector<std::string>& args)
{
    // Looks at the raw words and not at a CliOptions, because it must also give an answer when the
    // parse failed. Words after "--" are arguments and no longer options, so the search ends
    // there.
    for (const std::string& a : args) {
        if (a == "--")
            return false;
        if (a == "--json")
            return true;
    }
    return false;
}

std::string UsageErrorJson(const std::string& error) { return JsonText({{"error", error}, {"exit", kExitUsage}}); }

std::string CliUsage()
{
    CliOptions o;
    CLI::App app;
    std::vector<std::string> words;
    int n = 0;
    std::string text;
    // Nothing is parsed, so the targets are never written and several options can share one int
    // and one string. Only the fresh CliOptions matters, as its initial values are the defaults
    // printed in the help.
    Declare(app, &o, &words, &n, &n, &n, &text, &text, &text, &text, &text);
    return app.help();
}

}  // namespace zt
