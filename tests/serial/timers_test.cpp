/*
 * Pins tick conversion, timer expiry and the delay calls to the BIOS counter, which runs from 0 to
 * 1573039 and wraps at midnight. The expiry tests place the counter, set a TickTimer, move the
 * counter and ask again; a timer whose end equals the present tick is still running. The delay
 * tests rely on a simulated clock that moves at idle calls, so a wait ends without real time
 * passing.
 */
#include "serial/timers.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "serial_fixture.h"

namespace {

class TimersTest : public SerialTest {
protected:
    // Moves the clock on by whole ticks from where it stands.
    void advance_ticks(int32_t n) { set_tick_clock((tick_clock_now() + n) % TICKS_PER_DAY); }
};

TEST_F(TimersTest, ConversionTables) {
    struct Case {
        int32_t in, out;
    };
    // The values fit (ticks + 9) * 92 / 1675, cut to whole seconds: 27 gives 3312 / 1675 = 1 and
    // 28 gives 3404 / 1675 = 2.
    for (Case c : {Case{0, 0}, {9, 0}, {10, 1}, {27, 1}, {28, 2}, {1092, 60}, {1573040, 86400}})
        EXPECT_EQ(ticks_to_seconds(c.in), c.out) << "ticks " << c.in;
    // The values fit seconds * 1675 / 92 cut down, so 86400 s gives 1573043, three ticks more than
    // the counter's day.
    for (Case c : {Case{1, 18}, {10, 182}, {60, 1092}, {300, 5461}, {3600, 65543}, {86400, 1573043}, {0, 0}})
        EXPECT_EQ(seconds_to_ticks(c.in), c.out) << "seconds " << c.in;
    // Truncation toward zero for negative values.
    EXPECT_EQ(ticks_to_seconds(-9), 0);
    // The 9 is added before the division: -19 * 92 / 1675 is just past -1.
    EXPECT_EQ(ticks_to_seconds(-28), -1);
    EXPECT_EQ(seconds_to_ticks(-1), -18);
    // Past 1282079 s the product leaves 32 bits: the result saturates and a
    // timer of that length is still a (clamped) long one, not expired at once.
    EXPECT_EQ(seconds_to_ticks(1282079), 23342199);
    EXPECT_EQ(seconds_to_ticks(2000000000), INT32_MAX);
    TickTimer t;
    timer_set_seconds(t, 2000000000);
    EXPECT_EQ(t.end_tick, t.start_tick + TICKS_PER_DAY);
    EXPECT_FALSE(timer_expired(t));
}

TEST_F(TimersTest, ClockReadsTheBiosCounter) {
    set_tick_clock(12345);
    EXPECT_EQ(tick_clock_now(), 12345);
    set_tick_clock(1573039);
    EXPECT_EQ(tick_clock_now(), 1573039);
}

TEST_F(TimersTest, ZeroTickTimerExpiresAfterTheNextTick) {
    set_tick_clock(5000);
    TickTimer t;
    timer_set_ticks(t, 0);
    EXPECT_EQ(t.start_tick, 5000);
    EXPECT_EQ(t.end_tick, 5000);
    EXPECT_FALSE(timer_expired(t));
    set_tick_clock(5001);
    EXPECT_TRUE(timer_expired(t));
}

// The end lies one tick behind the start, so the strict comparison holds without the clock moving.
TEST_F(TimersTest, NegativeTimerIsExpiredAtOnce) {
    set_tick_clock(5000);
    TickTimer t;
    timer_set_ticks(t, -1);
    EXPECT_EQ(t.end_tick, 4999);
    EXPECT_TRUE(timer_expired(t));
}

// One day, 1573040 ticks, is the limit. 86400 s converts to 1573043 and is cut to it, while
// 1573039 is below it and stays.
TEST_F(TimersTest, LengthsAboveOneDayAreClamped) {
    set_tick_clock(100);
    TickTimer t;
    timer_set_ticks(t, 2000000);
    EXPECT_EQ(t.end_tick, t.start_tick + 1573040);
    timer_set_seconds(t, 86400);
    EXPECT_EQ(t.end_tick, t.start_tick + 1573040);
    timer_set_ticks(t, 1573039);
    EXPECT_EQ(t.end_tick, t.start_tick + 1573039);
}

TEST_F(TimersTest, TimerExpiresStrictlyAfterItsEnd) {
    set_tick_clock(1000);
    TickTimer t;
    timer_set_seconds(t, 1);   // 18 ticks
    EXPECT_EQ(t.end_tick, 1018);
    set_tick_clock(1018);
    EXPECT_FALSE(timer_expired(t));
    set_tick_clock(1019);
    EXPECT_TRUE(timer_expired(t));
}

// The end is kept past the day's last tick, not wrapped. After midnight a reading counts as one
// day more: 26 stands for 1573066, equal to the end and not expired, and 27 is the first tick past
// it.
TEST_F(TimersTest, TimerAcrossMidnight) {
    set_tick_clock(1573030);
    TickTimer t;
    timer_set_ticks(t, 36);
    EXPECT_EQ(t.end_tick, 1573066);
    set_tick_clock(1573039);
    EXPECT_FALSE(timer_expired(t));
    for (int32_t now : {0, 1, 13, 26}) {
        set_tick_clock(now);
        EXPECT_FALSE(timer_expired(t)) << "at " << now;
    }
    for (int32_t now : {27, 28, 500}) {
        set_tick_clock(now);
        EXPECT_TRUE(timer_expired(t)) << "at " << now;
    }
}

TEST_F(TimersTest, ElapsedTicksAndSeconds) {
    set_tick_clock(1573000);
    TickTimer t;
    timer_set_ticks(t, 1000);
    // 40 ticks are left to midnight and 100 follow, which makes 140.
    set_tick_clock(100);
    EXPECT_EQ(timer_elapsed_ticks(t), 140);
    EXPECT_EQ(timer_elapsed_seconds(t), 8);   // (140 + 9) * 92 / 1675

    set_tick_clock(2000);
    timer_set_ticks(t, 10);
    // Elapsed time counts from the start and goes on past the end of the 10-tick timer.
    set_tick_clock(2000 + 1092);
    EXPECT_EQ(timer_elapsed_ticks(t), 1092);
    EXPECT_EQ(timer_elapsed_seconds(t), 60);
}

TEST_F(TimersTest, DelayTicksWaitsPastTheEnd) {
    set_tick_clock(3000);
    delay_ticks(8);
    // Expired means strictly past start + 8; 10 ms steps reach every tick.
    EXPECT_EQ(tick_clock_now(), 3009);
}

TEST_F(TimersTest, DelayTicksAcrossMidnight) {
    set_tick_clock(1573035);
    delay_ticks(10);
    EXPECT_EQ(tick_clock_now(), 6);   // 6 + 1573040 > 1573045
}

TEST_F(TimersTest, NoWaitForZeroOrNegative) {
    int64_t before = monotonic_ms();
    delay_ticks(0);
    delay_ticks(-5);
    delay_ms(0);
    EXPECT_EQ(monotonic_ms(), before);
}

TEST_F(TimersTest, DelayMsWaitsAtLeastTheTime) {
    // In 3 ms steps the first reading at or past 10 is 12; the bound of 13 leaves no room for a
    // further step.
    clock().set_idle_step_ms(3);
    int64_t before = monotonic_ms();
    delay_ms(10);
    int64_t waited = monotonic_ms() - before;
    EXPECT_GE(waited, 10);
    EXPECT_LT(waited, 13);
}

// With a clock that moves, at an idle call with nothing to do, to the time
// the call would sleep until: the waits sleep to their ends, not in steps.
TEST_F(TimersTest, DelaysAndTimedWaitsSleepToTheirEnds) {
    clock().set_idle_to_deadline(true);
    int calls = 0;
    const int hook = add_idle_hook([&] { ++calls; });
    struct Case {
        uint16_t ms;
    } delays[] = {{1}, {30}, {250}, {2500}};
    for (Case c : delays) {
        calls = 0;
        const int64_t before = monotonic_ms();
        delay_ms(c.ms);
        EXPECT_EQ(monotonic_ms() - before, c.ms) << "delay_ms(" << c.ms << ")";
        // The budget is two calls plus two for each whole IDLE_CHECK_MS in the wait, so waking at
        // small steps would overrun it.
        EXPECT_LE(calls, 2 + c.ms / IDLE_CHECK_MS * 2) << "delay_ms(" << c.ms << ")";
    }
    // A tick timer wakes its wait once the clock has moved past its end.
    for (int32_t ticks : {1, 18, 36}) {
        calls = 0;
        set_tick_clock(1000);
        const int64_t before = monotonic_ms();
        delay_ticks(ticks);
        EXPECT_EQ(tick_clock_now(), 1000 + ticks + 1) << ticks << " ticks";
        // A tick lasts 92000 / 1675, about 54.93 ms, so 55 ms a tick bounds the wait, with one
        // tick more because expiry is strict. For 18 ticks that is 1045 ms.
        EXPECT_LE(monotonic_ms() - before, (ticks + 1) * 55) << ticks << " ticks";
        EXPECT_LE(calls, 4 + ticks / 18 * 2) << ticks << " ticks";
    }
    // The hook refers to the local calls, so it must be gone before the test returns.
    remove_idle_hook(hook);
}

TEST_F(TimersTest, InitReadsTheClock) {
    // Any value but 0 would do: it shows that timers_init() leaves the counter where it stands.
    set_tick_clock(777);
    timers_init();
    EXPECT_EQ(tick_clock_now(), 777);
}

}  // namespace
