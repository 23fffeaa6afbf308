/*
 * Checks that ParseRs485 reads a mode word with optional delays before and after sending, and that
 * a refusal quotes the text it refused.
 */
#include <gtest/gtest.h>

#include "rs485.h"

namespace zt {
namespace {

TEST(Rs485Text, ModesAndDelays)
{
    // Delays come as a pair or not at all, each from 0 to 1000 ms; off takes none, and the mode
    // words are case-sensitive.
    const struct {
        const char* text;
        bool ok;
        Rs485::Rts rts;
        int before, after;
    } cases[] = {
        {"off", true, Rs485::Rts::None, 0, 0},
        {"on-send", true, Rs485::Rts::OnSend, 0, 0},
        {"after-send", true, Rs485::Rts::AfterSend, 0, 0},
        {"on-send,2,1", true, Rs485::Rts::OnSend, 2, 1},
        {"after-send,0,1000", true, Rs485::Rts::AfterSend, 0, 1000},
        {"on-send,1001,0", false, {}, 0, 0},
        {"on-send,1", false, {}, 0, 0},
        {"on-send,,", false, {}, 0, 0},
        {"on-send,-1,0", false, {}, 0, 0},
        {"off,1,1", false, {}, 0, 0},
        {"On-Send", false, {}, 0, 0},
        {"", false, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Rs485 r;
        std::string why;
        EXPECT_EQ(ParseRs485(c.text, &r, &why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.text), std::string::npos) << why;
            // After a refusal only the reason is checked, not what r holds.
            continue;
        }
        EXPECT_EQ(r.rts, c.rts);
        EXPECT_EQ(r.delayBeforeMs, c.before);
        EXPECT_EQ(r.delayAfterMs, c.after);
    }
}

}  // namespace
}  // namespace zt
