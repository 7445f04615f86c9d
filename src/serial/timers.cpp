#include "serial/timers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "machine/core/clock.h"
#include "machine/core/idle.h"

namespace {

constexpr int32_t ms_per_tick_ceil = 55;   // a tick is about 54.9 ms

// Sleeps up to max_ms without waking for input (the delays poll nothing);
// a stepped clock moves through the idle call instead.
void delay_pass(int max_ms) {
    if (clock_source().real_time()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(max_ms, 0, 5)));
    } else {
        machine_idle(max_ms);
    }
}

}  // namespace

void timers_init() { (void)tick_clock_now(); }

int32_t tick_clock_now() { return static_cast<int32_t>(bios_ticks()); }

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

bool timer_expired(const TickTimer& timer) {
    int32_t now = tick_clock_now();
    if (now > timer.end_tick) return true;
    return now < timer.start_tick && now + TICKS_PER_DAY > timer.end_tick;
}

int32_t timer_elapsed_ticks(const TickTimer& timer) {
    int32_t now = tick_clock_now();
    if (now >= timer.start_tick) return now - timer.start_tick;
    return TICKS_PER_DAY - timer.start_tick + now;
}

int32_t timer_elapsed_seconds(const TickTimer& timer) { return ticks_to_seconds(timer_elapsed_ticks(timer)); }

void delay_ticks(int32_t ticks) {
    if (ticks <= 0) return;
    TickTimer t;
    timer_set_ticks(t, ticks);
    while (!timer_expired(t)) delay_pass(ms_per_tick_ceil);
}

void delay_ms(uint16_t ms) {
    if (ms == 0) return;
    const int64_t end = monotonic_ms() + ms;
    for (int64_t now = monotonic_ms(); now < end; now = monotonic_ms())
        delay_pass(static_cast<int>(end - now));
}

void timer_wait_pass(int max_ms) { machine_idle(max_ms); }
