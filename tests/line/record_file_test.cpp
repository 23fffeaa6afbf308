// The record a calibration holds: taken whole or refused, and every append a whole line or
// nothing, on a real file system (a small tmpfs when run as root, to fill it up).

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "record_file.h"

namespace {

constexpr const char* kHeader = "time,station,result";

std::string Text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zt-record-file-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
        std::system(("rm -rf " + dir_).c_str());
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    bool mounted_ = false;
};

TEST_F(RecordFileTest, ANewRecordGetsOneHeaderAndACutLineIsClosedFirst)
{
    const struct {
        const char* name;
        const char* before;  // nullptr: no file
        std::string after;
    } cases[] = {
        {"new", nullptr, std::string(kHeader) + "\nA\nB\n"},
        {"empty", "", std::string(kHeader) + "\nA\nB\n"},
        {"with lines", "time,station,result\nX\n", std::string(kHeader) + "\nX\nA\nB\n"},
        {"cut by a crash", "time,station,result\nX,1", std::string(kHeader) + "\nX,1\nA\nB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".csv");
        if (c.before)
            std::ofstream(path, std::ios::binary) << c.before;
        zt::RecordFile f;
        std::string why;
        ASSERT_TRUE(f.Open(path, kHeader, "record", 4096, &why)) << why;
        EXPECT_EQ(f.Text(), c.before ? c.before : "");
        EXPECT_EQ(Text(path), c.before ? c.before : "") << "the probe is taken back";
        ASSERT_TRUE(f.Append("A\n", &why)) << why;
        ASSERT_TRUE(f.Append("B\n", &why)) << why;
        EXPECT_EQ(Text(path), c.after);
    }
}

TEST_F(RecordFileTest, WhatCannotBeARecordIsRefusedUntouched)
{
    std::ofstream(Path("other.csv")) << "time,temperature_C\n1,2\n";
    mkdir(Path("folder.csv").c_str(), 0755);
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {Path("nowhere/cal.csv"), "the folder " + Path("nowhere") + " does not exist"},
        {Path("other.csv"), "not a record of this program"},
        {Path("folder.csv"), "Is a directory"},
        {"/dev/null", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string before = Text(c.path);
        zt::RecordFile f;
        std::string why;
        EXPECT_FALSE(f.Open(c.path, kHeader, "record", 4096, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(Text(c.path), before);
    }
}

// A disk that fills up: refused by the probe when the run's lines would not fit, and an append
// that meets the end of the room takes nothing back but itself.
TEST_F(RecordFileTest, AFullDiskLeavesNoCutLine)
{
    // An ordinary user can mount nothing, and a chroot (the fresh-machine check) makes no
    // namespace to mount in; the suite run as root covers it.
    if (geteuid() != 0)
        GTEST_SKIP() << "a small tmpfs to fill needs root to be mounted";
    ASSERT_EQ(mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    mounted_ = true;
    const std::string path = Path("cal.csv");
    std::ofstream(path, std::ios::binary) << kHeader << "\nX\n";
    {
        zt::RecordFile f;
        std::string why;
        EXPECT_FALSE(f.Open(path, kHeader, "record", 64 * 1024, &why)) << "more than the disk holds";
        EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
        EXPECT_EQ(Text(path), std::string(kHeader) + "\nX\n");
        EXPECT_FALSE(zt::RecordFile().Open(Path("new.csv"), kHeader, "record", 64 * 1024, &why));
        EXPECT_NE(access(Path("new.csv").c_str(), F_OK), 0) << "a refused new record leaves no file behind";
    }
    zt::RecordFile f;
    std::string why;
    ASSERT_TRUE(f.Open(path, kHeader, "record", 1024, &why)) << why;
    {
        // Then something else fills the disk, up to a few bytes.
        std::ofstream fill(Path("filler"), std::ios::binary);
        const std::string block(64, 'x');
        while (fill.write(block.data(), block.size()) && fill.flush()) {
        }
    }
    // Longer than the room left in the file's last page: part of it fits, then the disk is full.
    const std::string line(6000, 'L');
    EXPECT_FALSE(f.Append(line + "\n", &why));
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_EQ(Text(path), std::string(kHeader) + "\nX\n") << "no cut line";
    std::remove(Path("filler").c_str());
    ASSERT_TRUE(f.Append("Y\n", &why)) << why;
    EXPECT_EQ(Text(path), std::string(kHeader) + "\nX\nY\n");
}

}  // namespace
