// The spool file in process: each line checked on its own, the file replaced as a whole.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fleet_spool.h"

namespace {

// Turns spool lines into MqttMessage values and back, and checks what survives damage or a failed
// write. ParseSpoolLine judges a single JSON line, ParseSpool applies that to a whole text and
// counts the refused lines, and WriteSpool and ReadSpool do the round trip through a real path.
// The file tests get a temporary folder from the SpoolFile fixture, and they watch the
// neighbouring name ending in ".new", which WriteSpool uses before the spool itself is replaced.
TEST(FleetSpool, EachLineIsAMessageOrDamaged)
{
    // The defaults match what the parser must assume for absent keys: not retained, and a reading.
    // Refused rows leave them unused.
    struct Case {
        const char* line;
        bool ok;
        bool retain = false;
        bool reading = true;
    };
    const Case cases[] = {
        {R"({"topic":"a/1","payload":"{}","retain":true,"reading":false})", true, true, false},
        {R"({"topic":"a/1","payload":"x"})", true, false, true},
        {R"({"payload":"x","topic":"a/1","retain":false})", true, false, true},
        // A hand edit or another writer: the wrong type is damage, never a crash.
        {R"({"topic":"a/1","payload":"x","retain":1})", false},
        {R"({"topic":"a/1","payload":"x","reading":"yes"})", false},
        {R"({"topic":"a/1","payload":"x","retain":null})", false},
        {R"({"topic":"a/1","payload":5})", false},
        {R"({"topic":["a"],"payload":"x"})", false},
        {R"({"payload":"x"})", false},
        {R"({"topic":"a/1"})", false},
        {R"({"topic":"a/1","pay)", false},
        {R"([{"topic":"a/1","payload":"x"}])", false},
        {"null", false},
        {"", false},
        {"\xff\xfe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        zt::MqttMessage m;
        // The message is looked at only for accepted rows, all of which carry the topic "a/1".
        ASSERT_EQ(zt::ParseSpoolLine(c.line, &m), c.ok);
        if (c.ok) {
            EXPECT_EQ(m.topic, "a/1");
            EXPECT_EQ(m.retain, c.retain);
            EXPECT_EQ(m.reading, c.reading);
        }
    }
}

TEST(FleetSpool, ADamagedLineIsSkippedAndCountedTheRestKept)
{
    // Lines one and four are good. The second has a number for a flag, the third is no JSON and
    // the fifth lacks its end, which makes two messages and three damaged lines.
    const zt::SpoolContent s = zt::ParseSpool(
        "{\"topic\":\"a/1\",\"payload\":\"one\"}\n"
        "{\"topic\":\"a/1\",\"payload\":\"two\",\"retain\":1}\n"
        "garbage\n"
        "{\"topic\":\"a/2\",\"payload\":\"three\"}\n"
        "{\"topic\":\"a/2\",\"payload\":\"four");  // cut by a crash
    ASSERT_EQ(s.messages.size(), 2u);
    EXPECT_EQ(s.messages[0].payload, "one");
    EXPECT_EQ(s.messages[1].payload, "three");
    EXPECT_EQ(s.damaged, 3u);
}

// Read as a stream, a spool keeps what the buffer would: the newest `keep` readings and the newest
// message of each retained topic; the older ones are counted, whatever the pieces it came in.
TEST(FleetSpool, OnlyWhatTheBufferHoldsIsKeptTheRestCounted)
{
    std::string text;
    for (int i = 1; i <= 6; ++i) {
        text += "{\"topic\":\"z/a/1\",\"payload\":\"r" + std::to_string(i) + "\"}\n";
        text += "{\"topic\":\"z/a/1/availability\",\"payload\":\"" + std::string(i % 2 ? "online" : "offline") +
                "\",\"retain\":true,\"reading\":false}\n";
    }
    text += "{\"topic\":\"z/a/2\",\"payload\":\"" + std::string(100 * 1024, 'x') + "\"}\n";  // no message is this long
    text += "{\"topic\":\"z/a/1\",\"payload\":\"r7\"}\n";
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), text.size()}) {
        SCOPED_TRACE(piece);
        zt::SpoolReader reader(3);
        for (std::size_t at = 0; at < text.size(); at += piece)
            reader.Feed(std::string_view(text).substr(at, piece));
        const zt::SpoolContent s = reader.Finish();
        std::vector<std::string> payloads;
        for (const zt::MqttMessage& m : s.messages)
            payloads.push_back(m.payload);
        EXPECT_EQ(payloads, (std::vector<std::string>{"r5", "r6", "offline", "r7"}));
        EXPECT_EQ(s.dropped, 4u);     // r1..r4
        EXPECT_EQ(s.superseded, 5u);  // the availability, but its latest
        EXPECT_EQ(s.damaged, 1u);     // the line longer than any message
    }
}

class SpoolFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // made.
        char dir[] = "/tmp/zt-spool-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_;
};

TEST_F(SpoolFile, WrittenWholeAndReadBackAsItWas)
{
    const std::string path = dir_ + "/spool.jsonl";
    const std::vector<zt::MqttMessage> messages = {
        {"zt55w31/a/1", R"({"station":1,"line":"ä"})", false, true},
        {"zt55w31/a/1/availability", "online", true, false},
        {"zt55w31/a/2", std::string("line\nbreak\0zero", 15), false, true},
    };
    std::string error;
    ASSERT_TRUE(zt::WriteSpool(path, messages, &error)) << error;
    zt::SpoolContent s;
    ASSERT_TRUE(zt::ReadSpool(path, SIZE_MAX, &s, &error)) << error;
    EXPECT_EQ(s.damaged, 0u);
    ASSERT_EQ(s.messages.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(s.messages[i].topic, messages[i].topic);
        EXPECT_EQ(s.messages[i].payload, messages[i].payload);
        EXPECT_EQ(s.messages[i].retain, messages[i].retain);
        EXPECT_EQ(s.messages[i].reading, messages[i].reading);
    }
    struct stat st {};
    EXPECT_NE(::stat((path + ".new").c_str(), &st), 0) << "the temporary file was left behind";
}

// A write that cannot be finished leaves the old spool as it was.
TEST_F(SpoolFile, AFailedWriteKeepsTheOldContent)
{
    const std::string path = dir_ + "/spool.jsonl";
    std::string error;
    ASSERT_TRUE(zt::WriteSpool(path, {{"t/1", "old", false, true}}, &error)) << error;
    // The temporary name taken by a folder: it cannot be made.
    ASSERT_EQ(::mkdir((path + ".new").c_str(), 0700), 0);
    EXPECT_FALSE(zt::WriteSpool(path, {{"t/1", "new", false, true}}, &error));
    EXPECT_NE(error.find("spool.jsonl.new"), std::string::npos) << error;
    zt::SpoolContent s;
    ASSERT_TRUE(zt::ReadSpool(path, SIZE_MAX, &s, &error)) << error;
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0].payload, "old");
}

// A spool far larger than the buffer is read through in the buffer's memory; a stop while it is
// read ends the reading. (The figures for a spool of 200 MB: scripts/poller_figures.sh.)
TEST_F(SpoolFile, ALargeSpoolIsReadThroughAndAStopEndsTheRead)
{
    const std::string path = dir_ + "/spool.jsonl";
    {
        std::ofstream out(path);
        for (int i = 0; i < 50000; ++i)
            out << zt::SpoolLine({"z/a/1", "reading " + std::to_string(i), false, true}) << '\n';
    }
    zt::SpoolContent s;
    std::string why;
    ASSERT_TRUE(zt::ReadSpool(path, 100, &s, &why)) << why;
    ASSERT_EQ(s.messages.size(), 100u);
    EXPECT_EQ(s.messages.front().payload, "reading 49900");
    EXPECT_EQ(s.messages.back().payload, "reading 49999");
    EXPECT_EQ(s.dropped, 49900u);

    int asked = 0;
    ASSERT_TRUE(zt::ReadSpool(path, 100, &s, &why, [&] { return ++asked == 2; })) << why;
    EXPECT_EQ(asked, 2);
    EXPECT_LT(s.messages.size() + s.dropped, 50000u) << "the read went on past the stop";

    // Absent is no spool; a folder is no spool file.
    ASSERT_TRUE(zt::ReadSpool(dir_ + "/none", 100, &s, &why)) << why;
    EXPECT_FALSE(s.found);
    EXPECT_FALSE(zt::ReadSpool(dir_, 100, &s, &why));
    EXPECT_EQ(why, "it is a directory, not a regular file");
}

}  // namespace
