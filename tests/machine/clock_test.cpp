/*
 * Checks the conversion from time of day to timer ticks, the calendar of the stepped clock, and
 * how a running machine derives its date, tick count and midnight flag from a clock source. With
 * the stepped clock, time stands still until a test advances it or an idle call applies the
 * configured step, so exact values can be expected. The machine takes the time of day from its
 * source as an anchor and then follows the source's monotonic count.
 */
#include "machine/core/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/memory.h"
#include "support/machine_fixture.h"

namespace {

class ClockTest : public MachineTest {};

struct TickCase {
    uint8_t h, m, s, hs;
    uint32_t ticks;
};

// The count is seconds times 1675 / 92, rounded down, about 18.2 ticks a second. Five minutes give
// 300 * 1675 / 92 = 5461.96, hence 5461. At 23:59:59.99 the formula would give 1573043, but the
// result is held at 1573039, the last count of the day.
TEST(TicksForTime, CountsAt1675Per92Seconds) {
    const TickCase cases[] = {
        {0, 0, 0, 0, 0},
        {0, 0, 0, 5, 0},          // 50 ms is not a whole tick yet
        {0, 0, 0, 6, 1},          // 60 ms is
        {0, 0, 1, 0, 18},
        {0, 0, 10, 0, 182},
        {0, 1, 0, 0, 1092},
        {0, 5, 0, 0, 5461},
        {1, 0, 0, 0, 65543},
        {12, 0, 0, 0, 786521},
        {23, 59, 59, 0, 1573025},
        {23, 59, 59, 75, 1573038},
        {23, 59, 59, 80, 1573039},   // the counter wraps at 1573040, a little before midnight
        {23, 59, 59, 99, 1573039},
        {23, 59, 58, 0, 1573007},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ticks_for_time(c.h, c.m, c.s, c.hs), c.ticks)
            << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << "." << int(c.hs);
}

struct CalendarCase {
    DateTime start;
    int64_t advance_ms;
    DateTime expect;
};

// The weekday in each start value is left at 0 even where that is wrong, so the expected weekday
// has to come from the date. Milliseconds below a hundredth are cut off when read: 1234 ms shows
// as 1.23 seconds.
TEST(SteppedClockCalendar, CarriesIntoDaysMonthsAndYears) {
    const CalendarCase cases[] = {
        {{2026, 3, 14, 0, 10, 0, 0, 0}, 14 * 3600 * 1000LL, {2026, 3, 15, 0, 0, 0, 0, 0}},   // Saturday -> Sunday
        {{2024, 2, 28, 0, 23, 59, 59, 50}, 500, {2024, 2, 29, 4, 0, 0, 0, 0}},              // leap day, a Thursday
        {{2023, 2, 28, 0, 23, 59, 59, 0}, 1000, {2023, 3, 1, 3, 0, 0, 0, 0}},
        {{2025, 12, 31, 0, 23, 59, 59, 99}, 10, {2026, 1, 1, 4, 0, 0, 0, 0}},
        {{1980, 1, 1, 0, 0, 0, 0, 0}, 1234, {1980, 1, 1, 2, 0, 0, 1, 23}},                  // a Tuesday
        {{2000, 2, 29, 0, 12, 0, 0, 0}, 0, {2000, 2, 29, 2, 12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SteppedClock clock(c.start);
        clock.advance_ms(c.advance_ms);
        DateTime t = clock.local_now();
        EXPECT_EQ(t.year, c.expect.year);
        EXPECT_EQ(t.month, c.expect.month);
        EXPECT_EQ(t.day, c.expect.day);
        EXPECT_EQ(t.day_of_week, c.expect.day_of_week) << t.year << "-" << int(t.month) << "-" << int(t.day);
        EXPECT_EQ(t.hour, c.expect.hour);
        EXPECT_EQ(t.minute, c.expect.minute);
        EXPECT_EQ(t.second, c.expect.second);
        EXPECT_EQ(t.hundredths, c.expect.hundredths);
    }
}

TEST(SteppedClockCalendar, AdvanceMovesTheMonotonicClockTooAndNeverBack) {
    SteppedClock clock(DateTime{2026, 3, 14, 6, 10, 0, 0, 0});
    int64_t m0 = clock.monotonic_ms();
    clock.advance_ms(250);
    EXPECT_EQ(clock.monotonic_ms(), m0 + 250);
    // A negative advance has no effect, which keeps the monotonic count from running backwards.
    clock.advance_ms(-1000);
    EXPECT_EQ(clock.monotonic_ms(), m0 + 250);
    // Setting the time of day is a jump of the local clock only.
    clock.set(DateTime{2026, 3, 14, 6, 8, 0, 0, 0});
    EXPECT_EQ(clock.monotonic_ms(), m0 + 250);
    EXPECT_EQ(clock.local_now().hour, 8);
}

TEST_F(ClockTest, FixtureStartsOnSaturdayMorning) {
    DateTime t = get_date_time();
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.day_of_week, 6);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 0);
}

TEST_F(ClockTest, IdleCallsStepTheClockByTheIdleStep) {
    int64_t m0 = monotonic_ms();
    machine_idle(5);
    EXPECT_EQ(monotonic_ms(), m0);   // no step set: time stands still
    clock().set_idle_step_ms(100);
    // The argument does not decide how far the stepped clock moves: 30 calls at a step of 100 ms
    // make 3000 ms, whatever was asked for.
    for (int i = 0; i < 30; ++i) machine_idle(5);
    EXPECT_EQ(monotonic_ms(), m0 + 3000);
    EXPECT_EQ(get_date_time().second, 3);
    EXPECT_EQ(bios_ticks(), ticks_for_time(10, 0, 3, 0));
}

TEST_F(ClockTest, TickCountWrapsAtMidnightAndSetsTheMidnightFlag) {
    clock().set(DateTime{2026, 3, 14, 6, 23, 59, 59, 90});
    EXPECT_EQ(bios_ticks(), 1573039u);
    EXPECT_EQ(peek(0x40, BDA_MIDNIGHT), 0);
    clock().advance_ms(200);   // 00:00:00.10
    // A tenth of a second after midnight is 1.82 ticks, so the new day's count reads 1. The
    // midnight flag is set by the crossing and stays until it is read through the interrupt.
    EXPECT_EQ(bios_ticks(), 1u);
    EXPECT_EQ(peek(0x40, BDA_MIDNIGHT), 1);
    // INT 1Ah AH=00h gives the count and the flag, and clears the flag.
    Regs r;
    intr(0x1A, r);
    // The count is 32 bits wide, with its high word in cx and its low word in dx.
    EXPECT_EQ((uint32_t(r.cx) << 16) | r.dx, 1u);
    EXPECT_EQ(r.al(), 1);
    intr(0x1A, r);
    EXPECT_EQ(r.al(), 0);
}

TEST_F(ClockTest, ClockReadsAreMachineEntries) {
    int pumps = 0;
    // The pump runs once for every entry into the machine, so the four reads below must give
    // exactly four, with no extra run for clock reads made inside them.
    add_pump([&] { ++pumps; });
    get_date_time();
    bios_ticks();
    monotonic_ms();
    peekl(0x40, BDA_TICKS);
    EXPECT_EQ(pumps, 4);
}

TEST_F(ClockTest, HostClockGivesLocalTimeAndAMonotonicCount) {
    // A null source selects the host's clock.
    set_clock_source(nullptr);
    EXPECT_TRUE(clock_source().real_time());
    time_t before = time(nullptr);
    DateTime t = get_date_time();
    time_t after = time(nullptr);
    tm lt{};
    // The reading lies between two host readings taken around it.
    bool matched = false;
    // The second may change between the host readings, so each second from the first to the last
    // is tried. The tm structure counts years from 1900 and months from 0, hence the corrections.
    for (time_t s = before; s <= after && !matched; ++s) {
        localtime_r(&s, &lt);
        matched = t.year == lt.tm_year + 1900 && t.month == lt.tm_mon + 1 && t.day == lt.tm_mday &&
                  t.hour == lt.tm_hour && t.minute == lt.tm_min && t.second == lt.tm_sec &&
                  t.day_of_week == lt.tm_wday;
    }
    EXPECT_TRUE(matched);
    EXPECT_LT(t.hundredths, 100);
    int64_t a = monotonic_ms();
    int64_t b = monotonic_ms();
    // Two reads may fall within the same millisecond, so equal values are allowed.
    EXPECT_GE(b, a);
    uint32_t ticks = bios_ticks();
    EXPECT_LT(ticks, ticks_per_day);
}

// A clock source whose time of day is set under the running machine (an
// adjustment of the host clock, a daylight-saving change) without telling it.
class AdjustedClock : public ClockSource {
public:
    DateTime local_now() override { return local; }
    int64_t monotonic_ms() override { return mono; }
    bool real_time() const override { return false; }
    // The two values are independent, so a test can move the time of day without moving the
    // monotonic count, and the other way round. That count starts above zero, so only its
    // differences can serve as elapsed time.
    DateTime local{2026, 3, 14, 6, 10, 0, 0, 0};
    int64_t mono = 5000;
};

TEST_F(ClockTest, TheTimeOfDayRunsOnFromItsAnchorWhateverTheSourceSaysLater) {
    AdjustedClock source;
    set_clock_source(&source);
    EXPECT_EQ(bios_ticks(), ticks_for_time(10, 0, 0, 0));
    // The advances add up: 30, 60 and 61 seconds after 10:00:00, giving 10:00:30, 10:01:00 and
    // 10:01:01, while the source's own time of day jumps about.
    const struct {
        int64_t advance_ms;
        DateTime host_says;
        uint8_t minute, second;
    } cases[] = {
        {30000, {2026, 3, 14, 6, 11, 0, 30, 0}, 0, 30},   // an hour forward
        {30000, {2026, 3, 14, 6, 10, 0, 0, 0}, 1, 0},     // back again
        {1000, {2026, 3, 13, 5, 23, 59, 59, 0}, 1, 1},    // to the day before
    };
    for (const auto& c : cases) {
        source.mono += c.advance_ms;
        source.local = c.host_says;
        const DateTime t = get_date_time();
        EXPECT_EQ(t.day, 14);
        EXPECT_EQ(t.hour, 10);
        EXPECT_EQ(t.minute, c.minute);
        EXPECT_EQ(t.second, c.second);
        EXPECT_EQ(bios_ticks(), ticks_for_time(10, c.minute, c.second, 0));
        // A jump of the source to the day before must not look like the end of a day.
        EXPECT_EQ(peek(0x40, BDA_MIDNIGHT), 0) << "no midnight was crossed";
    }
    // The source is a local object, so the machine is pointed back at the fixture's clock before
    // it goes out of scope.
    set_clock_source(&clock());
}

TEST_F(ClockTest, TheTimeForATickCountIsTheFirstMomentItIsReached) {
    // These cover a whole second, a moment within a tick, and two times so near midnight that 100
    // ticks, about 5.5 seconds, run past the wrap. At 23:59:59.90 the count is already held at its
    // last value, so the next tick comes only at midnight, 100 ms later.
    const DateTime starts[] = {
        {2026, 3, 14, 6, 10, 0, 0, 0}, {2026, 3, 14, 6, 10, 0, 0, 5}, {2026, 3, 14, 6, 23, 59, 59, 90},
        {2026, 3, 14, 6, 23, 59, 58, 0},
    };
    for (const DateTime& start : starts) {
        for (uint32_t n : {1u, 2u, 18u, 100u}) {
            clock().set(start);
            const uint32_t t0 = bios_ticks();
            const int64_t at = monotonic_ms_after_ticks(n);
            // Adding a day before subtracting keeps the unsigned difference right across midnight:
            // from 1573039 to 1 gives (1 + 1573040 - 1573039), which is 2 ticks.
            auto moved = [&] { return (bios_ticks() + ticks_per_day - t0) % ticks_per_day; };
            // The predicted time is an absolute monotonic value, so the current one is subtracted
            // to stop exactly 1 ms short of it. The count must not be reached there, and must be 1
            // ms later.
            clock().advance_ms(at - 1 - monotonic_ms());
            EXPECT_LT(moved(), n) << int(start.hour) << ":" << int(start.second) << " + " << n;
            clock().advance_ms(1);
            EXPECT_GE(moved(), n) << int(start.hour) << ":" << int(start.second) << " + " << n;
            EXPECT_LE(moved(), n + 1) << int(start.hour) << ":" << int(start.second) << " + " << n;
        }
    }
}

}  // namespace
