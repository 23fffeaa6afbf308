#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zt {

// A message that a peer can make repeat at line speed (a frame with the wrong
// transaction id, bytes while nothing is awaited) is said the first few times of
// each interval; the rest are only counted, and the count is said once the interval
// is over, so a hostile or babbling peer costs a few lines per interval at most.
class RepeatLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultBurst = 5;
    static constexpr std::chrono::seconds kDefaultInterval{10};

    explicit RepeatLimit(int burst = kDefaultBurst, Clock::duration interval = kDefaultInterval)
        : burst_(burst), interval_(interval)
    {
    }

    // What to do with one more message at `now`.
    struct Verdict {
        bool say = false;        // say this message
        std::uint64_t held = 0;  // messages held back before it, to be told first (0: none)
    };
    Verdict Note(Clock::time_point now);
    // The messages held back and not yet told, once the interval that held them has
    // passed (or at once with `force`, at the end of a run); their count, then 0.
    std::uint64_t TakeHeld(Clock::time_point now, bool force = false);
    // The messages held back and not yet told.
    std::uint64_t Held() const { return held_; }

    // "N more like it in the last S s" for a count from Note or TakeHeld.
    std::string HeldText(std::uint64_t held) const;

private:
    int burst_;
    Clock::duration interval_;
    bool started_ = false;
    Clock::time_point windowStart_{};
    int said_ = 0;
    std::uint64_t held_ = 0;
};

}  // namespace zt
