// Tick timers: every time-out of the door counts ticks of the PC clock
// (1675/92 per second) since local midnight, with one midnight rollover rule.
#pragma once

#include <cstdint>

constexpr int32_t TICKS_PER_DAY = 1573040;   // the tick clock runs 0..1573039
constexpr int32_t TICKS_RATE_NUM = 1675;     // ticks per second = 1675 / 92
constexpr int32_t TICKS_RATE_DEN = 92;

struct TickTimer {
    int32_t start_tick = 0;
    int32_t end_tick = 0;   // may pass TICKS_PER_DAY when the timer runs past midnight
};

// Sets up the clock access. Once at start-up. (The delays wait on the
// machine's monotonic clock, so there is no busy loop to calibrate.)
// A timer that is looked at and has not ended tells the machine when it
// will: the idle calls of a wait then wake by its end.
void timers_init();

// Ticks since local midnight, read once as one value.
int32_t tick_clock_now();

int32_t ticks_to_seconds(int32_t ticks);   // (ticks + 9) * 92 / 1675
int32_t seconds_to_ticks(int32_t seconds); // seconds * 1675 / 92

// Lengths above one day are cut to one day; negative lengths pass (expired at once).
void timer_set_ticks(TickTimer& timer, int32_t ticks);
void timer_set_seconds(TickTimer& timer, int32_t seconds);
// True once the clock has moved strictly past end_tick (across one midnight).
bool timer_expired(const TickTimer& timer);
int32_t timer_elapsed_ticks(const TickTimer& timer);
int32_t timer_elapsed_seconds(const TickTimer& timer);

// Waits the given number of ticks (<= 0: not at all), sleeping in the
// machine's idle calls until the end (the lines keep moving their bytes).
void delay_ticks(int32_t ticks);
// Waits at least ms milliseconds on the monotonic clock (0: not at all), as delay_ticks.
void delay_ms(uint16_t ms);

// One pass of a polling wait: gives the rest of the time slice to the host
// (the machine's idle call: sleeps until line or key input or room for
// output arrives, or a timer of the wait ends; a stepped clock advances
// instead) so a waiting door uses no CPU. max_ms >= 0 also ends the sleep
// then (a wait whose timers tell the machine their ends needs no limit).
void timer_wait_pass(int max_ms = -1);
