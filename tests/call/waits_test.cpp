/*
 * Checks the minutes left in a call, the release of the time slice and the hang-up at the end. The
 * cases set the machine clock, hook interrupt vectors or connect a caller's line, and then look at
 * what the call did to them.
 */
#include "call/waits.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "call/call_fixture.h"
#include "machine/core/cpu.h"

namespace {

class Waits : public RemoteCallTest {};

TEST_F(Waits, MinutesLeft) {
    struct Case {
        CallStart start;
        int16_t limit;
        DateTime now;
        int16_t left;
    } cases[] = {
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 10, 0, 59, 99}, 60},   // seconds do not count
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 10, 1, 0, 0}, 59},
        {{10, 30, 0, 0}, 60, {2026, 3, 14, 6, 11, 29, 0, 0}, 1},
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 11, 5, 0, 0}, -5},
        {{23, 50, 0, 0}, 30, {2026, 3, 14, 6, 23, 59, 0, 0}, 21},
        {{23, 50, 0, 0}, 30, {2026, 3, 15, 0, 0, 0, 0, 0}, 20},     // past midnight
        {{23, 50, 0, 0}, 30, {2026, 3, 15, 0, 0, 25, 0, 0}, -5},
        {{22, 50, 0, 0}, 90, {2026, 3, 15, 0, 0, 10, 0, 0}, 1450},  // only an hour-23 start is counted on
    };
    // A start at 23:50 is minute 1430. Midnight then counts as 1440, so 10 of the 30 minutes are
    // used and 20 remain. A start at 22:50 is minute 1370; at 00:10 the sum is 90 - (10 - 1370) =
    // 1450.
    for (const Case& c : cases) {
        call_start = c.start;
        time_limit_minutes = c.limit;
        clock().set(c.now);
        EXPECT_EQ(minutes_left(), c.left) << int(c.now.hour) << ":" << int(c.now.minute);
    }
}

TEST_F(Waits, GiveUpTimeSliceReleasesToBothMultitaskers) {
    std::vector<std::pair<int, uint16_t>> calls;
    const FarPtr old15 = get_vector(0x15), old2f = get_vector(0x2F);
    const FarPtr h15 = register_handler([&](Regs& r) { calls.emplace_back(0x15, r.ax); });
    const FarPtr h2f = register_handler([&](Regs& r) { calls.emplace_back(0x2F, r.ax); });
    set_vector(0x15, h15);
    set_vector(0x2F, h2f);
    give_up_time_slice();
    // The old vectors go back before the handlers are unregistered, so no vector ever points to a
    // handler that is gone.
    set_vector(0x15, old15);
    set_vector(0x2F, old2f);
    unregister_handler(h15);
    unregister_handler(h2f);
    const std::vector<std::pair<int, uint16_t>> expected = {{0x15, 0x1000}, {0x2F, 0x1680}};
    EXPECT_EQ(calls, expected);
}

TEST_F(Waits, GiveUpTimeSliceIdlesTheMachine) {
    const int64_t start = now_ms();
    give_up_time_slice();
    EXPECT_EQ(now_ms() - start, 2 * IDLE_STEP_MS);
}

TEST_F(Waits, HangUpAndExitDropsDtrThenEndsWithZero) {
    CallerLine& caller_line = go_remote();
    EXPECT_EQ(halt_code_of([] { hang_up_and_exit(); }), 0);
    EXPECT_TRUE(caller_line.hung_up());
    EXPECT_TRUE(caller_line.port.modem_control & MCR_DTR);   // raised again
}

TEST_F(Waits, HangUpAndExitInLocalModeOnlyEnds) {
    CallerLine& caller_line = go_remote();
    local_mode = true;
    EXPECT_EQ(halt_code_of([] { hang_up_and_exit(); }), 0);
    // A line is connected, so the empty log shows that local mode leaves DTR alone.
    EXPECT_TRUE(caller_line.dtr_log.empty());
}

}  // namespace
