// The simulator over a real pty: the zt55w31-sim executable (found through
// ZT_SIM_EXE, the $<TARGET_FILE:zt55w31-sim> given by CMake) and SensorSim in
// a thread. No timing assertions: replies only have to arrive complete.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>

#include <thread>

#include "hex_bytes.h"
#include "pty_peer.h"
#include "sensor_sim.h"

#ifndef ZT_SIM_EXE
#error "ZT_SIM_EXE must name the zt55w31-sim executable"
#endif

using namespace zt_sim_test;

namespace {

// Each test puts a simulator at one end of a pty, writes raw request frames at the other end and
// compares the reply bytes as hex text. The SimExecutable tests spawn the program and also judge
// its exit code and printed text. The SensorSimInProcess tests drive the object directly, so they
// can change values and faults between requests and read its counters. In both groups the
// simulator must have started before its device path is opened. The fixed values 2534, 6000 and
// 10000 let most tests share one expected measurement reply.
const std::string kExe = ZT_SIM_EXE;
// A Modbus RTU read: station 01, function 03, start register 0000, three registers, then the two
// CRC bytes.
const std::vector<std::uint8_t> kMeasure = Bytes("01 03 00 00 00 03 05 CB");
// Eleven bytes: address, function, byte count 06, three big-endian registers and the CRC. 09 E6 is
// 2534, 17 70 is 6000 and 27 10 is 10000, so a test expecting this reply must set exactly those
// values.
const std::vector<std::uint8_t> kMeasureReply = Bytes("01 03 06 09 E6 17 70 27 10 36 69");

// Closes its descriptor at the end of the scope, also when a failed ASSERT returns from the test
// early. A failed open leaves a negative number, which the destructor skips.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(SimExecutable, AnswersOverPtyAndExitsZeroOnSigterm)
{
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(
        sim.Start(kExe, {"--no-line-emulation", "--values", "2534,6000,10000", "--offsets", "0,65386,50"}, &error))
        << error;
    EXPECT_EQ(sim.ReadyLine(), "READY " + sim.Device());
    Fd port(OpenRaw(sim.Device()));
    ASSERT_GE(port.fd, 0) << sim.Device();

    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));

    // Stray bytes before a request do not kill it.
    std::vector<std::uint8_t> noisy = Bytes("55 AA 01");
    // The last stray byte, 01, equals the station address, so the simulator sees 01 01 03 and must
    // still find where the real frame starts.
    noisy.insert(noisy.end(), kMeasure.begin(), kMeasure.end());
    ASSERT_TRUE(WriteAll(port.fd, noisy));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));

    // Address query, then an offset read.
    ASSERT_TRUE(WriteAll(port.fd, Bytes("FA 25 02 00 00 01 99 FE")));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 6, 2000)), "FA 25 01 01 E1 67");
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 03 00 08 00 01 05 C8")));
    // Register 0008 holds the second offset: 65386 is FF6A, which is -150 as a signed 16-bit
    // number.
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 7, 2000)), "01 03 02 FF 6A 79 9B");

    // Another station: nothing.
    ASSERT_TRUE(WriteAll(port.fd, Bytes("02 03 00 00 00 03 05 F8")));
    // The frame is addressed to station 2 while the simulator answers as 1, so a single byte
    // within the wait fails the test.
    EXPECT_TRUE(ReadUpTo(port.fd, 1, 200).empty());

    EXPECT_EQ(sim.StopWith(SIGTERM), 0);
}

TEST(SimExecutable, SigintAndLink)
{
    // The process id in the name keeps test runs going on at the same time from sharing a link.
    const std::string link = ::testing::TempDir() + "zt55w31-sim-test-link-" + std::to_string(getpid());
    ::unlink(link.c_str());
    ASSERT_EQ(symlink("/nonexistent", link.c_str()), 0);  // an old link is replaced
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(kExe, {"--no-line-emulation", "--values", "2534,6000,10000", "--link", link}, &error))
        << error;
    char target[256] = {};
    // readlink adds no terminating zero. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), sim.Device());
    Fd port(OpenRaw(link));
    ASSERT_GE(port.fd, 0);
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));
    EXPECT_EQ(sim.StopWith(SIGINT), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and also fail on a leftover link whose
    // pty has gone, hiding a missing cleanup.
    EXPECT_NE(lstat(link.c_str(), &st), 0) << "link not removed";
}

TEST(SimExecutable, BadOptionExitsTwo)
{
    SimProcess sim;
    std::string error;
    EXPECT_FALSE(sim.Start(kExe, {"--station", "0"}, &error));
    // Station 0 is refused, and 2 has to be the program's own exit code; compare the 1 expected
    // when a link cannot be made.
    EXPECT_EQ(sim.StopWith(0), 2);
}

TEST(SimExecutable, Version)
{
    const Finished f = RunToEnd(kExe, {"--version"});
    EXPECT_EQ(f.exit, 0) << f.err;
    EXPECT_EQ(f.out, std::string("zt55w31-sim ") + ZT_VERSION + "\n");
}

TEST(SimExecutable, LinkThatCannotBeMadeIsNamedWithTheReason)
{
    const Finished f = RunToEnd(kExe, {"--no-line-emulation", "--link", "/nonexistent/dir/tty"});
    EXPECT_EQ(f.exit, 1);
    // Empty output shows that READY is not announced before the link exists, so a script waiting
    // for that line is not misled.
    EXPECT_EQ(f.out, "") << "no READY line";
    EXPECT_EQ(f.err, "zt55w31-sim: cannot make the link /nonexistent/dir/tty: No such file or directory\n");
}

// The exit summary counts the exception replies that went out, not only the injected ones.
TEST(SimExecutable, SummaryCountsExceptionReplies)
{
    const std::string errFile = ::testing::TempDir() + "zt55w31-sim-summary-" + std::to_string(getpid());
    SimProcess sim;
    // Set before Start, so that the child's error output goes to the file from the beginning.
    sim.CaptureStderr(errFile);
    std::string error;
    ASSERT_TRUE(sim.Start(kExe, {"--no-line-emulation", "--values", "2534,6000,10000"}, &error)) << error;
    Fd port(OpenRaw(sim.Device()));
    ASSERT_GE(port.fd, 0);
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 03 00 64 00 01 C5 D5")));  // register 100
    // An exception reply repeats the function code with the top bit set, 03 becoming 83, followed
    // by the exception code 02 and the CRC.
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 5, 2000)), "01 83 02 C0 F1");
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));
    EXPECT_EQ(sim.StopWith(SIGTERM), 0);
    // Read after the program has ended, because the summary is written on exit, and before the
    // file is unlinked.
    const std::string err = sim.StderrText();
    ::unlink(errFile.c_str());
    // The exception reply counts in both totals: two requests give two replies, one of them an
    // exception.
    EXPECT_NE(err.find(": requests=2 replies=2 exception_replies=1 dropped_bytes=0 injected faults: "),
              std::string::npos)
        << err;
}

TEST(SimExecutable, SplitReplyArrivesComplete)
{
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(kExe,
                          {"--no-line-emulation", "--values", "2534,6000,10000", "--fault", "split", "--seed", "1"},
                          &error))
        << error;
    Fd port(OpenRaw(sim.Device()));
    ASSERT_GE(port.fd, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WriteAll(port.fd, kMeasure));
        int reads = 0;
        EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000, &reads)), Hex(kMeasureReply));
        // The pieces may already have merged in the pty buffer by the time they are read, so more
        // than one read cannot be demanded.
        EXPECT_GE(reads, 1);
    }
    EXPECT_EQ(sim.StopWith(SIGTERM), 0);
}

TEST(SimExecutable, StrayBytesBeforeReply)
{
    SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(kExe, {"--no-line-emulation", "--values", "2534,6000,10000", "--fault", "stray"}, &error))
        << error;
    Fd port(OpenRaw(sim.Device()));
    ASSERT_GE(port.fd, 0);
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    // The first 11 bytes include the stray ones. With 3 stray bytes this read ends after 8 bytes
    // of the reply, and the next read brings the other 3.
    auto got = ReadUpTo(port.fd, 11, 2000);
    const auto rest = ReadUpTo(port.fd, 4, 200);  // 1 to 4 stray bytes came first
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_GE(got.size(), 12u);
    // The number of stray bytes is not known, so the reply is compared from the end.
    EXPECT_EQ(Hex(std::vector<std::uint8_t>(got.end() - 11, got.end())), Hex(kMeasureReply));
    EXPECT_EQ(sim.StopWith(SIGTERM), 0);
}

TEST(SimExecutable, LineEmulationReplyArrivesComplete)
{
    SimProcess sim;
    std::string error;
    // Line emulation stays on here. At 9600 baud a byte of 10 bits takes about 1.04 ms, so 8 bytes
    // out, 5 ms turnaround and 11 bytes back come to about 25 ms, far below the 3000 ms limit.
    ASSERT_TRUE(sim.Start(kExe, {"--baud", "9600", "--turnaround-ms", "5", "--values", "2534,6000,10000"}, &error))
        << error;
    Fd port(OpenRaw(sim.Device()));
    ASSERT_GE(port.fd, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WriteAll(port.fd, kMeasure));
        EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 3000)), Hex(kMeasureReply));
    }
    // A slow rate too: 1200 baud is about 92 ms for the reply.
    EXPECT_EQ(sim.StopWith(SIGTERM), 0);
    SimProcess slow;
    ASSERT_TRUE(slow.Start(kExe, {"--baud", "1200", "--values", "2534,6000,10000"}, &error)) << error;
    Fd slowPort(OpenRaw(slow.Device()));
    ASSERT_GE(slowPort.fd, 0);
    ASSERT_TRUE(WriteAll(slowPort.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(slowPort.fd, 11, 3000)), Hex(kMeasureReply));
    EXPECT_EQ(slow.StopWith(SIGTERM), 0);
}

// ---- in process ----

zt::SimOptions FastOptions()
{
    zt::SimOptions o;
    o.line_emulation = false;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.seed = 5;
    return o;
}

TEST(SensorSimInProcess, AnswersWritesFaultsAndCounters)
{
    zt::SensorSim sim(FastOptions());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(sim.DevicePath().rfind("/dev/pts/", 0), 0u) << sim.DevicePath();
    Fd port(OpenRaw(sim.DevicePath()));
    ASSERT_GE(port.fd, 0);

    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));

    // Offset write (row 2 = 0.50), echo, then visible through Offsets().
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 06 0A 09 00 32 DB C5")));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 8, 2000)), "01 06 0A 09 00 32 DB C5");
    EXPECT_EQ(sim.Offsets()[2], 0x32);

    sim.SetValues(std::array<std::uint16_t, 3>{1, 2, 3});
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    auto got = ReadUpTo(port.fd, 11, 2000);
    ASSERT_EQ(got.size(), 11u);
    // The pressure offset written above (+0.50) moves the pressure, as the sensor calibrates.
    EXPECT_EQ(Hex(std::vector<std::uint8_t>(got.begin(), got.begin() + 9)), "01 03 06 00 01 00 02 00 35");

    sim.SetValues(std::nullopt);  // varying: plausible temperature
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    got = ReadUpTo(port.fd, 11, 2000);
    ASSERT_EQ(got.size(), 11u);
    // The high byte comes first, after address, function and byte count: 09 E6 would give 2534.
    const int temperature = got[3] << 8 | got[4];
    EXPECT_GT(temperature, 2000);
    EXPECT_LT(temperature, 3000);

    sim.SetFault(zt::Fault::Silence);
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_TRUE(ReadUpTo(port.fd, 1, 200).empty());
    sim.SetFault(zt::Fault::Exception);
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 06 0B 00 00 05 4B ED")));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 5, 2000)), "01 86 04 43 A3");
    // Since the refused write left the address at 1, the same frame can be sent again below and
    // take effect.
    EXPECT_EQ(sim.Station(), 1) << "an exception fault carries nothing out";
    sim.SetFault(zt::Fault::None);

    // Address change: echo from the old address, then the new one answers.
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 06 0B 00 00 05 4B ED")));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 8, 2000)), "01 06 0B 00 00 05 4B ED");
    EXPECT_EQ(sim.Station(), 5);

    const zt::SimCounters c = sim.Counters();
    // Four measurements, the offset write, the refused address change and the accepted one. The
    // silenced measurement counts as a request but not as a reply.
    EXPECT_EQ(c.requests, 7u);
    EXPECT_EQ(c.replies, 6u);  // the silenced one is not sent
    EXPECT_EQ(c.exception_replies, 1u);
    EXPECT_EQ(c.faults[static_cast<int>(zt::Fault::Silence)], 1u);
    EXPECT_EQ(c.faults[static_cast<int>(zt::Fault::Exception)], 1u);
    sim.Stop();
}

TEST(SensorSimInProcess, SurvivesTheProgramClosingAndReopening)
{
    zt::SensorSim sim(FastOptions());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    for (int round = 0; round < 3; ++round) {
        // The port closes at the end of each round, so the simulator loses its only peer here and
        // must serve the next one on the same path.
        Fd port(OpenRaw(sim.DevicePath()));
        ASSERT_GE(port.fd, 0);
        ASSERT_TRUE(WriteAll(port.fd, kMeasure));
        EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply)) << "round " << round;
    }
    sim.Stop();
}

TEST(SensorSimInProcess, PartialFrameDroppedAfterSilence)
{
    zt::SensorSim sim(FastOptions());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Fd port(OpenRaw(sim.DevicePath()));
    ASSERT_GE(port.fd, 0);
    ASSERT_TRUE(WriteAll(port.fd, Bytes("01 03 00")));  // a torn request
    // The pause marks the end of the torn frame. Without it the three bytes and the next request
    // could be taken as one run of bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(WriteAll(port.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(port.fd, 11, 2000)), Hex(kMeasureReply));
    sim.Stop();
    EXPECT_EQ(sim.Counters().dropped_bytes, 3u);
}

TEST(SensorSimInProcess, RandomFaultsAreCounted)
{
    zt::SimOptions o = FastOptions();
    o.random_faults = 1.0;
    zt::SensorSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Fd port(OpenRaw(sim.DevicePath()));
    ASSERT_GE(port.fd, 0);
    for (int i = 0; i < 10; ++i) {
        // Discards what an earlier fault left unread, so that it does not pile up over the rounds.
        tcflush(port.fd, TCIFLUSH);
        ASSERT_TRUE(WriteAll(port.fd, kMeasure));
        ReadUpTo(port.fd, 64, 60);  // whatever the fault leaves
    }
    // Requests are handled in the simulator's thread, so the last one may not be counted yet when
    // the loop ends. The deadline keeps a lost request from hanging the test.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (sim.Counters().requests < 10 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sim.Stop();
    const zt::SimCounters c = sim.Counters();
    EXPECT_EQ(c.requests, 10u);
    std::uint64_t faults = 0;
    for (int i = 1; i < zt::kFaultKinds; ++i)
        faults += c.faults[i];
    EXPECT_EQ(faults, 10u);
    // Silence is the one fault that sends nothing: with 2 silenced requests, 8 replies are
    // expected.
    EXPECT_EQ(c.replies, 10u - c.faults[static_cast<int>(zt::Fault::Silence)]);
}

TEST(SensorSimInProcess, StopMakesThePtyVanish)
{
    zt::SensorSim sim(FastOptions());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Fd port(OpenRaw(sim.DevicePath()));
    ASSERT_GE(port.fd, 0);
    sim.Stop();
    sim.Stop();  // idempotent
    pollfd p{port.fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // poll reports a hangup or an error even though only POLLIN was asked for.
    EXPECT_NE(p.revents & (POLLHUP | POLLERR), 0);
    std::uint8_t b = 0;
    EXPECT_LE(::read(port.fd, &b, 1), 0);
}

TEST(SensorSimInProcess, DeviceOption)
{
    // A pty made here stands in for a serial device given with --device.
    int m = -1;
    int s = -1;
    ASSERT_EQ(openpty(&m, &s, nullptr, nullptr, nullptr), 0);
    // Both ends stay open for the whole test. The test plays the program on the master, and the
    // simulator opens the slave by name.
    Fd master(m);
    Fd slave(s);
    char name[128] = {};
    ASSERT_EQ(ttyname_r(s, name, sizeof name), 0);
    termios t{};
    tcgetattr(m, &t);
    // Raw mode keeps the terminal layer from echoing or interpreting bytes: 03, the function code,
    // is normally the interrupt character. On Linux, settings made through the master apply to the
    // slave.
    cfmakeraw(&t);
    tcsetattr(m, TCSANOW, &t);

    zt::SimOptions o = FastOptions();
    o.device = name;
    zt::SensorSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(sim.DevicePath(), name);
    ASSERT_TRUE(WriteAll(master.fd, kMeasure));
    EXPECT_EQ(Hex(ReadUpTo(master.fd, 11, 2000)), Hex(kMeasureReply));
    sim.Stop();
}

TEST(SensorSimInProcess, StartFailsOnAMissingDevice)
{
    zt::SimOptions o = FastOptions();
    o.device = "/nonexistent/tty";
    zt::SensorSim sim(o);
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    // The message must contain the path, so the user can see which device failed.
    EXPECT_NE(error.find("/nonexistent/tty"), std::string::npos) << error;
}

}  // namespace
