/*
 * Both functions repeat hand_over until everything is given, carrier is gone or HANG_UP_DRAIN_MS
 * has run out; they differ in the clock they measure by and in how they wait between tries.
 */
#include "machine/com/hang_up.h"

#include <algorithm>
#include <chrono>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"

void send_before_hang_up(Line& line, const std::function<bool()>& hand_over) {
    constexpr int64_t STEP_MS = 20;
    const int64_t end = monotonic_ms() + HANG_UP_DRAIN_MS;
    for (;;) {
        const bool all_given = hand_over();
        const int64_t left = end - monotonic_ms();
        // Tested after hand_over, so one try is made even when carrier is already down.
        if (left <= 0 || !line.dcd()) return;
        if (all_given) {
            line.drain(static_cast<int>(left));
            return;
        }
        machine_idle(static_cast<int>(std::min(left, STEP_MS)));
    }
}

void send_before_letting_go(Line& line, const std::function<bool()>& hand_over) {
    constexpr int STEP_MS = 20;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_UP_DRAIN_MS);
    while (!hand_over() && line.dcd() && std::chrono::steady_clock::now() < end) line.drain(STEP_MS);
}
