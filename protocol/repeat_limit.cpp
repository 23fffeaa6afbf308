/*
 * Limits how often a repeating message is said: Note admits up to burst_ messages per interval and
 * counts the rest in held_, which is told once, either by the first Note of a later interval or by
 * TakeHeld.
 */
#include "repeat_limit.h"

namespace zt {

RepeatLimit::Verdict RepeatLimit::Note(Clock::time_point now)
{
    Verdict v;
    if (!started_ || now - windowStart_ >= interval_) {
        // A new interval: what the last one held is told before this message.
        v.held = held_;
        held_ = 0;
        said_ = 0;
        started_ = true;
        windowStart_ = now;
    }
    if (said_ < burst_) {
        ++said_;
        v.say = true;
    } else {
        ++held_;
    }
    return v;
}

std::uint64_t RepeatLimit::TakeHeld(Clock::time_point now, bool force)
{
    if (held_ == 0 || (!force && now - windowStart_ < interval_))
        return 0;
    const std::uint64_t held = held_;
    // Zeroed so that the next Note does not tell the same count again.
    held_ = 0;
    return held;
}

std::string RepeatLimit::HeldText(std::uint64_t held) const
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval_).count();
    return std::to_string(held) + " more like it in the last " + std::to_string(seconds) + " s";
}

}  // namespace zt
