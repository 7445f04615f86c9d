/*
 * Pins down the random text the sysop can send to the caller: 8 to 22 characters, each from 33 to
 * 254. Replacing the generator through set_garbage_random makes the result exact, while the
 * default one is sampled many times.
 */
#include "sysop/garbage.h"

#include <gtest/gtest.h>

#include <string>

#include "sysop/sysop_fixture.h"

namespace {

class Garbage : public SysopTest {};

uint32_t lowest(uint32_t) { return 0; }
uint32_t highest(uint32_t bound) { return bound - 1; }
uint32_t past_the_bound(uint32_t bound) { return bound * 7 + 3; }   // a generator that misbehaves

// Results past the bound are reduced by it: bound * 7 + 3 leaves 3, hence 8 + 3 characters of code
// 33 + 3.
TEST_F(Garbage, CountAndCharactersStayWithinTheirBounds) {
    struct Case {
        GarbageRandom random;
        std::string text;
    } cases[] = {
        {lowest, std::string(8, '!')},
        {highest, std::string(22, '\xfe')},
        {past_the_bound, std::string(8 + 3, static_cast<char>(33 + 3))},
    };
    for (const Case& c : cases) {
        set_garbage_random(c.random);
        EXPECT_EQ(garbage_text().str(), c.text);
    }
}

TEST_F(Garbage, TheDoorsGeneratorGivesEveryCountAndStaysInRange) {
    bool counts[23] = {};
    for (int i = 0; i < 2000; ++i) {
        const PString t = garbage_text();
        // These two stop the test before a bad size could index past counts, whose last index is
        // 22.
        ASSERT_GE(t.size(), 8u);
        ASSERT_LE(t.size(), 22u);
        counts[t.size()] = true;
        for (std::size_t j = 0; j < t.size(); ++j) {
            ASSERT_GE(t[j], 33);
            ASSERT_LE(t[j], 254);
        }
    }
    for (int n = 8; n <= 22; ++n) EXPECT_TRUE(counts[n]) << n;
}

TEST_F(Garbage, AltGSendsItToTheCaller) {
    CallerLine& caller_line = go_remote();
    set_garbage_random(highest);
    press(keys::alt('g') + "x");
    EXPECT_EQ(wait_key(), 'x');
    EXPECT_EQ(caller_line.sent, std::string(22, '\xfe'));
}

}  // namespace
