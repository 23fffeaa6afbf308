// AnswerRequest byte for byte, ApplyFault, names and the command line parser.
// Expected CRCs were computed independently of zt_protocol.

#include <gtest/gtest.h>

#include <map>

#include "hex_bytes.h"
#include "sensor_core.h"
#include "sim_args.h"

using zt_sim_test::Bytes;
using zt_sim_test::Hex;

namespace {

// Station 1, measurements 25.34 / 60.00 / 100.00, offsets 0.00, -1.50, 0.50.
zt::SimState Sensor()
{
    // The default-constructed state is overwritten field by field, so a test starts from the same
    // sensor whatever defaults SimState has.
    zt::SimState s;
    s.station = 1;
    // Ten words in register order: 0 to 2 hold the measurements in hundredths and 7 to 9 the
    // offsets as two's complement. 0xFF6A is 65386, and 65386 - 65536 = -150, which is -1.50;
    // 0x0032 is 50, which is 0.50. The table's expected replies and their CRCs depend on these
    // values.
    s.registers = {2534, 6000, 10000, 0, 0, 0, 0, 0, 0xFF6A, 0x0032};
    return s;
}

// One exchange with the sensor that Sensor() builds: the request, the reply it must give and the
// state it must leave. The last three fields default to "nothing changed", so a read or a refused
// request states only its name and two frames.
struct Row {
    const char* name;
    const char* request;
    const char* reply;  // "" = no reply
    int stationAfter = 1;
    // With -1 the test finds no register to treat as changed, because its index starts at 0, so
    // all ten must keep their old value.
    int changedRegister = -1;  // a register that the request writes
    int changedValue = 0;
};

// Reads address registers by their plain index, but an offset is written through 0x0A07 to 0x0A09,
// which land in registers 7 to 9. An accepted write is answered with its own bytes. An exception
// reply carries the function with its top bit set and then a code: the read of 3 registers from 8
// would reach register 10, so 03 comes back as 83 with code 02. A new row needs valid CRC bytes
// unless a bad frame is what it tests.
const Row kRows[] = {
    // The six kinds of request the tool sends.
    {"measurement read fn 3", "01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 69"},
    {"measurement read fn 4", "01 04 00 00 00 03 B0 0B", "01 04 06 09 E6 17 70 27 10 77 8F"},
    {"read all offsets", "01 03 00 07 00 03 B4 0A", "01 03 06 00 00 FF 6A 00 32 B0 A8"},
    {"read one offset row 1", "01 03 00 08 00 01 05 C8", "01 03 02 FF 6A 79 9B"},
    {"read one offset row 2", "01 03 00 09 00 01 54 08", "01 03 02 00 32 39 91"},
    {"write one offset row 0 = 1.50", "01 06 0A 07 00 96 BB BD", "01 06 0A 07 00 96 BB BD", 1, 7, 0x0096},
    {"write one offset row 1 = -0.01", "01 06 0A 08 FF FF 0A 60", "01 06 0A 08 FF FF 0A 60", 1, 8, 0xFFFF},
    {"read device address", "FA 25 02 00 00 01 99 FE", "FA 25 01 01 E1 67"},
    {"change device address 1 -> 5", "01 06 0B 00 00 05 4B ED", "01 06 0B 00 00 05 4B ED", 5},
    // More reads.
    {"read all ten registers", "01 03 00 00 00 0A C5 CD",
     "01 03 14 09 E6 17 70 27 10 00 00 00 00 00 00 00 00 00 00 FF 6A 00 32 0A F1"},
    // Exceptions.
    {"read beyond register 9", "01 03 00 08 00 03 84 09", "01 83 02 C0 F1"},
    {"read count 0", "01 03 00 00 00 00 45 CA", "01 83 03 01 31"},
    {"read count 126", "01 03 00 00 00 7E C5 EA", "01 83 03 01 31"},
    {"unknown function 0x10", "01 10 00 00 00 01 01 C9", "01 90 01 8D C0"},
    {"function 0x25 at the own station", "01 25 02 00 00 01 8C 75", "01 A5 01 9A 90"},
    {"write to another register", "01 06 00 01 00 01 19 CA", "01 86 02 C3 A1"},
    {"new address 248", "01 06 0B 00 00 F8 8A 6C", "01 86 03 02 61"},
    {"new address 0", "01 06 0B 00 00 00 8B EE", "01 86 03 02 61"},
    {"address query at register 0x0201", "FA 25 02 01 00 01 C8 3E", "FA A5 02 AB 60"},
    {"address query count 2", "FA 25 02 00 00 02 D9 FF", "FA A5 03 6A A0"},
    // No reply.
    {"bad CRC", "01 03 00 00 00 03 05 CC", ""},
    {"another station", "02 03 00 00 00 03 05 F8", ""},
    {"station 250 with function 3", "FA 03 00 00 00 03 10 40", ""},
    {"broadcast read", "00 03 00 00 00 03 04 1A", ""},
    {"broadcast offset write: done, not answered", "00 06 0A 09 00 07 1A 03", "", 1, 9, 7},
    {"seven bytes", "01 03 00 00 00 03 05", ""},
    {"nine bytes", "01 03 00 00 00 03 05 CB 00", ""},
};

// Holds no state of its own; each row builds a new sensor in the test body, so a write in one row
// cannot affect the next.
class AnswerRequestTable : public ::testing::TestWithParam<Row> {};

// Runs one row: the reply is compared first, then the station number and the whole register set,
// so a request that answers correctly but changes something else still fails.
TEST_P(AnswerRequestTable, ReplyAndState)
{
    const Row& row = GetParam();
    zt::SimState state = Sensor();
    // AnswerRequest changes the state passed to it, so the registers have to be copied before the
    // call to have something to compare with.
    const zt::SimState before = state;
    const auto request = Bytes(row.request);
    const auto reply = zt::AnswerRequest(state, request.data(), request.size());
    // Both sides go through Hex, so a mismatch prints as readable frames. The "" of a row without
    // reply becomes an empty byte list and is compared in the same way.
    EXPECT_EQ(Hex(reply), Hex(Bytes(row.reply))) << row.name;
    EXPECT_EQ(state.station, row.stationAfter) << row.name;
    for (std::size_t r = 0; r < zt::kSimRegisterCount; ++r) {
        // For "write one offset row 0" register 7 must become 0x0096 (150) and the other nine must
        // equal the copy. A refused write has no changed register, so this also shows that it left
        // nothing behind.
        const int expected = static_cast<int>(r) == row.changedRegister ? row.changedValue : before.registers[r];
        EXPECT_EQ(state.registers[r], expected) << row.name << ", register " << r;
    }
}

// GoogleTest numbers these cases by their index in kRows, which is why the checks above print
// row.name.
INSTANTIATE_TEST_SUITE_P(Sim, AnswerRequestTable, ::testing::ValuesIn(kRows));

// The write goes to 0x0A08 and the read to 0x0008, and both must reach register 8. The two calls
// share one state, so the read sees FF FF in place of the starting FF 6A.
TEST(AnswerRequest, OffsetWrittenThenReadBack)
{
    zt::SimState state = Sensor();
    const auto write = Bytes("01 06 0A 08 FF FF 0A 60");  // row 1 = -0.01
    EXPECT_EQ(Hex(zt::AnswerRequest(state, write.data(), write.size())), Hex(write));
    const auto read = Bytes("01 03 00 08 00 01 05 C8");
    EXPECT_EQ(Hex(zt::AnswerRequest(state, read.data(), read.size())), "01 03 02 FF FF B9 F4");
}

// The four requests share one state and their order matters: the change must come first, since the
// later ones check its effect on the old number, the new number and the address query.
TEST(AnswerRequest, NewAddressAnswersThereOnly)
{
    zt::SimState state = Sensor();
    const auto change = Bytes("01 06 0B 00 00 05 4B ED");
    // The echo still bears station 01 although the state already says 5. The test stops here on a
    // mismatch, because the remaining checks assume that the change was made.
    ASSERT_EQ(Hex(zt::AnswerRequest(state, change.data(), change.size())), Hex(change));
    EXPECT_EQ(state.station, 5);
    const auto oldStation = Bytes("01 03 00 00 00 03 05 CB");
    EXPECT_TRUE(zt::AnswerRequest(state, oldStation.data(), oldStation.size()).empty());
    const auto newStation = Bytes("05 03 00 00 00 01 85 8E");
    EXPECT_EQ(Hex(zt::AnswerRequest(state, newStation.data(), newStation.size())), "05 03 02 09 E6 CE 5E");
    // Sent to 0xFA, not to a station number, so it finds the sensor after the change too; the data
    // byte of the reply is now 05.
    const auto query = Bytes("FA 25 02 00 00 01 99 FE");
    EXPECT_EQ(Hex(zt::AnswerRequest(state, query.data(), query.size())), "FA 25 01 05 E0 A4");
}

// The length is 8, that of a whole request, so the length alone gives no reason to refuse; the
// null pointer has to be noticed before a byte is read.
TEST(AnswerRequest, NullFrame)
{
    zt::SimState state = Sensor();
    EXPECT_TRUE(zt::AnswerRequest(state, nullptr, 8).empty());
}

// ---- faults ----

std::vector<std::uint8_t> Joined(const std::vector<std::vector<std::uint8_t>>& pieces)
{
    // Keeps the order of the pieces, so a split reply is equal to the original only if nothing was
    // lost, doubled or swapped.
    std::vector<std::uint8_t> all;
    for (const auto& p : pieces)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ApplyFault turns one reply into a list of pieces: an empty list for silence, one piece for most
// kinds, two or three for a split. The size is asserted before an element is used, since indexing
// an empty list would be out of range.
TEST(ApplyFault, EachKind)
{
    // The fixed seed starts the generator in the same state on each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(42);
    const auto reply = Bytes("01 03 06 09 E6 17 70 27 10 36 69");

    auto none = zt::ApplyFault(zt::Fault::None, reply, rng);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(Hex(none[0]), Hex(reply));

    EXPECT_TRUE(zt::ApplyFault(zt::Fault::Silence, reply, rng).empty());

    auto bad = zt::ApplyFault(zt::Fault::BadCrc, reply, rng);
    ASSERT_EQ(bad.size(), 1u);
    // Just the last byte differs, 69 becoming 96; length and data stay as they were, so the
    // checksum is the one thing that gives the fault away.
    EXPECT_EQ(Hex(bad[0]), "01 03 06 09 E6 17 70 27 10 36 96");

    auto cut = zt::ApplyFault(zt::Fault::Short, reply, rng);
    ASSERT_EQ(cut.size(), 1u);
    // Five of eleven bytes are left. The count byte still promises six data bytes, but two follow.
    EXPECT_EQ(Hex(cut[0]), "01 03 06 09 E6");

    auto ex = zt::ApplyFault(zt::Fault::Exception, reply, rng);
    ASSERT_EQ(ex.size(), 1u);
    // Made from the reply itself: station 01 is kept, function 03 gets its top bit and becomes 83,
    // code 04 follows, and the CRC is computed for the new frame.
    EXPECT_EQ(Hex(ex[0]), "01 83 04 40 F3");
    // Two more replies show that station and function are taken from the frame: 06 becomes 86, and
    // FA 25 becomes FA A5. Here at(0) throws on an empty list instead of reading past it.
    const auto echo = Bytes("01 06 0B 00 00 05 4B ED");
    EXPECT_EQ(Hex(zt::ApplyFault(zt::Fault::Exception, echo, rng).at(0)), "01 86 04 43 A3");
    EXPECT_EQ(Hex(zt::ApplyFault(zt::Fault::Exception, Bytes("FA 25 01 01 E1 67"), rng).at(0)), "FA A5 04 2B 62");

    // Where a reply is split and how many stray bytes it gets can differ from draw to draw, so one
    // pass would prove little; fifty passes check the limits that must hold for any draw.
    for (int i = 0; i < 50; ++i) {
        auto split = zt::ApplyFault(zt::Fault::Split, reply, rng);
        ASSERT_GE(split.size(), 2u);
        ASSERT_LE(split.size(), 3u);
        for (const auto& p : split)
            EXPECT_FALSE(p.empty());
        EXPECT_EQ(Hex(Joined(split)), Hex(reply));

        auto stray = zt::ApplyFault(zt::Fault::Stray, reply, rng);
        ASSERT_EQ(stray.size(), 1u);
        // One to four extra bytes, so the eleven-byte reply grows to between 12 and 15.
        ASSERT_GE(stray[0].size(), reply.size() + 1);
        ASSERT_LE(stray[0].size(), reply.size() + 4);
        // The strays must stand in front, with the reply intact as the tail. The lower bound
        // asserted above keeps this iterator from moving before the beginning.
        EXPECT_EQ(Hex(std::vector<std::uint8_t>(stray[0].end() - static_cast<std::ptrdiff_t>(reply.size()),
                                                stray[0].end())),
                  Hex(reply));
    }
    // With no reply to send the result is an empty list, not a list with one empty piece.
    EXPECT_TRUE(zt::ApplyFault(zt::Fault::None, {}, rng).empty());
}

TEST(ApplyFault, Names)
{
    // Relies on the kinds being numbered from 0 without gaps. The round trip also shows that the
    // names differ, because two kinds with one name could not both come back as themselves.
    for (int i = 0; i < zt::kFaultKinds; ++i) {
        const auto f = static_cast<zt::Fault>(i);
        EXPECT_EQ(zt::FaultFromName(zt::FaultName(f)), f);
    }
    EXPECT_EQ(zt::FaultName(zt::Fault::BadCrc), std::string("bad-crc"));
    // An unknown name gives an empty optional, which a caller can tell apart from Fault::None.
    EXPECT_FALSE(zt::FaultFromName("loud").has_value());
}

TEST(VaryingMeasurements, PlausibleAndSlow)
{
    auto prev = zt::VaryingMeasurements(0.0, 7);
    for (int s = 1; s <= 3600; ++s) {
        const auto m = zt::VaryingMeasurements(s, 7);
        EXPECT_GE(m[0], 2000);
        EXPECT_LE(m[0], 3000);
        EXPECT_GE(m[1], 4000);
        EXPECT_LE(m[1], 7000);
        EXPECT_GE(m[2], 10000);
        EXPECT_LE(m[2], 10300);
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(m[i] - prev[i]), 20) << "second " << s << ", register " << i;
        prev = m;
    }
    // Constant readings would pass each check in the loop, so two moments five minutes apart must
    // differ.
    EXPECT_NE(zt::VaryingMeasurements(0.0, 7), zt::VaryingMeasurements(300.0, 7));
}

// The counters are indexed by the numeric value of the fault. Kinds with a zero count are printed
// too, in a fixed order, and Fault::None is not listed; the whole line is compared, so a change of
// wording or order shows here.
TEST(CountersSummary, OneLine)
{
    zt::SimCounters c;
    c.requests = 3;
    c.replies = 2;
    c.exception_replies = 1;
    c.faults[static_cast<int>(zt::Fault::Silence)] = 1;
    EXPECT_EQ(zt::CountersSummary(c),
              "requests=3 replies=2 exception_replies=1 dropped_bytes=0 injected faults: "
              "silence=1 bad-crc=0 short=0 split=0 stray=0 exception=0");
}

// ---- command line ----

TEST(ParseSimArgs, AllOptions)
{
    zt::SimOptions o;
    // Starts as true so that the check below fails if the parser leaves the flag untouched.
    bool help = true;
    std::string error;
    // The list begins with the first option, without a program name, and mixes the "--link=/tmp/x"
    // and "--device /dev/ttyS0" spellings. Offsets are given as raw register words, so 65386
    // stands for -1.50.
    ASSERT_TRUE(zt::ParseSimArgs({"--device",
                                  "/dev/ttyS0",
                                  "--link=/tmp/x",
                                  "--station",
                                  "12",
                                  "--values",
                                  "2534,6000,10000",
                                  "--offsets",
                                  "0,65386,50",
                                  "--baud",
                                  "19200",
                                  "--turnaround-ms",
                                  "0",
                                  "--no-line-emulation",
                                  "--fault",
                                  "split",
                                  "--random-faults",
                                  "0.25",
                                  "--seed",
                                  "99"},
                                 &o, &help, &error))
        << error;
    EXPECT_FALSE(help);
    EXPECT_EQ(o.device, "/dev/ttyS0");
    EXPECT_EQ(o.link, "/tmp/x");
    EXPECT_EQ(o.station, 12);
    // Asserted because the next line dereferences the optional.
    ASSERT_TRUE(o.values.has_value());
    EXPECT_EQ((*o.values)[2], 10000);
    EXPECT_EQ(o.offsets[1], 65386);
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.turnaround_ms, 0);
    EXPECT_FALSE(o.line_emulation);
    EXPECT_EQ(o.fault, zt::Fault::Split);
    EXPECT_DOUBLE_EQ(o.random_faults, 0.25);
    EXPECT_EQ(o.seed, 99u);
}

// The brackets of [::1] separate the address from the port and are not kept in listen_host. Port 0
// is accepted, framing may come before --listen, and without --framing mbap stays false.
TEST(ParseSimArgs, Listen)
{
    const struct {
        std::vector<std::string> args;
        std::string host;
        int port;
        bool mbap;
    } cases[] = {
        {{"--listen", "127.0.0.1:5020"}, "127.0.0.1", 5020, false},
        {{"--listen=[::1]:0", "--framing", "mbap"}, "::1", 0, true},
        {{"--framing=rtu", "--listen", "127.0.0.1:1"}, "127.0.0.1", 1, false},
        // Given twice, the last counts.
        {{"--listen", "127.0.0.1:1", "--framing", "mbap", "--listen=[::1]:2", "--framing=rtu"}, "::1", 2, false},
    };
    for (const auto& c : cases) {
        zt::SimOptions o;
        bool help = false;
        std::string error;
        ASSERT_TRUE(zt::ParseSimArgs(c.args, &o, &help, &error)) << c.args[0] << ": " << error;
        EXPECT_EQ(o.listen_host, c.host);
        EXPECT_EQ(o.listen_port, c.port);
        EXPECT_EQ(o.mbap, c.mbap);
    }
}

// Whole numbers are decimal (CLI11 alone reads 010 as octal); of an option given twice the last counts.
TEST(ParseSimArgs, DecimalAndLastOfRepeated)
{
    // Read as octal, 010 would give 8 instead of 10. The long seed is 2^64 - 1, the largest value
    // of its type, which a signed 64-bit parse could not hold.
    const struct {
        std::vector<std::string> args;
        int station;
        std::uint64_t seed;
    } cases[] = {
        {{"--station", "010", "--seed=010"}, 10, 10},
        {{"--station", "5", "--station=6", "--seed", "1", "--seed", "18446744073709551615"}, 6, UINT64_MAX},
    };
    for (const auto& c : cases) {
        zt::SimOptions o;
        bool help = false;
        std::string error;
        ASSERT_TRUE(zt::ParseSimArgs(c.args, &o, &help, &error)) << c.args[1] << ": " << error;
        EXPECT_EQ(o.station, c.station);
        EXPECT_EQ(o.seed, c.seed);
    }
}

TEST(ParseSimArgs, Version)
{
    zt::SimOptions o;
    bool help = true;
    // The two flags start at the opposite of what is expected, so both must be set by the call.
    bool version = false;
    std::string error;
    ASSERT_TRUE(zt::ParseSimArgs({"--version"}, &o, &help, &error, &version)) << error;
    EXPECT_TRUE(version);
    EXPECT_FALSE(help);
    // The option is a plain flag, so giving it a value is an error.
    EXPECT_FALSE(zt::ParseSimArgs({"--version=1"}, &o, &help, &error, &version));
    // A caller that has no version to tell refuses the option.
    EXPECT_FALSE(zt::ParseSimArgs({"--version"}, &o, &help, &error));
}

TEST(ParseSimArgs, Defaults)
{
    zt::SimOptions o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(zt::ParseSimArgs({}, &o, &help, &error));
    EXPECT_EQ(o.station, 1);
    EXPECT_EQ(o.baud, 9600);
    EXPECT_EQ(o.turnaround_ms, 5);
    EXPECT_TRUE(o.line_emulation);
    // An empty optional means that no fixed measurements were asked for, which differs from three
    // zeros.
    EXPECT_FALSE(o.values.has_value());
    EXPECT_EQ(o.fault, zt::Fault::None);
}

// Many rows sit just outside a limit: stations 0 and 248, a word of 65536, port 65536. Others
// break a rule between options: --framing needs --listen, and --listen excludes --device. The last
// row shows that a repeated option is checked at each occurrence, although the last one counts.
TEST(ParseSimArgs, Refused)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--station", "0"},
        {"--station", "248"},
        {"--station"},
        {"--values", "1,2"},
        {"--values", "1,2,65536"},
        {"--offsets", "a,b,c"},
        {"--fault", "loud"},
        {"--random-faults", "1.5"},
        {"--random-faults", "x"},
        {"--seed", "-1"},
        {"--baud", "0"},
        {"--turnaround-ms", "-1"},
        {"--frobnicate"},
        {"--no-line-emulation=1"},
        {"--values", "1,2,3,4"},
        {"--listen", "5020"},
        {"--listen", "127.0.0.1:65536"},
        {"--listen", ":5020"},
        {"--framing", "mbap"},
        {"--listen", "127.0.0.1:0", "--framing", "ascii"},
        {"--listen", "127.0.0.1:0", "--device", "/dev/ttyS0"},
        // What CLI11 alone would let through: hex, nan, a flag given "true", help cutting the parse
        // short, only the last of a repeated option checked.
        {"--station", "0x10"},
        {"--seed", "0x10"},
        {"--random-faults", "nan"},
        {"--no-line-emulation=true"},
        {"--help", "--frobnicate"},
        {"--station", "0", "--station", "5"},
    };
    for (const auto& args : bad) {
        zt::SimOptions o;
        bool help = false;
        std::string error;
        EXPECT_FALSE(zt::ParseSimArgs(args, &o, &help, &error)) << args[0];
        // The string is new for each case, so the text must come from this refusal.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

// A chamber: noise, settling and a bias per station, and what is refused of them.
TEST(ParseSimArgs, Chamber)
{
    // A bias is written as station, colon and three decimal numbers, and is stored in hundredths:
    // "2:0.4,-1.5,0.05" becomes 40, -150, 5 for station 2.
    zt::SimOptions o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(zt::ParseSimArgs({"--stations", "1-4", "--noise", "0.02", "--settle-s=5", "--bias", "2:0.4,-1.5,0.05",
                                  "--bias=4:-0.3,2,0"},
                                 &o, &help, &error))
        << error;
    EXPECT_DOUBLE_EQ(o.noise, 0.02);
    EXPECT_DOUBLE_EQ(o.settle_s, 5);
    // A repeated --bias adds an entry, unlike --station, where the last one replaces the others.
    ASSERT_EQ(o.bias.size(), 2u);
    // Looking entries up by station keeps the test independent of their order in the list. A
    // missing station would read as three zeros and fail the comparison.
    std::map<int, std::array<int, 3>> bias;
    for (const zt::StationBias& b : o.bias)
        bias[b.station] = b.hundredths;
    EXPECT_EQ(bias[2], (std::array<int, 3>{40, -150, 5}));
    EXPECT_EQ(bias[4], (std::array<int, 3>{-30, 200, 0}));
    // Refused here are a negative or exponent-form noise, a settling time that is no number, and a
    // bias with two values, station 0, an excessive value or the wrong separator.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"--noise", "-1"},
                                                                                     {"--noise", "1e2"},
                                                                                     {"--settle-s", "x"},
                                                                                     {"--bias", "2:0.4,-1.5"},
                                                                                     {"--bias", "0:1,1,1"},
                                                                                     {"--bias", "2:1,1,400"},
                                                                                     {"--bias", "2;1,1,1"}}) {
        zt::SimOptions r;
        EXPECT_FALSE(zt::ParseSimArgs(bad, &r, &help, &error)) << bad[0] << " " << bad[1];
    }
}

// Stations that mishandle offset writes, one kind each, and what is refused of them.
TEST(ParseSimArgs, WriteFaults)
{
    // Each --write-fault names a station and a kind, and repeated ones accumulate as --bias does.
    // Station 1 is given none and must not appear in the result.
    zt::SimOptions o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(zt::ParseSimArgs({"--stations", "1-4", "--write-fault", "2:keep-within-1", "--write-fault=3:ignore",
                                  "--write-fault", "4:late-then-silent", "--late-echo-ms", "900"},
                                 &o, &help, &error))
        << error;
    std::map<int, zt::WriteFault> faults;
    for (const zt::StationWriteFault& w : o.write_faults)
        faults[w.station] = w.fault;
    // Comparing the whole map also catches a station that should not be there.
    EXPECT_EQ(faults, (std::map<int, zt::WriteFault>{{2, zt::WriteFault::KeepWithin1},
                                                     {3, zt::WriteFault::Ignore},
                                                     {4, zt::WriteFault::LateThenSilent}}));
    EXPECT_EQ(o.late_echo_ms, 900);
    // An unknown kind, station 0, a kind without a station and a negative delay each have to be
    // refused.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"--write-fault", "2:forget"},
                                                                                     {"--write-fault", "0:ignore"},
                                                                                     {"--write-fault", "ignore"},
                                                                                     {"--late-echo-ms", "-1"}}) {
        zt::SimOptions r;
        EXPECT_FALSE(zt::ParseSimArgs(bad, &r, &help, &error)) << bad[0] << " " << bad[1];
    }
}
