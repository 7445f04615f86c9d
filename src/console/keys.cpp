#include "console/keys.h"

#include "call/door_state.h"
#include "call/waits.h"
#include "console/supervision.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/process.h"
#include "machine/keyboard/keyboard.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"

namespace {

SysopKeyHook sysop_key_hook = nullptr;

// Polls of key_available that a caller's Esc waits at most for what follows
// when the clock does not move (a clock that only steps when told to).
constexpr int ESC_WINDOW_MAX_POLLS = 1999;

bool remote_input_ready() { return !local_mode && door_port != nullptr && input_ready(door_port); }

// After a caller's Esc: true when another key arrives within the window.
bool esc_sequence_follows() {
    const int64_t start = monotonic_ms();
    idle_deadline(start + ESC_SEQUENCE_WINDOW_MS);   // the time slices sleep no longer
    for (int polls = 0; polls < ESC_WINDOW_MAX_POLLS; ++polls) {
        if (key_available()) return true;
        if (monotonic_ms() - start >= ESC_SEQUENCE_WINDOW_MS) return false;
        give_up_time_slice();
    }
    return key_available();
}

uint8_t cursor_key(uint8_t k) {
    switch (k) {
        case 'A': case 'a': return KEY_UP;
        case 'B': case 'b': return KEY_DOWN;
        case 'C': case 'c': return KEY_RIGHT;
        case 'D': case 'd': return KEY_LEFT;
        case 'H': case 'h': return KEY_HOME;
        case 'K': case 'k': return KEY_END;
        default: return k;
    }
}

}  // namespace

void set_sysop_key_hook(SysopKeyHook hook) { sysop_key_hook = hook; }

uint8_t map_scan_code(uint8_t scan) {
    if (scan == 15 || (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50) ||
        (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
        (scan >= 79 && scan <= 127))
        return static_cast<uint8_t>(scan + 128);
    if (scan >= 128 && scan <= 140) return static_cast<uint8_t>(scan + 6);
    return scan;
}

uint8_t read_local_key() {
    const uint16_t word = keyboard::read_key();
    const uint8_t character = word & 0xFF;
    if (character != 0) return character;
    return map_scan_code(static_cast<uint8_t>(word >> 8));
}

bool key_available() { return keyboard::key_waiting() || remote_input_ready(); }

uint8_t read_remote_byte() {
    while (!input_ready(door_port)) give_up_time_slice();
    uint8_t b = 0;
    receive_byte(door_port, b);
    if (port_status != 0) flush_input(door_port);
    return b;
}

uint8_t wait_key() {
    for (;;) {
        uint8_t key = 0;
        key_from_remote = true;
        TickTimer inactivity;
        start_inactivity_period(inactivity);
        bool handled = false;
        while (!handled) {
            check_line_alive();
            if (keyboard::key_waiting()) {
                key = read_local_key();
                key_from_remote = false;
                if (sysop_key_hook != nullptr && sysop_key_hook(key)) {
                    handled = true;
                    continue;
                }
            } else if (remote_input_ready()) {
                key = read_remote_byte();
            }
            // A pass that found a key does not sleep: the key goes back at once.
            if (key == 0) give_up_time_slice();
            supervise_wait(inactivity);
            if (key != 0) return key;
        }
    }
}

uint8_t get_key() {
    const uint8_t k = wait_key();
    if (!key_from_remote || k != KEY_ESC) return k;
    if (!esc_sequence_follows()) return KEY_ESC;
    const uint8_t k2 = wait_key();
    if (k2 != '[') return k2;
    return cursor_key(wait_key());
}

void discard_input() {
    while (keyboard::key_waiting()) keyboard::read_key();
    if (local_mode || door_port == nullptr) return;
    flush_input(door_port);
    flush_output(door_port);
}
