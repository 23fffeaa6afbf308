// When the cyclic query counts as one that cannot proceed, and what the light's tooltip says why.
#include <gtest/gtest.h>

#include <vector>

#include "cycle_watch.h"

using namespace zt;

namespace {

// Replays scripted exchanges into a CycleWatch and checks whether it ends up stalled and what its
// tooltip says. Each Case lists its Steps in order; the test feeds them to a fresh watch, through
// Start for a new cycle and Note for an exchange, and judges only the state after the last one.
struct Step {
    bool start = false;  // a new cycle instead of an exchange
    // False for a read made outside the cycle: its failure is still passed to Note but must not
    // add to the count.
    bool cycling = true;
    const char* problem = "";
    // First the frames dropped, then the bytes that formed no frame: {7, 0} is told as 7 frames,
    // {0, 4096} as 4096 bytes.
    PortDrops drops;
};

Step Fail(const char* problem, PortDrops drops = {}) { return Step{false, true, problem, drops}; }
Step Single(const char* problem) { return Step{false, false, problem, {}}; }
const Step kGood{false, true, "", {}};
// Only the start flag matters here, since the replay loop then calls Start and reads no other
// field.
const Step kStart{true, true, "", {}};
const char* kTimeout = "no reply within 1000 ms";

struct Case {
    // Becomes the test's name suffix, so it must be unique and made of letters and digits, as
    // gtest requires.
    const char* name;
    std::vector<Step> steps;
    const char* tip;  // a part of the tooltip; nullptr: not stalled
};

class CycleWatchTest : public ::testing::TestWithParam<Case> {};

TEST_P(CycleWatchTest, StallsAfterFailuresInARowAndSaysWhy)
{
    CycleWatch watch;
    for (const Step& s : GetParam().steps) {
        if (s.start)
            watch.Start();
        else
            watch.Note(s.cycling, QString::fromUtf8(s.problem), s.drops);
    }
    // Without a stall the tooltip must be empty too, so no old reason lingers after a good reply
    // or a new cycle.
    if (!GetParam().tip) {
        EXPECT_FALSE(watch.Stalled());
        EXPECT_TRUE(watch.Tip().isEmpty()) << watch.Tip().toStdString();
        return;
    }
    EXPECT_TRUE(watch.Stalled());
    EXPECT_TRUE(watch.Tip().contains(QString::fromUtf8(GetParam().tip))) << watch.Tip().toStdString();
}

// The limit is three failures in a row: two, a good reply and two more give no stall, while a
// fourth failure raises the count to 4. The reason comes from the latest failure, so the drops are
// set on the last step only.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CycleWatchTest,
    ::testing::Values(
        Case{"TwoTimeoutsAreNotYetAStall", {Fail(kTimeout), Fail(kTimeout)}, nullptr},
        Case{"ThreeTimeoutsInARow",
             {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout)},
             "循环查询无法进行：连续 3 次没有收到有效回复\n原因：设备在规定时间内没有回复"},
        Case{"TheCountGoesOn", {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout), Fail("CRC error")}, "连续 4 次"},
        Case{"AUsableReplyBetweenStartsTheCountAgain",
             {Fail(kTimeout), Fail(kTimeout), kGood, Fail(kTimeout), Fail(kTimeout)},
             nullptr},
        Case{"AUsableReplyEndsTheStall", {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout), kGood}, nullptr},
        Case{"SingleReadsOutsideTheCycleDoNotCount",
             {Single(kTimeout), Single(kTimeout), Single(kTimeout), Fail(kTimeout)},
             nullptr},
        Case{"ANewCycleStartsFromNothing",
             {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout), kStart, Fail(kTimeout)},
             nullptr},
        Case{"FramesThePortDroppedTellMoreThanTheTimeout",
             {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout, PortDrops{7, 0})},
             "原因：对方发来 7 个帧，都不是本次请求的回复（事务号不符）"},
        Case{"BytesThatAreNoFrame",
             {Fail(kTimeout), Fail(kTimeout), Fail(kTimeout, PortDrops{0, 4096})},
             "原因：对方发来 4096 字节无法识别的数据（不是 Modbus TCP 帧）"},
        Case{"StrayBytes",
             {Fail(kTimeout), Fail(kTimeout), Fail("no reply from station 1, only 4096 stray bytes")},
             "原因：收到的数据不是该设备的回复"},
        Case{"AnExceptionReply",
             {Fail(kTimeout), Fail(kTimeout), Fail("exception 02: illegal data address")},
             "原因：设备拒绝了请求（异常回复）"},
        Case{"WordsNotKnownHere", {Fail(kTimeout), Fail(kTimeout), Fail("something new")}, "原因：回复无效"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
