#include <gtest/gtest.h>

#include "repeat_limit.h"

using namespace zt;
using std::chrono::milliseconds;

namespace {
const RepeatLimit::Clock::time_point t0{};
}

TEST(RepeatLimit, FloodIsSaidInABurstThenCountedOncePerInterval)
{
    RepeatLimit limit(3, std::chrono::seconds(10));
    int said = 0;
    std::uint64_t told = 0;
    // 1,000 messages a second for 25 s, with the holder asked every 100 ms as a timer would.
    for (int ms = 0; ms < 25000; ++ms) {
        const auto now = t0 + milliseconds(ms);
        const RepeatLimit::Verdict v = limit.Note(now);
        said += v.say;
        told += v.held;
        if (ms % 100 == 0)
            told += limit.TakeHeld(now);
    }
    told += limit.TakeHeld(t0 + milliseconds(25000), true);
    EXPECT_EQ(said, 9);              // a burst in each of the three intervals begun
    EXPECT_EQ(said + told, 25000u);  // nothing lost from the count
}

TEST(RepeatLimit, QuietIntervalOpensAFreshBurstAndTellsWhatWasHeld)
{
    RepeatLimit limit(2, std::chrono::seconds(10));
    for (int i = 0; i < 5; ++i)
        limit.Note(t0 + milliseconds(i));
    EXPECT_EQ(limit.TakeHeld(t0 + milliseconds(5000)), 0u) << "told before its interval ended";
    const RepeatLimit::Verdict later = limit.Note(t0 + std::chrono::seconds(11));
    EXPECT_TRUE(later.say);
    EXPECT_EQ(later.held, 3u);
    EXPECT_TRUE(limit.Note(t0 + std::chrono::seconds(12)).say);
    EXPECT_FALSE(limit.Note(t0 + std::chrono::seconds(13)).say);
    EXPECT_EQ(limit.HeldText(7), "7 more like it in the last 10 s");
}
