// calibrate and offsets restore as processes against a chamber of simulated sensors on a real
// pseudo-terminal: what the record holds after a kill at each stage, after a signal, after
// sensors that mishandle writes, and when the record cannot be kept at all.

#include <gtest/gtest.h>

#include <pty.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "calibration_record.h"
#include "sensor_sim.h"
#include "../support/child_process.h"

#ifndef ZT_CLI_EXE
#error "ZT_CLI_EXE must name the zt55w31-cli executable"
#endif

namespace {

using Clock = std::chrono::steady_clock;
const std::string kCli = ZT_CLI_EXE;
constexpr int kHangMs = 60000;

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits, with a deadline, until `done` holds; the child's pipes are read meanwhile.
bool Until(zt::ChildProcess& child, const std::function<bool()>& done, int ms = kHangMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > deadline || !child.Running())
            return done();
        child.Pump(1);
    }
    return true;
}

// Whether the process holds a lock, as /proc/locks lists it.
bool HoldsALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find(" " + std::to_string(pid) + " ") != std::string::npos)
            return true;
    return false;
}

double Signed(std::uint16_t word) { return static_cast<std::int16_t>(word) / 100.0; }

// Eight biased sensors on one line at 9600 baud, so that a run's writes take their time on it.
class Chamber : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zt-cal-record-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        record_ = dir_ + "/cal.csv";
    }
    void TearDown() override
    {
        for (const std::string& m : mounts_)
            umount2(m.c_str(), MNT_DETACH);
        std::system(("rm -rf " + dir_).c_str());
    }

    void StartSim(std::vector<zt::StationWriteFault> faults = {}, int stations = 8)
    {
        zt::SimOptions o;
        for (int s = 1; s <= stations; ++s) {
            o.stations.push_back(static_cast<std::uint8_t>(s));
            // Every station off by a little in both, so every offset changes.
            o.bias.push_back({static_cast<std::uint8_t>(s), {20 + 10 * s, -30 - 10 * s, 0}});
        }
        o.values = std::array<std::uint16_t, 3>{2300, 5000, 10130};
        o.seed = 5;
        o.write_faults = std::move(faults);
        o.late_echo_ms = 600;
        sim_ = std::make_unique<zt::SensorSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
    }

    // --record comes last, so a test can point it elsewhere.
    std::vector<std::string> Calibrate(int stations, std::vector<std::string> more = {},
                                       const std::string& window = "0.2", const std::string& limit = "20",
                                       const std::string& temperature = "23") const
    {
        std::vector<std::string> args{"--port",
                                      sim_->DevicePath(),
                                      "--timeout",
                                      "200",
                                      "calibrate",
                                      "--stations",
                                      "1-" + std::to_string(stations),
                                      "--reference",
                                      "temperature=" + temperature,
                                      "--reference",
                                      "humidity=50",
                                      "--stable-window",
                                      window,
                                      "--stable-every",
                                      "0.1",
                                      "--stable-limit",
                                      limit};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--record", record_});
        return args;
    }

    struct Run {
        int exit = -1;
        std::string out, err;
    };
    Run Cli(const std::vector<std::string>& args)
    {
        zt::ChildProcess c;
        EXPECT_TRUE(c.Start(kCli, args)) << c.Why();
        const int exit = c.Finish(kHangMs);
        return {exit, c.Out(), c.Err()};
    }

    double Held(int station, int row) const
    {
        return Signed(sim_->StationOffsets(static_cast<std::uint8_t>(station))[static_cast<std::size_t>(row)]);
    }

    // A small file system of its own: full or read-only on demand. Root only.
    bool Mount(const std::string& dir, const std::string& options)
    {
        mkdir(dir.c_str(), 0755);
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        mounts_.push_back(dir);
        return true;
    }

    std::unique_ptr<zt::SensorSim> sim_;
    std::string dir_, record_;
    std::vector<std::string> mounts_;
};

// SIGKILL before the first write, between writes and during the as-left: every offset that
// changed is on the record, no line is cut, and the next run says what was left unfinished.
TEST_F(Chamber, AKillAtAnyStageLeavesARecordOfEveryChangedOffset)
{
    const struct {
        const char* stage;
        std::function<bool(const std::string&)> reached;
    } stages[] = {
        {"at the first write", [](const std::string& r) { return Count(r, ",writing,") >= 1; }},
        {"between writes", [](const std::string& r) { return Count(r, ",adjusted,") >= 5; }},
        {"during the as-left", [](const std::string& r) { return Count(r, ",adjusted,") >= 16; }},
    };
    for (const auto& s : stages) {
        SCOPED_TRACE(s.stage);
        StartSim();
        std::remove(record_.c_str());
        zt::ChildProcess run;
        ASSERT_TRUE(run.Start(kCli, Calibrate(8, {"--yes"}))) << run.Why();
        ASSERT_TRUE(Until(run, [&] { return s.reached(Text(record_)); })) << run.Err() << Text(record_);
        run.Signal(SIGKILL);
        EXPECT_EQ(run.Finish(kHangMs), zt::ChildProcess::kSignalled);

        const std::string record = Text(record_);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.back(), '\n') << "no cut line";
        const auto entries = zt::ParseCalibrationRecord(record);
        EXPECT_EQ(entries.size() + 1, static_cast<std::size_t>(Count(record, "\n"))) << "every line reads back";
        std::vector<std::pair<int, int>> changed;
        for (int station = 1; station <= 8; ++station)
            for (int row = 0; row < 2; ++row) {
                if (Held(station, row) == 0.0)
                    continue;
                changed.emplace_back(station, row);
                bool lined = false;
                for (const auto& e : entries)
                    lined = lined || (e.station == station && e.row == row && e.plannedOffset &&
                                      std::lround(*e.plannedOffset * 100) == std::lround(Held(station, row) * 100));
                EXPECT_TRUE(lined) << "station " << station << " row " << row << " holds " << Held(station, row)
                                   << " with no line:\n"
                                   << record;
            }
        if (Count(record, ",adjusted,") > 0) {
            EXPECT_FALSE(changed.empty()) << "a write was read back";
        }

        // The next run, a check, names each of them before it starts. The killed run could not
        // take the pseudo-terminal out of exclusive mode, and while the simulator holds its other
        // end the kernel keeps it so: only root opens it again (a real adapter is released when
        // its last holder is gone).
        if (::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] " << s.stage << ": the next run, which only root can start on this line\n";
            sim_.reset();
            continue;
        }
        const Run next = Cli(Calibrate(8, {"--verify-only"}));
        EXPECT_TRUE(next.exit == 0 || next.exit == 9) << next.err;
        EXPECT_NE(next.err.find("an earlier run left unfinished"), std::string::npos) << next.err;
        for (const auto& [station, row] : changed) {
            const std::string name = row == 0 ? "temperature" : "humidity";
            EXPECT_NE(next.err.find("station " + std::to_string(station) + " " + name + ": run "), std::string::npos)
                << station << " " << name << "\n"
                << next.err;
        }
        EXPECT_NE(next.out.find("as found after run"), std::string::npos) << next.out;
        sim_.reset();
    }
}

// The record is refused before the port is opened: nothing reaches a sensor, and the file
// stays as it was.
TEST_F(Chamber, ARecordThatCannotBeKeptIsRefusedBeforeAnyWrite)
{
    StartSim({}, 2);
    const std::string header = std::string(zt::kCalibrationRecordHeader) + "\n";
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // the record's path
        const char* why;
    } cases[] = {
        {"a missing folder", [&] { return dir_ + "/nowhere/cal.csv"; }, "does not exist"},
        {"a read-only record",
         [&] {
             const std::string d = dir_ + "/ro";
             if (root) {
                 EXPECT_TRUE(Mount(d, "size=64k")) << std::strerror(errno);
                 std::ofstream(d + "/cal.csv") << header;
                 EXPECT_EQ(mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                     << std::strerror(errno);
             } else {
                 mkdir(d.c_str(), 0755);
                 std::ofstream(d + "/cal.csv") << header;
                 chmod((d + "/cal.csv").c_str(), 0444);
             }
             return d + "/cal.csv";
         },
         root ? "Read-only file system" : "Permission denied"},
        {"a full disk",
         [&] {
             const std::string d = dir_ + "/full";
             if (!root)
                 return std::string();
             EXPECT_TRUE(Mount(d, "size=16k")) << std::strerror(errno);
             std::ofstream(d + "/cal.csv") << header;
             std::ofstream fill(d + "/filler", std::ios::binary);
             const std::string block(512, 'x');
             while (fill.write(block.data(), block.size()) && fill.flush()) {
             }
             return d + "/cal.csv";
         },
         "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.prepare();
        if (path.empty()) {
            // An ordinary user can mount nothing, and a chroot (the fresh-machine check) makes
            // no namespace to mount in; the suite run as root covers the row.
            std::cout << "[ SKIPPED  ] " << c.name << ": needs a small tmpfs, which only root can mount\n";
            continue;
        }
        const std::string before = Text(path);
        const std::uint64_t requests = sim_->Counters().requests;
        std::vector<std::string> args = Calibrate(2, {"--yes"});
        args.back() = path;  // --record's value comes last
        const Run r = Cli(args);
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write the record " + path), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(sim_->Counters().requests, requests) << "nothing was sent";
        EXPECT_EQ(Text(path), before) << "no cut line, no header";
    }
    EXPECT_EQ(sim_->StationOffsets(1), (std::array<std::uint16_t, 3>{0, 0, 0}));
}

// One run holds the record: a second is refused, naming it, and the file gets one header.
TEST_F(Chamber, TwoRunsOnOneNewRecordShareOneHeaderAndTheSecondWaitsItsTurn)
{
    StartSim({}, 2);
    zt::ChildProcess first;
    // A window no reading fills before the stop: the first run waits for stability meanwhile.
    ASSERT_TRUE(first.Start(kCli, Calibrate(2, {"--yes"}, "30", "60"))) << first.Why();
    ASSERT_TRUE(Until(first, [&] {
        return HoldsALock(first.Pid()) && first.Err().find("as found: ") != std::string::npos;
    })) << first.Err();
    const Run second = Cli(Calibrate(2, {"--yes"}));
    EXPECT_EQ(second.exit, 1);
    EXPECT_NE(second.err.find("in use by another run: process " + std::to_string(first.Pid()) + " (zt55w31-cli)"),
              std::string::npos)
        << second.err;
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Finish(kHangMs), 9);
    const Run third = Cli(Calibrate(2, {"--yes"}));
    EXPECT_EQ(third.exit, 0) << third.err << third.out;
    const std::string record = Text(record_);
    EXPECT_EQ(Count(record, std::string(zt::kCalibrationRecordHeader)), 1u) << record;
    EXPECT_EQ(record.rfind(std::string(zt::kCalibrationRecordHeader), 0), 0u);
    EXPECT_EQ(Count(record, "stopped by the operator while waiting for stable readings"), 4u) << record;
    EXPECT_EQ(Count(record, ",pass,"), 4u) << record;

    // Two begun at the same moment on a new record: whichever takes it first writes the header.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::remove(record_.c_str());
        zt::ChildProcess a, b;
        ASSERT_TRUE(a.Start(kCli, Calibrate(2, {"--yes", "--verify-only"})));
        ASSERT_TRUE(b.Start(kCli, Calibrate(2, {"--yes", "--verify-only"})));
        const int ea = a.Finish(kHangMs), eb = b.Finish(kHangMs);
        EXPECT_TRUE((ea == 0 || ea == 1) && (eb == 0 || eb == 1) && (ea == 0 || eb == 0)) << a.Err() << b.Err();
        EXPECT_EQ(Count(Text(record_), std::string(zt::kCalibrationRecordHeader)), 1u) << Text(record_);
    }
}

// SIGINT, SIGTERM and SIGHUP end a run alike: it stops, records, prints and exits 9.
TEST_F(Chamber, EachStopSignalEndsARunAlike)
{
    StartSim({}, 2);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::remove(record_.c_str());
        zt::ChildProcess run;
        ASSERT_TRUE(run.Start(kCli, Calibrate(2, {"--yes"}, "30", "60"))) << run.Why();
        ASSERT_TRUE(Until(run, [&] { return run.Err().find("as found: ") != std::string::npos; })) << run.Err();
        run.Signal(sig);
        EXPECT_EQ(run.Finish(kHangMs), 9) << run.Err();
        EXPECT_EQ(Count(run.Out(), "not adjusted: stopped by the operator while waiting for stable readings"), 4u)
            << run.Out();
        EXPECT_EQ(Count(Text(record_), ",not adjusted,stopped by the operator"), 4u) << Text(record_);
        EXPECT_NE(run.Err().find("stopped; what was done is in the results above and in the record"), std::string::npos)
            << run.Err();
    }
}

// Ctrl-C typed at the question, through a real terminal: the run ends as a "no".
TEST_F(Chamber, CtrlCAtTheQuestionEndsTheRunAndWritesNothing)
{
    StartSim({}, 2);
    const std::vector<std::string> args = Calibrate(2);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kCli.c_str(), argv.data());
        _exit(127);
    }
    std::string screen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
    auto readFor = [&](const std::string& what) {
        while (screen.find(what) == std::string::npos && Clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[1024];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    return false;
                screen.append(buf, static_cast<std::size_t>(n));
            }
        }
        return screen.find(what) != std::string::npos;
    };
    ASSERT_TRUE(readFor("write these offsets? [y/N] ")) << screen;
    ASSERT_EQ(write(master, "\x03", 1), 1);  // the terminal turns it into SIGINT
    readFor("the operator declined the write");
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
        readFor("\x04");  // drains the screen until the child has gone
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 9) << screen;
    EXPECT_NE(screen.find("not adjusted: the operator declined the write"), std::string::npos) << screen;
    EXPECT_EQ(Count(Text(record_), ",writing,"), 0u);
    EXPECT_EQ(sim_->StationOffsets(1), (std::array<std::uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(sim_->StationOffsets(2), (std::array<std::uint16_t, 3>{0, 0, 0}));
}

// Sensors that keep at most 1.00, ignore writes, or echo late and fall silent, through the
// simulator's switches: the record's new_offset is what each holds, or empty when unknown.
TEST_F(Chamber, TheRecordAndTheSensorsAgreeAfterFaultyWrites)
{
    StartSim({{2, zt::WriteFault::KeepWithin1}, {3, zt::WriteFault::Ignore}, {4, zt::WriteFault::LateThenSilent}}, 4);
    // Station 2 needs a correction of -1.20 °C, beyond what it keeps.
    const Run r = Cli(Calibrate(4, {"--yes", "--json"}, "0.2", "20", "21.9"));
    EXPECT_EQ(r.exit, 9) << r.err;
    const auto entries = zt::ParseCalibrationRecord(Text(record_));
    std::map<std::pair<int, int>, zt::CalRecordEntry> last;
    for (const auto& e : entries)
        last[{e.station, e.row}] = e;
    ASSERT_EQ(last.size(), 8u);
    for (const auto& [key, e] : last) {
        const auto [station, row] = key;
        SCOPED_TRACE("station " + std::to_string(station) + " row " + std::to_string(row) + ": " + e.why);
        EXPECT_TRUE(e.result == "pass" || e.result == "fail" || e.result == "not adjusted") << e.result;
        // Station 2 keeps its humidity correction (-0.50): within what it keeps.
        if (station == 1 || (station == 2 && row == 1)) {
            EXPECT_EQ(e.result, "pass");
        } else {
            EXPECT_NE(e.result, "pass");
        }
        if (!e.newOffset) {
            EXPECT_EQ(station, 4);
            EXPECT_EQ(e.write, "no_echo");
            EXPECT_NE(e.why.find("unknown"), std::string::npos);
            EXPECT_DOUBLE_EQ(Held(4, row), *e.plannedOffset) << "the late write was kept";
            continue;
        }
        EXPECT_DOUBLE_EQ(*e.newOffset, Held(station, row)) << "the record and the sensor agree";
    }
    const auto at = [&](int station, int row) { return last[std::make_pair(station, row)]; };
    EXPECT_EQ(at(2, 0).write, "readback_mismatch");
    EXPECT_EQ(at(2, 0).restore, "restored");
    EXPECT_EQ(at(3, 0).write, "readback_mismatch");
    EXPECT_EQ(at(4, 1).write, "not_sent");
    EXPECT_EQ(Held(2, 0), 0.0) << "the old offset put back";

    // The next run says that station 4's temperature was left unknown.
    const Run next = Cli(Calibrate(4, {"--verify-only"}, "0.2", "20", "21.9"));
    EXPECT_NE(next.err.find("station 4 temperature: run "), std::string::npos) << next.err;
}

// offsets restore writes back what the station held before the last calibration in the record.
TEST_F(Chamber, RestorePutsBackWhatTheLastCalibrationChanged)
{
    StartSim({}, 2);
    const Run cal = Cli(Calibrate(2, {"--yes"}));
    ASSERT_EQ(cal.exit, 0) << cal.err << cal.out;
    ASSERT_NE(Held(1, 0), 0.0);
    const double station2 = Held(2, 0);
    const Run restore =
        Cli({"--port", sim_->DevicePath(), "--station", "1", "offsets", "restore", "--record", record_});
    EXPECT_EQ(restore.exit, 0) << restore.err;
    EXPECT_EQ(Count(restore.out, ": put back to 0.00, read back"), 2u) << restore.out;
    EXPECT_EQ(sim_->StationOffsets(1), (std::array<std::uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(Held(2, 0), station2) << "another station is left alone";
    const std::string record = Text(record_);
    EXPECT_EQ(Count(record, ",restore of run "), 4u) << "each put-back recorded before and after: " << record;
    const Run none = Cli({"--port", sim_->DevicePath(), "--station", "1", "offsets", "restore", "--record", record_,
                          "--before", "2000-01-01T00:00"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("the record holds no calibration that wrote to station 1"), std::string::npos) << none.err;
}

}  // namespace
