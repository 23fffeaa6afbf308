// zt55w31-cli as a process against the simulated sensor (SensorSim in this
// process) over a real pseudo-terminal, faults included.

#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>

#include <random>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "sensor_sim.h"

#ifndef ZT_CLI_EXE
#error "ZT_CLI_EXE must name the zt55w31-cli executable"
#endif

using namespace zt_cli_test;

namespace {

// The executable's path comes from the build, so the tests run the companion that was built with
// them.
const std::string kCli = ZT_CLI_EXE;
// The line the companion prints for the words 2534, 6000 and 10000, which the simulators below are
// set to. Words are in hundredths, so 2534 is 25.34.
const std::string kMeasured = "temperature 25.34 °C, humidity 60.00 %RH, pressure 100.00 kPa\n";

// Tries to open a pseudo-terminal master and closes it again. Tests that need the simulator ask
// this first and are skipped where it fails, as in a container without /dev/ptmx.
bool MachineHasPtys()
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Gives each test a simulator of its own and a way to run the companion against it. State that a
// test changes, such as offsets, station or fault, lasts for that test only, but there it carries
// over from one case to the next.
class CliOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test's body, so no test touches sim_ while it is null.
        // TearDown still runs and finds no folder to remove.
        if (!MachineHasPtys())
            GTEST_SKIP() << "this machine has no pseudo-terminals";
        zt::SimOptions o;
        o.line_emulation = false;
        o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        // Negative offsets are held as two's complement words: 65386 - 65536 = -150, so humidity
        // has an offset of -1.50. The readings stay at the values set above with these offsets in
        // place.
        o.offsets = {0, 65386, 50};
        sim_ = std::make_unique<zt::SensorSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    Result Cli(std::vector<std::string> args)
    {
        // The port goes in front of everything, so a case that starts with its own options, such
        // as --station, still reads as one command line.
        args.insert(args.begin(), {"--port", sim_->DevicePath()});
        return RunProcess(kCli, args);
    }

    std::string TempPath(const std::string& name)
    {
        char dir[] = "/tmp/zt-cli-test-XXXXXX";
        // mkdtemp writes the final name into dir, which is why dir is an array and not a literal.
        // The folder is made on the first call and shared by later ones in the same test.
        if (dirs_.empty() && mkdtemp(dir))
            dirs_ = dir;
        return dirs_ + "/" + name;
    }

    void TearDown() override
    {
        // The files of a test lie in that one folder, so removing it clears them all, also after a
        // failed assertion.
        if (!dirs_.empty())
            std::system(("rm -rf " + dirs_).c_str());
    }

    std::unique_ptr<zt::SensorSim> sim_;
    std::string dirs_;
};

// Puts the words of a command line into one string, for the trace that names the failing case.
std::string Joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const auto& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

TEST_F(CliOnSim, CommandsOnAHealthySensor)
{
    // The raw reply carries the same three words as the reading: 09 E6 is 2534, 17 70 is 6000 and
    // 27 10 is 10000. Asking for 0B, eleven registers, is answered with function 83, which is 03
    // with its top bit set, and exception code 02.
    const struct {
        std::vector<std::string> args;
        int exit;
        // Rows that are not exact leave out what changes or is not spelled out: the time in front
        // of a watch line, or the CRC after FA 25 01 01. The 25 bytes taken from kMeasured end
        // after "hu", since the degree sign is two bytes in UTF-8.
        std::string out;  // whole stdout when `exact`, else a part of it
        bool exact;
        // The attempts in the message count the first try as well, so --retries 2 gives "(3
        // attempts)".
        std::string err;  // part of stderr
    } cases[] = {
        {{"read"}, 0, kMeasured, true, ""},
        {{"offsets"}, 0, "temperature offset 0.00 °C, humidity offset -1.50 %RH, pressure offset 0.50 kPa\n", true, ""},
        {{"address"}, 0, "address 1\n", true, ""},
        {{"raw", "01", "03", "00", "00", "00", "03"}, 0, " 01 03 06 09 E6 17 70 27 10 36 69\n", true, ""},
        {{"raw", "01 03 00 00 00 03 05 CB"}, 0, " 01 03 06 09 E6 17 70 27 10 36 69\n", true, ""},
        {{"raw", "FA2502000001"}, 0, " FA 25 01 01 ", false, ""},
        {{"raw", "01", "03", "00", "00", "00", "0B"}, 4, " 01 83 02", false, "exception 02: illegal data address"},
        {{"watch", "--count", "1"}, 0, " " + kMeasured.substr(0, 25), false, ""},  // the default interval
        {{"scan", "--from", "1", "--to", "5"}, 0, "station 1 answers\n", true, "1 station answers"},
        {{"scan", "--from", "2", "--to", "4", "--timeout", "50"}, 3, "", true, "0 stations answer"},
        {{"--station", "2", "--timeout", "100", "read"}, 3, "", true, "station 2: no reply within 100 ms"},
        // Decimal, though CLI11 alone would read 010 as octal 8.
        {{"--station=010", "--timeout=50", "read"}, 3, "", true, "station 10: no reply within 50 ms"},
        {{"--station", "2", "--timeout", "100", "--retries", "2", "read"}, 3, "", true, "(3 attempts)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Result r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exact)
            EXPECT_EQ(r.out, c.out);
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // An empty text is found in any string, so rows that leave err empty do not check standard
        // error.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(CliOnSim, FaultsGiveTheirExitCodes)
{
    // A partial reply is a bad reply (4), not silence (3): the sensor did answer.
    const struct {
        // BadCrc swaps the halves of the last byte, 69 becoming 96, and the message shows the
        // frame as received. A reading is 11 bytes: station, function, count, six data bytes and
        // two of CRC. Short delivers 5 of them, or 3 of the 6 bytes of an address reply.
        zt::Fault fault;
        std::vector<std::string> args;
        // Stray and Split still exit with 0: the companion must find the reply among extra bytes
        // and join one that comes in pieces.
        int exit;
        std::string out;
        std::string err;
    } cases[] = {
        {zt::Fault::Silence, {"--timeout", "200", "read"}, 3, "", "station 1: no reply within 200 ms"},
        {zt::Fault::BadCrc, {"read"}, 4, "", "station 1: CRC error: 01 03 06 09 E6 17 70 27 10 36 96"},
        {zt::Fault::Exception, {"read"}, 4, "", "exception 04: server device failure"},
        {zt::Fault::Exception, {"offset", "set", "temperature", "1"}, 4, "", "server device failure"},
        {zt::Fault::Short, {"--timeout", "200", "read"}, 4, "", "station 1: incomplete reply: 5 of 11 bytes"},
        {zt::Fault::Short, {"--timeout", "200", "address"}, 4, "", "3 of 6 bytes"},
        {zt::Fault::Stray, {"read"}, 0, kMeasured, ""},
        {zt::Fault::Split, {"read"}, 0, kMeasured, ""},
        {zt::Fault::Split, {"address"}, 0, "address 1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zt::FaultName(c.fault) + std::string(" ") + Joined(c.args));
        // The simulator runs in this process, so the fault is set directly. It holds until the
        // next case replaces it, and so has to be set before the companion starts.
        sim_->SetFault(c.fault);
        const Result r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The test plays the line itself with the simulator's own answer and fault
// functions, so that exactly the first reply goes wrong whatever the timing.
TEST(CliRetries, RecoverFromOneFault)
{
    if (!MachineHasPtys())
        GTEST_SKIP() << "this machine has no pseudo-terminals";
    // A silent attempt ends only when its timeout does, and that time is spent on each run, so
    // Silence and Short get 200 ms. The bad CRC comes in a complete reply and can have a full
    // second.
    const struct {
        zt::Fault fault;
        int timeoutMs;
    } cases[] = {{zt::Fault::Silence, 200}, {zt::Fault::BadCrc, 1000}, {zt::Fault::Short, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(zt::FaultName(c.fault));
        int master = -1, slave = -1;
        char name[128];
        // The test keeps its own slave descriptor open. Without it, reading the master fails with
        // EIO on Linux while the companion does not have the device open.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(master, &t);
        // Raw mode turns off echo, line buffering and the translation of carriage returns.
        // Otherwise a reply written to the master could come back as if it were a request, and
        // binary bytes could be changed on the way.
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);

        char dir[] = "/tmp/zt-cli-retry-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string log = std::string(dir) + "/traffic.log";
        Child cli;
        // One retry allows exactly two requests, the number the loop below answers. The companion
        // is started first and waits for its reply while the test gets ready.
        ASSERT_TRUE(cli.Start(kCli, {"--port", name, "--timeout", std::to_string(c.timeoutMs), "--retries", "1",
                                     "--log", log, "read"}));
        zt::SimState sensor;
        // The same words as in the fixture, so that the good reply prints as kMeasured.
        sensor.registers = {2534, 6000, 10000};
        // A fixed seed, so whatever the fault draws from it is the same on each run.
        std::mt19937_64 rng(1);
        for (int request = 0; request < 2; ++request) {
            std::vector<std::uint8_t> frame;
            const auto deadline = Clock::now() + kHang;
            // A request is eight bytes long but may arrive in parts, so they are gathered until
            // all are there. The deadline turns a companion that sends nothing into a failed
            // assertion below.
            while (frame.size() < 8 && Clock::now() < deadline) {
                pollfd p{master, POLLIN, 0};
                // Waiting only 100 ms at a time lets the loop look at the deadline again.
                if (poll(&p, 1, 100) <= 0)
                    continue;
                std::uint8_t buf[8];
                // Asks for no more than this request still lacks, so bytes of the next one would
                // stay in the terminal for the next round.
                const ssize_t n = ::read(master, buf, 8 - frame.size());
                if (n > 0)
                    frame.insert(frame.end(), buf, buf + n);
            }
            ASSERT_EQ(frame.size(), 8u) << "request " << request;
            const auto reply = zt::AnswerRequest(sensor, frame.data(), frame.size());
            // The first request gets the fault and the second an untouched reply. Each piece must
            // go out whole, or the companion would see another fault than the one named.
            for (const auto& piece : zt::ApplyFault(request == 0 ? c.fault : zt::Fault::None, reply, rng))
                ASSERT_EQ(::write(master, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        }
        // The companion is waited for before the descriptors are closed, since closing the master
        // would hang up its line.
        const Result r = cli.Finish();
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, kMeasured);
        ::close(master);
        ::close(slave);

        // The traffic log has both requests and, last, the good reply.
        std::ifstream in(log);
        std::vector<std::string> lines;
        // Drops the time in front of each log line. A line without a space is kept whole, because
        // npos + 1 wraps round to 0.
        for (std::string l; std::getline(in, l);)
            lines.push_back(l.substr(l.find(' ') + 1));
        // Two requests and the good reply are the least there can be. The failed attempt may add a
        // line of its own or, when nothing came, none.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "TX 01 03 00 00 00 03 05 CB");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "TX 01 03 00 00 00 03 05 CB"), 2);
        // The second request must be followed by a complete reply whose CRC is right, and nothing
        // may be logged after it.
        EXPECT_EQ(lines.back(), "RX 01 03 06 09 E6 17 70 27 10 36 69 crc=ok");
        std::remove(log.c_str());
        ::rmdir(dir);
    }
}

TEST_F(CliOnSim, OffsetSetWritesReadsBackAndRefuses)
{
    // Only values whose word reads back as typed go out: 400 would be held as the
    // word 40000 and read back as -255.36, so it is refused before anything is sent.
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
        // What the sensor holds after the case. The cases run in order on one sensor, so a refused
        // one repeats the words of the case before it, which shows that nothing was written.
        std::array<std::uint16_t, 3> held;
    } cases[] = {
        {{"offset", "set", "temperature", "1.5"},
         0,
         "temperature offset 1.5 written as word 150, reads back 1.50 °C: the sensor holds it\n",
         "",
         {150, 65386, 50}},
        {{"offset", "set", "humidity", "400"}, 1, "", "400 would read back as another value", {150, 65386, 50}},
        {{"offset", "set", "humidity", "-327.67"},
         0,
         "humidity offset -327.67 written as word 32769, reads back -327.67 %RH: the sensor holds it\n",
         "",
         {150, 32769, 50}},
        {{"offset", "set", "pressure", "-1"},
         0,
         "pressure offset -1 written as word 65436, reads back -1.00 kPa: the sensor holds it\n",
         "",
         {150, 32769, 65436}},
        {{"offset", "set", "pressure", "327.68"}, 1, "", "would read back as another value", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "-655.36"}, 1, "", "would read back as another value", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "2000"}, 1, "", "does not fit the offset word", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "655.36"}, 1, "", "does not fit the offset word", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "-0.004"}, 1, "", "less than half a hundredth below 0", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "65535.5"}, 1, "", "above 65535 or below -65535", {150, 32769, 65436}},
        {{"offset", "set", "pressure", "abc"}, 1, "", "is not a number", {150, 32769, 65436}},
        {{"offset", "set", "wind", "1"}, 1, "", "unknown offset 'wind'", {150, 32769, 65436}},
    };
    // Negative values wrap round 65536: -327.67 goes out as 65536 - 32767 = 32769 and -1 as 65536
    // - 100 = 65436. 327.68 would be 32768, which reads back as -327.68, so 327.67 is the largest
    // value accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Result r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Asked of the simulator itself and not through the companion, so a wrong report by the
        // companion cannot hide a wrong write.
        EXPECT_EQ(sim_->Offsets(), c.held);
    }
    // The three accepted writes are still there at the end, each in its own place, when a new
    // process reads them.
    EXPECT_EQ(Cli({"offsets"}).out,
              "temperature offset 1.50 °C, humidity offset -327.67 %RH, pressure offset -1.00 kPa\n");
}

TEST_F(CliOnSim, AddressSetThenReadAtTheNewStation)
{
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
        int station;  // of the sensor afterwards
    } cases[] = {
        {{"address", "set", "36"}, 1, "", "correct values are 1-35!", 1},
        {{"address", "set", "0"}, 1, "", "correct values are 1-35 (0 is none)", 1},
        {{"address", "set", "x"}, 1, "", "the new device address 'x' is not a number", 1},
        {{"address", "set", "5"}, 0, "address changed from 1 to 5; station 5 answers, station 1 no longer does\n", "", 5},
        {{"--station", "5", "read"}, 0, kMeasured, "", 5},
        {{"read", "--timeout", "100"}, 3, "", "station 1: no reply", 5},
        {{"address", "set", "7", "--from", "5", "--by-query"},
         0,
         "address changed from 5 to 7; the sensor now answers as 7\n",
         "",
         7},
        {{"address"}, 0, "address 7\n", "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const Result r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(sim_->Station(), c.station);
    }
}

TEST_F(CliOnSim, WatchWritesCsvAndSummary)
{
    const std::string csv = TempPath("watch.csv");
    const Result r = Cli({"watch", "--interval", "50", "--count", "3", "--csv", csv});
    ASSERT_EQ(r.exit, 0) << r.err;

    // Local time with its UTC offset.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d),25\.34,60\.00,100\.00)");
    // A second watch into the same file adds its lines after the first one's.
    ASSERT_EQ(Cli({"watch", "--interval", "50", "--count", "2", "--csv", csv}).exit, 0);
    std::ifstream in(csv);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "time,temperature_C,humidity_RH,pressure_kPa");
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];

    std::istringstream out(r.out);
    std::vector<std::string> shown;
    for (std::string l; std::getline(out, l);)
        shown.push_back(l);
    ASSERT_EQ(shown.size(), 4u) << r.out;
    for (std::size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(shown[i], m, stamp)) << shown[i];
        EXPECT_EQ(m.position(0), 0);
        EXPECT_EQ(shown[i].substr(std::size_t(m.length(0)) + 1) + "\n", kMeasured);
    }
    EXPECT_EQ(shown[3], "3 sent, 3 answered, 0 timeouts, 0 bad CRC, 0 exceptions, 0 other bad replies, 0 port failures");
}

TEST_F(CliOnSim, CsvThatCannotBeWrittenSaysWhy)
{
    const struct {
        std::string path;
        // The reason in the system's own words, or the companion's where the path is not a regular
        // file.
        std::string reason;
    } cases[] = {
        {"/nonexistent/dir/x.csv", "No such file or directory"},
        {TempPath(""), "Is a directory"},
        // A device never takes the CSV text: not the sensor's own line, nor any other.
        {sim_->DevicePath(), "not a regular file (a device or a pipe), so never a recording"},
        {"/dev/null", "not a regular file (a device or a pipe), so never a recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result r = Cli({"watch", "--interval", "50", "--count", "1", "--csv", c.path});
        EXPECT_EQ(r.exit, 1);
        // The whole of standard error is compared, so the message must come once and with nothing
        // around it.
        EXPECT_EQ(r.err, "zt55w31-cli: cannot write the CSV file " + c.path + ": " + c.reason + "\n");
    }
    // A file that is not a recording of this format is never overwritten.
    const std::string foreign = TempPath("notes.csv");
    // The heading differs from a real recording's in one unit, hPa for kPa, so a check for a
    // similar heading would not be enough. The stream is a temporary, so the file is written and
    // closed by the end of this statement, before the companion runs.
    std::ofstream(foreign) << "time,temperature_C,humidity_RH,pressure_hPa\nkept\n";
    const Result r = Cli({"watch", "--interval", "50", "--count", "1", "--csv", foreign});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("is never overwritten"), std::string::npos) << r.err;
    std::ifstream in(foreign);
    // The extra parentheses round the first argument keep this from being read as a function
    // declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "time,temperature_C,humidity_RH,pressure_hPa\nkept\n");
}

TEST_F(CliOnSim, WatchCountsFailuresAndStopsOnSigterm)
{
    sim_->SetFault(zt::Fault::Exception);
    Child watch;
    ASSERT_TRUE(watch.Start(kCli, {"--port", sim_->DevicePath(), "watch", "--interval", "50"}));
    ASSERT_TRUE(watch.WaitForLine());

    // The port is taken while the watch runs; a second program is told so.
    const Result busy = Cli({"read"});
    EXPECT_EQ(busy.exit, 2);
    EXPECT_NE(busy.err.find("cannot open " + sim_->DevicePath()), std::string::npos) << busy.err;
    EXPECT_NE(busy.err.find(": busy ("), std::string::npos) << busy.err;
    EXPECT_EQ(busy.err.find("dialout"), std::string::npos) << busy.err;

    watch.Signal(SIGTERM);
    const Result r = watch.Finish();
    EXPECT_EQ(r.exit, 4) << r.err;  // nothing answered: the last failure's code
    const std::regex summary(
        R"((\d+) sent, 0 answered, 0 timeouts, 0 bad CRC, (\d+) exceptions, 0 other bad replies, 0 port failures\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_NE(r.out.find(" station 1: exception 04: server device failure\n"), std::string::npos);
}

// Ctrl-C while a silent sensor is awaited: the loops that only read end the exchange under way
// at once instead of waiting out its timeout, and a watch stopped before its first reading is
// done says that nothing answered. Before, a watch behind its schedule never looked for a stop.
TEST_F(CliOnSim, AStopCutsTheReadUnderWayShort)
{
    sim_->SetFault(zt::Fault::Silence);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit;
        const char* out;  // part of stdout
    } cases[] = {
        {"watch", {"watch", "--interval", "100"}, 3, "1 sent, 0 answered, 0 timeouts"},
        {"scan", {"scan", "--from", "1", "--to", "5"}, 3, ""},
        {"find", {"find", "--bauds", "9600", "--stations", "1-5"}, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t heard = sim_->Counters().requests;
        std::vector<std::string> args = {"--port", sim_->DevicePath(), "--timeout", "20000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child;
        ASSERT_TRUE(child.Start(kCli, args));
        // Once the simulator heard the request, the companion waits for its reply.
        const auto deadline = Clock::now() + kHang;
        while (sim_->Counters().requests == heard && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(sim_->Counters().requests, heard);
        const auto stopped = Clock::now();
        child.Signal(SIGINT);
        const Result r = child.Finish();
        // Far short of the 20 s it would have waited (the summary follows a tenth of a second later).
        EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(10));
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_EQ(sim_->Counters().requests, heard + 1) << "no request after the stop";
    }
}

// An adapter unplugged for 2 s and put back under the same name: the watch opens it again and
// reads on; the summary counts what the port lost apart from timeouts, and the exit code tells
// that some readings failed.
TEST(CliWatch, ComesBackAfterAnUnplug)
{
    if (!MachineHasPtys())
        GTEST_SKIP() << "this machine has no pseudo-terminals";
    char dir[] = "/tmp/zt-cli-unplug-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyUSB0";
    zt::SimOptions o;
    o.line_emulation = false;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.link = link;
    auto sim = std::make_unique<zt::SensorSim>(o);
    std::string error;
    ASSERT_TRUE(sim->Start(&error)) << error;
    Child watch;
    ASSERT_TRUE(watch.Start(kCli, {"--port", link, "--timeout", "200", "watch", "--interval", "100"}));
    ASSERT_TRUE(watch.WaitForLine());
    sim.reset();  // its pty closed, its name gone
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the time the adapter is out
    sim = std::make_unique<zt::SensorSim>(o);
    ASSERT_TRUE(sim->Start(&error)) << error;
    // Opened again, then a reading answered after it.
    const std::string again = link + " is open again";
    ASSERT_TRUE(watch.WaitFor([&](const std::string& out, const std::string& err) {
        const std::size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
        return err.find(again) != std::string::npos && out.size() > 1 && out.back() == '\n' &&
               out.find("temperature 25.34", last == std::string::npos ? 0 : last) != std::string::npos;
    })) << watch.Out() << watch.Err();
    watch.Signal(SIGTERM);
    const Result r = watch.Finish();
    sim.reset();
    std::system(("rm -rf " + std::string(dir)).c_str());
    EXPECT_EQ(r.exit, 10) << r.err;
    EXPECT_NE(r.err.find(link + " is open again"), std::string::npos) << r.err;
    // The last readings before the stop are answered again.
    const std::size_t tail = r.out.rfind("temperature 25.34");
    EXPECT_NE(tail, std::string::npos) << r.out;
    const std::regex summary(R"((\d+) sent, (\d+) answered, (\d+) timeouts, 0 bad CRC, 0 exceptions, 0 other bad )"
                             R"(replies, (\d+) port failures\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out;
    EXPECT_GE(std::stoi(m[4]), 1) << r.out;
    EXPECT_LE(std::stoi(m[3]), 1) << r.out;  // the reading under way as the device went at most
    EXPECT_EQ(r.out.find("Input/output error", tail), std::string::npos) << r.out;
}

// An address change on a bus of eight sensors: verified by the stations themselves, since all
// of them answer the address query at once.
TEST(CliBus, AddressChangeVerifiedOnAFullBus)
{
    if (!MachineHasPtys())
        GTEST_SKIP() << "this machine has no pseudo-terminals";
    zt::SimOptions o;
    o.line_emulation = false;
    o.stations = {1, 2, 3, 4, 5, 6, 7, 8};
    zt::SensorSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string out;  // part of stdout
        std::string err;  // part of stderr
    } steps[] = {
        {{"address", "set", "9", "--from", "3"}, 0, "address changed from 3 to 9; station 9 answers, station 3 no longer does\n", ""},
        {{"--station", "9", "read"}, 0, "temperature ", ""},
        {{"--station", "3", "--timeout", "100", "read"}, 3, "", "station 3: no reply within 100 ms"},
        // A station that is not there: the change goes unanswered, nothing is claimed.
        {{"--timeout", "100", "address", "set", "12", "--from", "30"}, 3, "", "station 30: no reply"},
        // The address query only when asked: on this bus it cannot tell one sensor's address.
        {{"--json", "address", "set", "10", "--from", "9", "--by-query"}, 5, "\"held\":false", "verification failed"},
        {{"--json", "--station", "10", "read"}, 0, "\"station\":10", ""},
    };
    for (const auto& st : steps) {
        std::vector<std::string> args = st.args;
        SCOPED_TRACE(Joined(args));
        args.insert(args.begin(), {"--port", sim.DevicePath()});
        const Result r = RunProcess(kCli, args);
        EXPECT_EQ(r.exit, st.exit) << r.out << r.err;
        EXPECT_NE(r.out.find(st.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(st.err), std::string::npos) << r.err;
    }
}

// A sensor of unknown rate and address: the simulator hears only its own rate on its pty (the
// master end sees the rate the companion set), and find tries each.
TEST(CliFind, FindsTheRateAndTheAddress)
{
    if (!MachineHasPtys())
        GTEST_SKIP() << "this machine has no pseudo-terminals";
    const struct {
        const char* what;
        int baud;
        std::vector<std::uint8_t> stations;
        bool anyRate;
        std::vector<std::string> args;
        int exit;
        std::string out;  // the whole of stdout
        std::string err;  // part of stderr
    } cases[] = {
        // Never heard since the port opened: what to check, the rate and the finder among it.
        {"another rate goes unheard", 19200, {7}, false, {"--baud", "9600", "--timeout", "200", "read"}, 3, "",
         "station 1: no reply within 200 ms\nzt55w31-cli: hint: station 1 has not answered since the port opened: "
         "check the address (--station) and the rate (--baud; zt55w31-cli find tries both), the A/B wires"},
        {"the same rate is heard", 19200, {7}, false, {"--baud", "19200", "--station", "7", "read"}, 0,
         "temperature 25.34 °C, humidity 60.00 %RH, pressure 100.00 kPa\n", ""},
        {"any rate, as asked", 19200, {7}, true, {"--baud", "9600", "--station", "7", "read"}, 0,
         "temperature 25.34 °C, humidity 60.00 %RH, pressure 100.00 kPa\n", ""},
        {"one sensor: the address query at each rate", 19200, {7}, false, {"find"}, 0,
         "found at 19200 baud: station 7\n", "trying 4 rates with the address query"},
        {"a rate without a constant", 14400, {7}, false, {"--json", "find", "--bauds", "9600,14400"}, 0,
         "{\"baud\":14400,\"station\":7}\n", "1 sensor found"},
        {"none at the rates tried", 19200, {7}, false, {"find", "--bauds", "4800,9600"}, 3, "", "0 sensors found"},
        {"a bus: the query cannot tell", 9600, {1, 2, 3}, false, {"find", "--bauds", "9600"}, 4, "",
         "several sensors on the bus? then give --stations"},
        {"a bus: scanned", 9600, {1, 2, 3}, false, {"find", "--bauds", "19200,9600", "--stations", "2-5"}, 0,
         "found at 9600 baud: station 2\nfound at 9600 baud: station 3\n", "2 sensors found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zt::SimOptions o;
        // On a bus byte by byte at the line's pace, so that the sensors' answers to the address
        // query collide as they do on the wire.
        o.line_emulation = c.stations.size() > 1;
        o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        o.baud = c.baud;
        o.any_rate = c.anyRate;
        o.stations = c.stations;
        zt::SensorSim sim(o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--port", sim.DevicePath()});
        const Result r = RunProcess(kCli, args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(CliOnSim, PermissionDeniedGivesTheDialoutHint)
{
    // Root opens any device, so the companion runs as nobody; anyone else is
    // kept out by taking the permissions off the pty.
    std::vector<std::string> args = {kCli, "--port", sim_->DevicePath(), "read"};
    std::string exe = kCli;
    // setpriv runs the companion as user and group 65534 and drops the extra groups, so membership
    // of a group that may open the device does not count either.
    if (geteuid() == 0) {
        exe = "/usr/bin/setpriv";
        // setpriv takes its own options first and then the program to run, so kCli stays in args
        // behind them.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        // Without any permission bits even the owner is refused, as long as it is not root.
        ASSERT_EQ(chmod(sim_->DevicePath().c_str(), 0), 0);
        // RunProcess takes the program separately, so its name must not be passed as an argument
        // too.
        args.erase(args.begin());
    }
    const Result r = RunProcess(exe, args);
    EXPECT_EQ(r.exit, 2) << r.err;
    EXPECT_NE(r.err.find("hint: add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again"),
              std::string::npos)
        << r.err;
}

// Every command's JSON and every kind of error, read back with a JSON parser: each line must
// hold exactly the expected keys, with equal values; "*" stands for any value.
TEST_F(CliOnSim, JsonOutputsParse)
{
    const char* const measured = R"j({"station":1,"temperature_C":25.34,"humidity_RH":60.0,"pressure_kPa":100.0)j";
    const std::string atTime = std::string(measured) + R"j(,"time":"*"})j";
    // Which ports a machine has is its own affair; every line has all the keys.
    const std::string ports = R"j({"port":"*","device":"*","by_id":"*","vendor_id":"*","product_id":"*",)j"
                              R"j("serial_number":"*","description":"*","manufacturer":"*"})j";
    const struct {
        zt::Fault fault;
        std::vector<std::string> args;  // after --json; the simulator's port unless they name one
        int exit;
        std::vector<std::string> lines;  // one per line of stdout
        bool anyCount = false;           // as many lines as there are, each like lines[0]
    } cases[] = {
        {zt::Fault::None, {"read"}, 0, {std::string(measured) + "}"}},
        {zt::Fault::None,
         {"offsets"},
         0,
         {R"j({"station":1,"temperature_offset_C":0.0,"humidity_offset_RH":-1.5,"pressure_offset_kPa":0.5})j"}},
        // The offset it holds, so that the readings after it stay as they are.
        {zt::Fault::None,
         {"offset", "set", "humidity", "-1.5"},
         0,
         {R"j({"station":1,"offset":"humidity","written_word":65386,"read_back_word":65386,"read_back":-1.5,"held":true})j"}},
        {zt::Fault::None, {"address"}, 0, {R"j({"address":1})j"}},
        {zt::Fault::None, {"address", "set", "1"}, 0, {R"j({"from":1,"to":1,"address":1,"held":true})j"}},
        {zt::Fault::None, {"scan", "--to", "2", "--timeout", "500"}, 0, {R"j({"station":1})j"}},
        {zt::Fault::None,
         {"raw", "01 03 00 00 00 03"},
         0,
         {R"j({"request":"01 03 00 00 00 03 05 CB","reply":"01 03 06 09 E6 17 70 27 10 36 69","ok":true})j"}},
        {zt::Fault::None,
         {"watch", "--interval", "50", "--count", "2"},
         0,
         {atTime, atTime,
          R"j({"sent":2,"answered":2,"timeouts":0,"bad_crc":0,"exceptions":0,"other_bad_replies":0,"port_failures":0})j"}},
        {zt::Fault::None, {"ports"}, 0, {ports}, true},
        // Usage: the line does not parse, an argument is refused, a value the sensor's checks refuse.
        {zt::Fault::None, {"--bogus", "read"}, 1, {R"j({"error":"*","exit":1})j"}},
        {zt::Fault::None,
         {"raw", "01", "03"},
         1,
         {R"j({"error":"raw takes six bytes (the CRC is appended) or eight, not 2","exit":1})j"}},
        {zt::Fault::None, {"offset", "set", "pressure", "400"}, 1, {R"j({"error":"*","exit":1})j"}},
        {zt::Fault::None,
         {"--port", "/nonexistent/ttyX", "read"},
         2,
         {R"j({"error":"cannot open /nonexistent/ttyX: no such device (No such file or directory)","exit":2})j"}},
        {zt::Fault::None,
         {"--station", "2", "--timeout", "50", "read"},
         3,
         {R"j({"error":"station 2: no reply within 50 ms","exit":3})j"}},
        {zt::Fault::None,
         {"--timeout", "100", "raw", "01 03 00 00 00 03 FF FF"},
         3,
         {R"j({"request":"01 03 00 00 00 03 FF FF","reply":"","ok":false,"error":"station 1: no reply within )j"
          R"j(100 ms; the request's CRC was wrong (FF FF where 05 CB belongs), and a sensor ignores a request )j"
          R"j(with a bad CRC","exit":3})j"}},
        {zt::Fault::BadCrc,
         {"read"},
         4,
         {R"j({"error":"station 1: CRC error: 01 03 06 09 E6 17 70 27 10 36 96","exit":4})j"}},
        {zt::Fault::Exception,
         {"read"},
         4,
         {R"j({"error":"station 1: exception 04: server device failure","exit":4})j"}},
        {zt::Fault::Exception,
         {"watch", "--interval", "50", "--count", "1"},
         4,
         {R"j({"time":"*","error":"station 1: exception 04: server device failure"})j",
          R"j({"sent":1,"answered":0,"timeouts":0,"bad_crc":0,"exceptions":1,"other_bad_replies":0,"port_failures":0})j"}},
    };
    std::vector<std::string> all;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(Joined(args));
        args.insert(args.begin(), "--json");
        sim_->SetFault(c.fault);
        const bool ownPort = std::find(args.begin(), args.end(), "--port") != args.end();
        const Result r = c.args[0] == "ports" || ownPort ? RunProcess(kCli, args) : Cli(args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        std::istringstream in(r.out);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (!c.anyCount) {
            EXPECT_EQ(lines.size(), c.lines.size()) << r.out;
        }
        for (std::size_t i = 0; i < lines.size() && (c.anyCount || i < c.lines.size()); ++i) {
            const auto expected = nlohmann::json::parse(c.lines[c.anyCount ? 0 : i]);
            const auto got = nlohmann::json::parse(lines[i], nullptr, false);
            ASSERT_FALSE(got.is_discarded()) << lines[i];
            ASSERT_TRUE(got.is_object()) << lines[i];
            EXPECT_EQ(got.size(), expected.size()) << lines[i];
            for (const auto& [key, value] : expected.items()) {
                ASSERT_TRUE(got.contains(key)) << key << " in " << lines[i];
                if (value != "*") {
                    EXPECT_EQ(got[key], value) << key << " in " << lines[i];
                }
            }
            all.push_back(lines[i]);
        }
    }
    // Python's parser reads them too.
    std::vector<std::string> args = {"-c", "import sys, json\nfor a in sys.argv[1:]: json.loads(a)"};
    args.insert(args.end(), all.begin(), all.end());
    const Result py = RunProcess("/usr/bin/python3", args);
    EXPECT_EQ(py.exit, 0) << py.err;
}

TEST(Cli, UsageAndPortErrors)
{
    // The exit code shows how far a line got. A usage error gives 1 before the port is tried,
    // which is why /dev/null will do there, while code 2 means that the line was accepted and
    // opening the port failed.
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{"read"}, 1, "--port DEVICE is required"},
        {{"--port", "/dev/null", "fly"}, 1, "unknown command 'fly'"},
        {{"--port", "/dev/null", "--bogus", "read"}, 1, "not expected: --bogus"},
        {{"--port", "/dev/null", "watch", "--interval", "49"}, 1, "between 50 and 60000"},
        {{"--port", "/dev/null", "read", "--count", "3"}, 1, "belong to watch"},
        {{"--port", "/dev/null", "raw", "01", "03"}, 1, "six bytes"},
        {{"--port", "/dev/null", "raw", "01", "0G", "00", "00", "00", "03"}, 1, "pairs of hex digits"},
        {{"--port", "/dev/null", "--station", "0", "read"},
         1,
         "--station: needs a whole number from 1 to 255, not '0'"},
        {{"--port", "/dev/null", "--station", "0x10", "read"}, 1, "needs a whole number from 1 to 255, not '0x10'"},
        {{"--port", "/dev/null", "--timeout"}, 1, "--timeout"},
        {{"--port", "/nonexistent/ttyX", "read"}, 2, "cannot open /nonexistent/ttyX"},
        // Parsed, so the port is the first thing to fail: negative values are arguments, the last
        // of an option given twice counts.
        {{"--port", "/nonexistent/ttyX", "offset", "set", "pressure", "-.5"}, 2, "cannot open /nonexistent/ttyX"},
        {{"--port", "/nonexistent/ttyX", "offset", "set", "pressure", "-1.5"}, 2, "cannot open /nonexistent/ttyX"},
        {{"--port", "/dev/null", "--port", "/nonexistent/ttyX", "read"}, 2, "cannot open /nonexistent/ttyX"},
    };
    for (const auto& c : cases) {
        // The expected message names the case, as several of them differ only in their last words.
        SCOPED_TRACE(c.err);
        const Result r = RunProcess(kCli, c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    const Result help = RunProcess(kCli, {"--help"});
    EXPECT_EQ(help.exit, 0);
    // One line of the table of exit codes stands for the whole, to show that --help prints it.
    EXPECT_NE(help.out.find("5  verification after a write failed"), std::string::npos);
}

// A network endpoint written wrong is a usage error, said once in the parser's words, and no
// connection is tried.
TEST(Cli, BadEndpointsAreUsageErrors)
{
    const struct {
        std::string port;
        std::string err;
    } cases[] = {
        {"tcp://127.0.0.1", "tcp://127.0.0.1: no port (HOST:PORT)"},
        {"modbus-tcp://127.0.0.1:", "modbus-tcp://127.0.0.1:: the port is a number from 1 to 65535"},
        {"tcp://127.0.0.1:0", "tcp://127.0.0.1:0: the port is a number from 1 to 65535"},
        {"tcp://127.0.0.1:70000", "tcp://127.0.0.1:70000: the port is a number from 1 to 65535"},
        {"tcp://:502", "tcp://:502: no host name or address"},
        {"tcp://::1:502", "tcp://::1:502: write an IPv6 address in brackets, e.g. [::1]:502"},
        {"udp://127.0.0.1:502", "udp://127.0.0.1:502: expected tcp://HOST:PORT or modbus-tcp://HOST:PORT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const Result r = RunProcess(kCli, {"--port", c.port, "read"});
        EXPECT_EQ(r.exit, 1);
        // Compared whole, so a second message, or one about a failed connection, would fail the
        // test.
        EXPECT_EQ(r.err, "zt55w31-cli: --port: " + c.err + "\n");
        const Result json = RunProcess(kCli, {"--port", c.port, "--json", "read"});
        EXPECT_EQ(json.exit, 1);
        // JSON objects compare by content, so the order of the keys does not matter. The text is
        // the same as on standard error without the program's name.
        EXPECT_EQ(nlohmann::json::parse(json.out), (nlohmann::json{{"error", "--port: " + c.err}, {"exit", 1}}));
    }
}

// A range reads one way in every help text of the companion, and is refused in one wording.
TEST(Cli, RangesReadAlikeInEveryHelp)
{
    // A range reads NAME:LOW..HIGH=DEFAULT, so "--retries N:0..100=0" takes 0 to 100 and starts at
    // 0. poll has a narrower range for the same option.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } helps[] = {
        {{"--help"}, {"  --baud N:50..4000000=9600", "  --retries N:0..100=0"}},
#ifdef ZT_HAVE_FLEET
        {{"poll", "--help"},
         {
             "  --baud N:50..4000000=9600",
             "  --interval MS:50..3600000=1000",
             "  --timeout MS:10..60000=200",
             "  --retries N:0..10=0",
             "  --offline-after N:1..1000=3",
             "  --buffer N:1..10000000=10000",
         }},
#endif
    };
    for (const auto& h : helps) {
        const Result r = RunProcess(kCli, h.args);
        EXPECT_EQ(r.exit, 0) << r.err;
        for (const std::string& line : h.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
        // CLI11 describes a range on its own as " in [low - high]", so finding that text would
        // mean that an option still shows the library's form.
        EXPECT_EQ(r.out.find(" in ["), std::string::npos) << r.out;
    }
#ifdef ZT_HAVE_FLEET
    const Result baud = RunProcess(kCli, {"poll", "--port", "/dev/null", "--stations", "1", "--baud", "010"});
    EXPECT_EQ(baud.exit, 1);
    // 10 is below the lowest rate, and the message quotes the text as typed, with its leading
    // zero.
    EXPECT_NE(baud.err.find("--baud: needs a whole number from 50 to 4000000, not '010'"), std::string::npos)
        << baud.err;
#endif
}

// Root and many containers have no XDG_RUNTIME_DIR; Qt's warning about it is
// not the program's to show, its own message is.
TEST(Cli, NothingButItsOwnMessageWithoutRuntimeDir)
{
    // Taken out of the test process's own environment, which the companion started next inherits.
    unsetenv("XDG_RUNTIME_DIR");
    const Result r = RunProcess(kCli, {"--port", "/nonexistent/ttyX", "read"});
    EXPECT_EQ(r.exit, 2);
    // The comparison is for the whole text, so a warning from a library before or after the
    // message would fail it.
    EXPECT_EQ(r.err, "zt55w31-cli: cannot open /nonexistent/ttyX: no such device (No such file or directory)\n");
}

}  // namespace

// calibrate as a process against a chamber of four biased, settling, noisy stations and an
// unbiased fifth; short stability windows keep it to seconds.
class CalibrateOnSim : public CliOnSim {
protected:
    // Replaces the fixture's SetUp without calling it, so the check for pseudo-terminals is
    // repeated and sim_ is made with the chamber's options. The base's TearDown and Cli still
    // serve.
    void SetUp() override
    {
        if (!MachineHasPtys())
            GTEST_SKIP() << "this machine has no pseudo-terminals";
        zt::SimOptions o;
        o.line_emulation = false;
        o.stations = {1, 2, 3, 4, 5};
        // The chamber is at 23.00 °C, 50.00 %RH and 101.30 kPa, in hundredths. The typed
        // references below are these same values, so a station without bias reads right from the
        // start.
        o.values = std::array<std::uint16_t, 3>{2300, 5000, 10130};
        o.noise = 0.01;
        o.settle_s = 0.3;
        o.seed = 11;
        // In hundredths and in the order temperature, humidity, pressure: station 1 reads 0.50 °C
        // high, 2.00 %RH low and 0.10 kPa high. Station 5 has no entry, which is what makes it fit
        // to be the reference station.
        o.bias = {{1, {50, -200, 10}}, {2, {-30, 150, -5}}, {3, {120, 0, 3}}, {4, {-80, 90, -12}}};
        sim_ = std::make_unique<zt::SensorSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    std::vector<std::string> Calibrate(const std::string& record, std::vector<std::string> more)
    {
        std::vector<std::string> args{"calibrate", "--stations", "1-4", "--stable-window", "1", "--stable-every", "0.1",
                                      "--stable-limit", "10", "--record", record, "--operator", "Ann", "--instrument",
                                      "Ref 7", "--yes",
                                      // Near the noise: a spread as wide as the default lets a reading
                                      // still settling pass as stable, and its mean lags.
                                      "--stable-spread", "temperature=0.06", "--stable-spread", "humidity=0.06",
                                      // Over a second the slope of eleven readings with this noise
                                      // scatters by about 0.6 a minute.
                                      "--stable-slope", "temperature=3", "--stable-slope", "humidity=3"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Reads the offsets of the four biased stations, each through a companion process of its own.
    // Comparing two such lists shows whether a run has written anything.
    std::vector<nlohmann::json> Offsets()
    {
        std::vector<nlohmann::json> all;
        for (int s = 1; s <= 4; ++s) {
            const Result r = Cli({"--station", std::to_string(s), "--json", "offsets"});
            EXPECT_EQ(r.exit, 0) << r.err;
            all.push_back(nlohmann::json::parse(r.out, nullptr, false));
        }
        return all;
    }
};

// The header and the final results of a record, without the lines a run writes as it goes
// (before and after each write, before a put-back).
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.find(",writing,") == std::string::npos && line.find(",adjusted,") == std::string::npos &&
            line.find(",restoring,") == std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST_F(CalibrateOnSim, AChamberReadsTheReferenceAfterwardsAndEveryResultIsRecorded)
{
    const std::string record = TempPath("cal.csv");
    // Two quantities at four stations make eight results, and with the heading nine lines in the
    // record. Pressure is left out, so its bias has to stay uncorrected.
    const Result r = Cli(Calibrate(record, {"--reference", "temperature=23", "--reference", "humidity=50", "--json"}));
    ASSERT_EQ(r.exit, 0) << r.err << r.out;
    EXPECT_NE(r.err.find("as found: "), std::string::npos) << "progress while it waits: " << r.err;
    std::istringstream out(r.out);
    int results = 0;
    for (std::string line; std::getline(out, line); ++results) {
        // A line that is not JSON throws here and fails the test, so progress text must stay on
        // standard error.
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["result"], "pass") << line;
        EXPECT_NEAR(j["as_left"].get<double>(), j["reference"].get<double>(), 0.05) << line;
    }
    EXPECT_EQ(results, 8);
    const std::vector<std::string> lines = Lines(record);
    ASSERT_EQ(lines.size(), 9u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // heading begins with these names.
    EXPECT_EQ(lines[0].rfind("time,port,station,quantity,unit,reference,reference_source,as_found,", 0), 0u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The references were typed as values, and the record says so in the column for their
        // source. In the next test a station stands there instead.
        EXPECT_NE(lines[i].find(",typed,"), std::string::npos) << lines[i];
        // The empty field after pass is the place for a reason, which a passed result does not
        // have.
        EXPECT_NE(lines[i].find(",pass,,Ann,Ref 7"), std::string::npos) << lines[i];
    }
    // Each station now reads the reference; pressure, left out, keeps its offset.
    for (int s = 1; s <= 4; ++s) {
        double t = 0, h = 0;
        // A single reading carries the chamber's noise, so ten are averaged before the comparison.
        // Each adds a tenth of itself, which makes the sum the mean.
        constexpr int kReads = 10;
        for (int i = 0; i < kReads; ++i) {
            const Result read = Cli({"--station", std::to_string(s), "--json", "read"});
            ASSERT_EQ(read.exit, 0) << read.err;
            const auto j = nlohmann::json::parse(read.out);
            t += j["temperature_C"].get<double>() / kReads;
            h += j["humidity_RH"].get<double>() / kReads;
        }
        EXPECT_NEAR(t, 23.0, 0.05) << "station " << s;
        EXPECT_NEAR(h, 50.0, 0.05) << "station " << s;
    }
    // The pressure biases are still there, up to 0.12 kPa at station 4, but no reference was given
    // for pressure, so no offset may have been written.
    for (const auto& j : Offsets())
        EXPECT_EQ(j["pressure_offset_kPa"], 0.0) << j.dump();
}

TEST_F(CalibrateOnSim, ASilentStationFailsAloneAgainstAReferenceStationAndVerifyOnlyWritesNothing)
{
    const std::string record = TempPath("cal.csv");
    // Only station 3 falls silent. The other stations and the reference station share the same
    // line and must still be adjusted.
    ASSERT_TRUE(sim_->SetStationFault(3, zt::Fault::Silence));
    // The short timeout keeps the waits for station 3 brief. Temperature is given without a value,
    // since station 5 supplies it.
    const Result r = Cli(Calibrate(record, {"--timeout", "100", "--reference-station", "5", "--reference",
                                            "temperature", "--tolerance", "temperature=0.08"}));
    // One station that could not be adjusted is enough for exit code 9, although the other three
    // pass.
    EXPECT_EQ(r.exit, 9) << r.err << r.out;
    EXPECT_NE(r.out.find("      3  temperature"), std::string::npos) << r.out;
    const std::vector<std::string> lines = Lines(record);
    // The heading and one line for each of the four stations, the silent one included: a failure
    // is recorded as well.
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Finds the silent station by its place in the row, with the quantity behind it, so that a
        // 3 in another column does not count. Its row has to give the result and the reason, and
        // the others have to pass.
        const bool silent = lines[i].find(",3,temperature,") != std::string::npos;
        EXPECT_NE(lines[i].find(",station 5,"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find(silent ? ",not adjusted,stopped answering: station 3: no reply" : ",pass,"),
                  std::string::npos)
            << lines[i];
    }

    // A check afterwards: the record grows, the offsets stay.
    ASSERT_TRUE(sim_->SetStationFault(3, zt::Fault::None));
    // Read once station 3 answers again, since otherwise its offsets could not be asked for.
    const std::vector<nlohmann::json> before = Offsets();
    const Result check = Cli(Calibrate(record, {"--verify-only", "--reference", "humidity=50"}));
    // The first run adjusted temperature only, so the humidity biases of -2.00 and 1.50 remain.
    // They are outside the tolerance and give code 9, which a check has to return without
    // correcting anything.
    EXPECT_EQ(check.exit, 9) << "stations 1 and 2 read humidity 2.00 low and 1.51 high: " << check.out;
    EXPECT_EQ(Offsets(), before);
    const std::vector<std::string> after = Lines(record);
    // The check appends four rows to the five lines already there. The rows from index 5 on are
    // its own, and each has to say that nothing was written.
    ASSERT_EQ(after.size(), 9u);
    for (std::size_t i = 5; i < after.size(); ++i)
        EXPECT_NE(after[i].find("verify only, nothing written"), std::string::npos) << after[i];
}
