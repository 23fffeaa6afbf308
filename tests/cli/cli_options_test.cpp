// The companion's command line read into what each command uses: the values the commands
// get, and the refusals with the words the operator reads (docs/cli.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_options.h"

namespace {

// The outcome of one command line after both parsing stages. A caller looks at ok first: on a
// refusal error holds the operator's message, and args is meaningful only when ok is true.
struct Read {
    bool ok = false;
    // A variant with one alternative per kind of command. A test picks the alternative it expects
    // with std::get, so a line read as some other command fails there instead of yielding wrong
    // values.
    zt::CommandArgs args;
    std::string error;
};

// The whole line, as main and the session read it, on a port that is never opened.
Read Args(std::vector<std::string> words)
{
    // The port goes in front because it is a global option and has to come before the command
    // word. A test may still put further global options, such as --station, at the start of its
    // own words.
    words.insert(words.begin(), {"--port", "/dev/null"});
    zt::CliOptions options;
    Read r;
    // The first stage splits the line into global options, command and words. A failure here
    // counts against the test even when a refusal was expected, so the refusals tested below must
    // all come from the second stage. ADD_FAILURE does not stop the test; the caller gets ok as
    // false.
    if (!zt::ParseCliArgs(words, &options, &r.error)) {
        ADD_FAILURE() << "the line does not parse: " << r.error;
        return r;
    }
    // The second stage turns the command's words into typed values or a refusal. Its message lands
    // in the same error field, which the refusal tests compare.
    r.ok = zt::ReadCommandArgs(options, &r.args, &r.error);
    return r;
}

// Writes a frame as upper-case byte pairs with single spaces between them, so that a mismatch can
// be read at a glance. An empty frame gives an empty string.
std::string Hex(const zt::Frame& f)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s;
    // The high four bits come first: 0xCB gives index 12, 'C', then index 11, 'B'. The separator
    // is built as a std::string so that each + appends a character; adding two plain chars would
    // sum their codes.
    for (const std::uint8_t b : f)
        s += std::string(s.empty() ? "" : " ") + kDigits[b >> 4] + kDigits[b & 15];
    return s;
}

TEST(CliOptions, TypedValuesOfEachCommand)
{
    // std::get throws when the variant holds another alternative, and the test then fails with
    // that exception. The result is copied out because Args returns a temporary, gone at the end
    // of the statement.
    const zt::WatchArgs plain = std::get<zt::WatchArgs>(Args({"watch"}).args);
    EXPECT_EQ(plain.intervalMs, 1000);  // the window's interval as it starts
    EXPECT_FALSE(plain.count);
    EXPECT_EQ(plain.csvPath, "");
    const zt::WatchArgs given =
        std::get<zt::WatchArgs>(Args({"watch", "--interval", "250.5", "--count", "3", "--csv", "a.csv"}).args);
    // 250.5 is an exact tie, the one kind of input that tells the rounding modes apart: rounding
    // half up would give 251.
    EXPECT_EQ(given.intervalMs, 250);  // rounded half to even, as the window rounds it
    EXPECT_EQ(given.count, 3);
    EXPECT_EQ(given.csvPath, "a.csv");

    const zt::OffsetSetArgs offset = std::get<zt::OffsetSetArgs>(Args({"offset", "set", "humidity", "-.5"}).args);
    // Rows number the quantities throughout: 0 is temperature, 1 humidity, 2 pressure.
    EXPECT_EQ(offset.row, 1);
    // The value stays text but is normalised: "-.5" gains its leading zero. Its leading dash must
    // not make the parser take it for an option.
    EXPECT_EQ(offset.value, "-0.5");

    // The present address defaults to --station; --from overrides it.
    const zt::AddressSetArgs address =
        std::get<zt::AddressSetArgs>(Args({"--station", "3", "address", "set", "5"}).args);
    EXPECT_EQ(address.present, 3);
    EXPECT_EQ(address.next, 5);
    // The request goes to the station under its present address, in byte 0, and carries the new
    // address in byte 5. Distinct values, 3 and 5, make a swap of the two visible.
    EXPECT_EQ(address.request[0], 3);
    EXPECT_EQ(address.request[5], 5);
    // No --station is typed here, so the 7 can come only from --from.
    EXPECT_EQ(std::get<zt::AddressSetArgs>(Args({"address", "set", "5", "--from", "7"}).args).present, 7);

    const zt::ScanArgs all = std::get<zt::ScanArgs>(Args({"scan"}).args);
    // The default range is the one Modbus gives to individual devices, 1 to 247. Bounds typed by
    // the operator may go up to 255, as the refusal messages below state.
    EXPECT_EQ(all.from, 1);
    EXPECT_EQ(all.to, 247);
    const zt::ScanArgs some = std::get<zt::ScanArgs>(Args({"scan", "--from", "010", "--to", "12"}).args);
    // Taken as octal, 010 would be 8, and the scan would start two addresses early without a word.
    EXPECT_EQ(some.from, 10);  // decimal, not octal
    EXPECT_EQ(some.to, 12);

    // Six bytes get their CRC; eight go as given, and a wrong CRC is named for the error.
    const zt::RawArgs six = std::get<zt::RawArgs>(Args({"raw", "01 03 00 00 00 03"}).args);
    // Modbus RTU sends the CRC low byte first, so the value 0xCB05 appears as 05 CB at the end of
    // the frame.
    EXPECT_EQ(Hex(six.frame), "01 03 00 00 00 03 05 CB");
    EXPECT_EQ(six.crcNote, "");
    // Commas separate bytes as well as spaces do, and lower-case digits are accepted. A correct
    // CRC leaves the note empty.
    const zt::RawArgs right = std::get<zt::RawArgs>(Args({"raw", "01,03,00,00,00,03,05,cb"}).args);
    EXPECT_EQ(Hex(right.frame), "01 03 00 00 00 03 05 CB");
    EXPECT_EQ(right.crcNote, "");
    // Bytes may run together and spread over several words: five in the first and three in the
    // second make eight, so the last two count as the CRC.
    const zt::RawArgs wrong = std::get<zt::RawArgs>(Args({"raw", "0103000000", "03FFFF"}).args);
    // The wrong CRC stays in the frame exactly as typed; only the note tells of the difference.
    EXPECT_EQ(Hex(wrong.frame), "01 03 00 00 00 03 FF FF");
    EXPECT_NE(wrong.crcNote.find("(FF FF where 05 CB belongs)"), std::string::npos) << wrong.crcNote;

    // Repeated --reference and --tolerance each count; the stability rule in seconds.
    const zt::CalibrateArgs cal = std::get<zt::CalibrateArgs>(Args({"calibrate",
                                                                    "--stations",
                                                                    "1-3,7",
                                                                    "--reference",
                                                                    "humidity=50",
                                                                    "--reference",
                                                                    "temperature=-5.5",
                                                                    "--tolerance",
                                                                    "humidity=0.8",
                                                                    "--stable-window",
                                                                    "10",
                                                                    "--stable-every",
                                                                    "0.5",
                                                                    "--stable-limit",
                                                                    "60",
                                                                    "--stable-spread",
                                                                    "pressure=0.02",
                                                                    "--stable-slope",
                                                                    "humidity=0.3",
                                                                    "--record",
                                                                    "r.csv",
                                                                    "--operator",
                                                                    "Ann",
                                                                    "--instrument",
                                                                    "Ref",
                                                                    "--tag",
                                                                    "7=SN 0042",
                                                                    "--tag",
                                                                    "1=A-1",
                                                                    "--instrument-certificate",
                                                                    "L1234-077",
                                                                    "--instrument-due",
                                                                    "2999-12-31",
                                                                    "--instrument-uncertainty",
                                                                    "humidity=0.8",
                                                                    "--ambient",
                                                                    "23 °C",
                                                                    "--yes"})
                                                                  .args);
    // The list mixes a range and a single station: 1-3,7 expands to four stations.
    EXPECT_EQ(cal.plan.stations, (std::vector<int>{1, 2, 3, 7}));
    // Rows come out in row order, although humidity was given before temperature on the line.
    EXPECT_EQ(cal.plan.rows, (std::vector<int>{0, 1}));
    EXPECT_EQ(cal.plan.reference[0], -5.5);
    EXPECT_EQ(cal.plan.reference[1], 50);
    // Pressure was given no reference, so its entry is empty, which differs from a reference of 0.
    EXPECT_FALSE(cal.plan.reference[2]);
    // Only humidity's 0.8 was typed; 0.1 and 0.05 are the defaults for temperature and pressure.
    // Each option replaces its own row and leaves the others alone.
    EXPECT_EQ(cal.plan.tolerance, (std::array<double, 3>{0.1, 0.8, 0.05}));
    // Here pressure's 0.02 was typed and the other two are defaults. In the slopes on the next
    // line it is humidity's 0.3.
    EXPECT_EQ(cal.plan.rule.spread, (std::array<double, 3>{0.1, 0.3, 0.02}));
    EXPECT_EQ(cal.plan.rule.slopePerMin, (std::array<double, 3>{0.05, 0.3, 0.05}));
    EXPECT_EQ(cal.plan.rule.windowS, 10);
    EXPECT_EQ(cal.plan.rule.intervalS, 0.5);
    EXPECT_EQ(cal.plan.rule.limitS, 60);
    EXPECT_FALSE(cal.plan.verifyOnly);
    EXPECT_FALSE(cal.plan.referenceStation);
    EXPECT_EQ(cal.recordPath, "r.csv");
    EXPECT_EQ(cal.operatorName, "Ann");
    EXPECT_EQ(cal.instrument, "Ref");
    // The map sorts by station, so the order of the --tag options does not matter. Text after the
    // equals sign is kept whole, with its space and leading zeros.
    EXPECT_EQ(cal.tags, (std::map<int, std::string>{{1, "A-1"}, {7, "SN 0042"}}));
    EXPECT_EQ(cal.certificate, "L1234-077");
    // The date lies far ahead so that the check for an overdue instrument, tested below, does not
    // refuse this line.
    EXPECT_EQ(cal.due, "2999-12-31");
    EXPECT_EQ(cal.ambient, "23 °C");
    // An uncertainty that was not given reads as 0, not as missing.
    EXPECT_EQ(cal.plan.referenceUncertainty, (std::array<double, 3>{0, 0.8, 0}));
    EXPECT_TRUE(cal.yes);
    // With a reference station the quantity is named without a value, since that station supplies
    // it. Giving both is among the refusals below.
    const zt::CalibrateArgs byStation = std::get<zt::CalibrateArgs>(
        Args({"calibrate", "--stations", "1,2", "--reference-station", "9", "--reference", "pressure", "--verify-only"})
            .args);
    EXPECT_EQ(byStation.plan.referenceStation, 9);
    EXPECT_EQ(byStation.plan.rows, (std::vector<int>{2}));
    EXPECT_TRUE(byStation.plan.verifyOnly);

    // These commands have no values of their own to read, so the variant holds std::monostate.
    for (const char* none : {"read", "offsets", "address"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Args({none}).args)) << none;
}

// Every line here gets through the first parsing stage and is turned down by the second, with a
// message checked word for word. Changing a message in the program means changing it here too.
TEST(CliOptions, RefusedArguments)
{
    // Some rows sit on a boundary. An interval of 49.9 is refused though it would round to 50, so
    // the limit applies before rounding. An offset of 700 is 70000 hundredths, too large for a
    // 16-bit word. An offset of 400 is 40000, which fits the word but reads back signed as 40000 -
    // 65536 = -25536, or -255.36. 1e39 exceeds the largest float, about 3.4e38.
    const struct {
        std::vector<std::string> words;
        std::string error;  // the whole message
    } cases[] = {
        {{"read", "now"}, "usage: read"},
        {{"scan", "1"}, "usage: scan [--from N] [--to N]"},
        {{"watch", "x"}, "usage: watch [--interval MS] [--count N] [--csv FILE]"},
        {{"watch", "--interval", "49.9"}, "the interval must lie between 50 and 60000 ms"},
        {{"watch", "--interval", "1e"}, "the interval is not a number"},
        {{"offset", "temperature", "1"}, "usage: offset set temperature|humidity|pressure VALUE"},
        {{"offset", "set", "wind", "1"}, "unknown offset 'wind': temperature, humidity or pressure"},
        {{"offset", "set", "pressure", "1e39"},
         "the value you entered is wrong: '1e39' is not a number, or beyond single precision"},
        {{"offset", "set", "pressure", "70000"},
         "the value you entered is wrong: 70000 is above 65535 or below -65535"},
        {{"offset", "set", "pressure", "700"},
         "the value you entered is wrong: 700 in hundredths does not fit the offset word (offsets lie from -327.67 "
         "to 327.67)"},
        {{"offset", "set", "pressure", "400"},
         "the value you entered is wrong: 400 would read back as another value (offsets lie from -327.67 to 327.67)"},
        {{"address", "set"}, "usage: address set NEW [--from OLD]"},
        {{"address", "set", "x"}, "the new device address 'x' is not a number"},
        {{"address", "set", "5", "--from", "y"}, "the present device address 'y' is not a number"},
        {{"address", "set", "0"}, "give a correct device address; correct values are 1-35 (0 is none)"},
        {{"address", "set", "36"}, "give a correct device address; correct values are 1-35!"},
        {{"address", "set", "5", "--from", "256"}, "an address must fit in one byte (1-255)"},
        {{"scan", "--from", "0"}, "--from needs a whole number from 1 to 255"},
        {{"scan", "--from", "+3"}, "--from needs a whole number from 1 to 255"},
        {{"scan", "--from", "10", "--to", "9"}, "--to must not lie below --from"},
        {{"raw"}, "raw takes six bytes (the CRC is appended) or eight, not 0"},
        {{"raw", "01 03 00 00 00 03 05"}, "raw takes six bytes (the CRC is appended) or eight, not 7"},
        {{"raw", "01 03 00 00 00 0"}, "raw takes bytes as pairs of hex digits, such as 01 03 00 00 00 03"},
        {{"calibrate", "--reference", "temperature=20"}, "calibrate needs --stations LIST"},
        {{"calibrate", "--stations", "1-2", "--reference", "temperature=20", "--tag", "3=X"},
         "--tag 3=X: STATION=TEXT for a station among --stations"},
        // A number no station can be, however large, is refused as any other.
        {{"calibrate", "--stations", "1-2", "--reference", "temperature=20", "--tag", "1e300=X"},
         "--tag 1e300=X: STATION=TEXT for a station among --stations"},
        {{"calibrate", "--stations", "1-2", "--reference", "temperature=20", "--tag", "-4294967297=X"},
         "--tag -4294967297=X: STATION=TEXT for a station among --stations"},
        {{"calibrate", "--stations", "1", "--reference", "temperature=20", "--instrument-due", "2024-02-30"},
         "--instrument-due 2024-02-30: a date as YYYY-MM-DD"},
        {{"calibrate", "--stations", "1", "--reference", "temperature=20", "--instrument-uncertainty",
          "humidity=-1"},
         "--instrument-uncertainty humidity=-1: an uncertainty is not below 0"},
        {{"calibrate", "--stations", "3-1", "--reference", "temperature=20"},
         "--stations: the range 3-1 runs backwards"},
        {{"calibrate", "--stations", "1"},
         "calibrate needs --reference QUANTITY=VALUE (or QUANTITY with --reference-station)"},
        {{"calibrate", "--stations", "1", "--reference", "wind=3"},
         "--reference: 'wind' is no quantity: temperature, humidity or pressure"},
        {{"calibrate", "--stations", "1", "--reference", "humidity"},
         "--reference humidity: give the value as humidity=VALUE"},
        {{"calibrate", "--stations", "1", "--reference", "humidity=x"}, "--reference humidity=x: 'x' is not a number"},
        {{"calibrate", "--stations", "1", "--reference", "humidity=1", "--reference", "humidity=2"},
         "--reference: humidity is given twice"},
        {{"calibrate", "--stations", "1", "--reference-station", "2", "--reference", "humidity=50"},
         "--reference humidity=50: the reference station gives the value; name the quantity alone"},
        {{"calibrate", "--stations", "1-3", "--reference-station", "2", "--reference", "humidity"},
         "the reference station 2 is among the stations"},
        {{"calibrate", "--stations", "1", "--reference", "humidity=50", "--tolerance", "humidity=0"},
         "--tolerance humidity=0: a tolerance is above 0"},
        // The dialog refuses a spread of 0 too: one check for both.
        {{"calibrate", "--stations", "1", "--reference", "humidity=50", "--stable-spread", "humidity=0"},
         "--stable-spread humidity=0: a spread is above 0"},
        {{"calibrate", "--stations", "1", "--reference", "humidity=50", "--stable-limit", "86401"},
         "--stable-limit needs seconds from 0 to 86400, not '86401'"},
        {{"calibrate", "--stations", "1", "--reference", "humidity=50", "--stable-every", "0"},
         "--stable-every needs seconds from 0.05 to 86400, not '0'"},
        {{"calibrate", "now", "--stations", "1", "--reference", "humidity=50"},
         "usage: calibrate --stations LIST --reference QUANTITY=VALUE ... (see --help)"},
    };
    for (const auto& c : cases) {
        // Each row is read from scratch, so no option or error carries over from the row before.
        const Read r = Args(c.words);
        // This check prints the expected message, since nothing else would tell which row was
        // accepted by mistake.
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
    }
}

// A reference whose calibration has run out is refused unless the operator says to go on.
TEST(CliOptions, AnOverdueReferenceIsRefusedUnlessAccepted)
{
    // The same words serve both halves of the test, so the flag added later is the only difference
    // between refusal and acceptance.
    const std::vector<std::string> words{"calibrate", "--stations", "1", "--reference", "temperature=20",
                                         "--instrument-due", "2000-01-31"};
    const Read refused = Args(words);
    EXPECT_FALSE(refused.ok);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The prefix ends before today's date, since that changes with every day the test
    // runs.
    EXPECT_EQ(refused.error.rfind("the reference instrument's calibration was due on 2000-01-31 (today is ", 0), 0u)
        << refused.error;
    EXPECT_NE(refused.error.find("give --accept-overdue"), std::string::npos);
    std::vector<std::string> accepted = words;
    accepted.push_back("--accept-overdue");
    const Read r = Args(accepted);
    // An assertion that stops the test, because std::get on the next line would throw if the line
    // had been refused.
    ASSERT_TRUE(r.ok) << r.error;
    // Accepting an overdue instrument does not drop its date: the due date still reaches the
    // command as typed.
    EXPECT_EQ(std::get<zt::CalibrateArgs>(r.args).due, "2000-01-31");
}

// A tiny negative offset lies inside the range and is refused all the same: the message says why.
TEST(CliOptions, TinyNegativeOffsetSaysWhy)
{
    // In hundredths this is -0.1, which rounds to 0, so the sensor could not hold the correction
    // that was asked for.
    const Read r = Args({"offset", "set", "temperature", "-0.001"});
    EXPECT_FALSE(r.ok);
    // Only the part of the message that gives the reason is matched; the rest of its wording is
    // free to change.
    EXPECT_NE(r.error.find("less than half a hundredth below 0"), std::string::npos) << r.error;
}

}  // namespace
