/*
 * Checks the minutes a caller has left and the end of a call. Both read globals that a test sets
 * first, and halt_code_of hands back the exit code, so a test can still inspect the line
 * afterwards.
 */
#include "call/waits.h"

#include <gtest/gtest.h>

#include "call/call_fixture.h"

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
    // A start at 23:50 with limit 30 leaves 30 - 10 = 20 at 00:00. With a start at 22:50 no day is
    // added, so 90 - (10 - 1370) gives 1450.
    for (const Case& c : cases) {
        call_start = c.start;
        time_limit_minutes = c.limit;
        clock().set(c.now);
        EXPECT_EQ(minutes_left(), c.left) << int(c.now.hour) << ":" << int(c.now.minute);
    }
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
    EXPECT_TRUE(caller_line.dtr_log.empty());
}

}  // namespace
