// The spool file in process: each line checked on its own, the file replaced as a whole.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fleet_spool.h"

namespace {

TEST(FleetSpool, EachLineIsAMessageOrDamaged)
{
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

class SpoolFile : public ::testing::Test {
protected:
    void SetUp() override
    {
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

}  // namespace
