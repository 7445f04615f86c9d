/*
 * Measures time-outs and delays against the BIOS tick count, which starts again at midnight. A
 * TickTimer holds only its start and end; the functions compare them with the clock on demand.
 * timer_expired also announces the timer's end to the idle code, so a polling loop must call it
 * before it sleeps through timer_wait_pass or machine_idle.
 */
#include "serial/timers.h"

#include <algorithm>
#include <cstdint>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/video/crt.h"

void timers_init() { (void)tick_clock_now(); }

int32_t tick_clock_now() { return static_cast<int32_t>(bios_ticks()); }

// The 9 is about half a second of ticks, so the result rounds to the nearest second: 9 ticks give
// 0, 10 give 1.
int32_t ticks_to_seconds(int32_t ticks) {
    return static_cast<int32_t>((static_cast<int64_t>(ticks) + 9) * TICKS_RATE_DEN / TICKS_RATE_NUM);
}

int32_t seconds_to_ticks(int32_t seconds) {
    // Saturates where seconds * 1675 would leave the 32-bit range.
    int64_t ticks = static_cast<int64_t>(seconds) * TICKS_RATE_NUM / TICKS_RATE_DEN;
    return static_cast<int32_t>(std::clamp<int64_t>(ticks, INT32_MIN, INT32_MAX));
}

void timer_set_ticks(TickTimer& timer, int32_t ticks) {
    if (ticks > TICKS_PER_DAY) ticks = TICKS_PER_DAY;
    timer.start_tick = tick_clock_now();
    timer.end_tick = timer.start_tick + ticks;
}

void timer_set_seconds(TickTimer& timer, int32_t seconds) { timer_set_ticks(timer, seconds_to_ticks(seconds)); }

// A start of 1573000 and 100 ticks give the end 1573100. After midnight, tick 60 counts as 1573100
// and is not past it; tick 61 is.
bool timer_expired(const TickTimer& timer) {
    int32_t now = tick_clock_now();
    if (now > timer.end_tick) return true;
    const bool past_midnight = now < timer.start_tick;
    if (past_midnight && now + TICKS_PER_DAY > timer.end_tick) return true;
    // Not yet: the machine's idle calls wake the wait when it ends.
    const int32_t on_timer = past_midnight ? now + TICKS_PER_DAY : now;
    // The extra 1 matches the strict comparison above: with end 100 and now 97 the wake comes
    // after 4 ticks, at 101.
    idle_deadline(monotonic_ms_after_ticks(static_cast<uint32_t>(timer.end_tick - on_timer + 1)));
    return false;
}

int32_t timer_elapsed_ticks(const TickTimer& timer) {
    int32_t now = tick_clock_now();
    if (now >= timer.start_tick) return now - timer.start_tick;
    // Adds the ticks left before midnight to those since: start 1573000 and now 60 give 100.
    return TICKS_PER_DAY - timer.start_tick + now;
}

int32_t timer_elapsed_seconds(const TickTimer& timer) { return ticks_to_seconds(timer_elapsed_ticks(timer)); }

void delay_ticks(int32_t ticks) {
    if (ticks <= 0) return;
    TickTimer t;
    timer_set_ticks(t, ticks);
    while (!timer_expired(t)) machine_idle();   // the timer names its end
}

void delay_ms(uint16_t ms) { crt::delay(ms); }

void timer_wait_pass(int max_ms) { machine_idle(max_ms); }
