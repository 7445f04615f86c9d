#include "console/keys.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "basics/time_slice.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/kept_input.h"
#include "console/supervision.h"
#include "console/utf8_keys.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/process.h"
#include "machine/keyboard/keyboard.h"
#include "serial/kit_state.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "terminal/caller_charset.h"

namespace {

SysopKeyHook sysop_key_hook = nullptr;

// Polls of key_available that a caller's Esc waits at most for what follows
// when the clock does not move (a clock that only steps when told to).
constexpr int ESC_WINDOW_MAX_POLLS = 1999;

// The longest number a caller's sequence may carry and still be read as one.
constexpr std::size_t SEQUENCE_MAX_DIGITS = 8;
// What one sequence reads at most after Esc "[": a number, ";", a number and
// its last byte.
constexpr std::size_t SEQUENCE_MAX_KEYS = 2 * SEQUENCE_MAX_DIGITS + 2;

// The caller's keys read ahead for a sequence that turned out to be none:
// the next waits return them first, in order.
class PendingKeys {
public:
    bool empty() const { return count_ == 0; }
    uint8_t take() {
        const uint8_t k = keys_[0];
        for (std::size_t i = 1; i < count_; ++i) keys_[i - 1] = keys_[i];
        --count_;
        return k;
    }
    // Puts keys back in front of those still waiting.
    void put_back(const uint8_t* keys, std::size_t n) {
        if (count_ + n > keys_.size()) n = keys_.size() - count_;
        for (std::size_t i = count_; i-- > 0;) keys_[i + n] = keys_[i];
        for (std::size_t i = 0; i < n; ++i) keys_[i] = keys[i];
        count_ += n;
    }
    void clear() { count_ = 0; }

private:
    // A fold reads its keys from these first, so they never hold more than
    // one sequence's read-ahead.
    std::array<uint8_t, SEQUENCE_MAX_KEYS> keys_{};
    std::size_t count_ = 0;
};

// What today's terminals send for a key, as the door's keys: DEL (7Fh) is
// Backspace, and Enter sent as CR LF or CR NUL is one Enter (the LF or NUL
// after a CR is dropped; a LF alone is Enter). Each side folds its own keys;
// the line's bytes stay as they came.
class KeyFold {
public:
    // The key, or 0 for a byte that is no key.
    uint8_t fold(uint8_t k) {
        const bool after_cr = after_cr_;
        after_cr_ = k == KEY_ENTER;
        if (after_cr && (k == '\n' || k == 0)) return 0;
        if (k == 0x7F) return KEY_BACKSPACE;
        if (k == '\n') return KEY_ENTER;
        return k;
    }
    // Whether fold(k) would give no key now: a NUL, the LF after a CR.
    bool drops(uint8_t k) const { return k == 0 || (after_cr_ && k == '\n'); }
    bool after_cr() const { return after_cr_; }
    void reset() { after_cr_ = false; }

private:
    bool after_cr_ = false;
};

PendingKeys pending_keys;
Utf8KeyDecoder utf8_keys;
KeyFold caller_fold, local_fold;

// Forgets what key input read ahead or began: keys of a sequence that was
// none, kept bytes, a UTF-8 character begun, a CR whose LF may follow.
void forget_keys_begun() {
    pending_keys.clear();
    clear_kept_input();
    utf8_keys.reset();
    caller_fold.reset();
    local_fold.reset();
}

const KitReset key_input_reset{forget_keys_begun};

bool remote_input_ready() {
    return !local_mode && door_port != nullptr && (kept_input_waiting() || port_driver().input_ready(door_port));
}

// The key a byte from the caller makes (0: none yet, or none at all).
uint8_t caller_key(uint8_t byte) {
    if (caller_charset == CallerCharset::CP437) return byte;
    uint8_t key = 0;
    return utf8_keys.take(byte, key) ? key : 0;
}

// The key code of a local key's BIOS word.
uint8_t local_key_of(uint16_t word) {
    const uint8_t character = word & 0xFF;
    if (character != 0) return character;
    return map_scan_code(static_cast<uint8_t>(word >> 8));
}

// The caller's next byte, left where it is (kept bytes first).
bool next_remote_byte(uint8_t& b) {
    if (kept_input_waiting()) {
        b = next_kept_input();
        return true;
    }
    port_driver().peek_input(door_port, b, 1);
    return port_status == 0;
}

// Takes what waits and gives no key (on either side the LF after a CR, from
// the caller a NUL too) as the waits would, so that it never counts as a
// key waiting.
void drop_what_gives_no_key() {
    uint16_t word = 0;
    while (local_fold.after_cr() && keyboard::next_key(word) && local_fold.drops(local_key_of(word)))
        local_fold.fold(read_local_key());
    uint8_t b = 0;
    while (remote_input_ready() && next_remote_byte(b) && caller_fold.drops(b))
        caller_fold.fold(caller_key(read_remote_byte()));
}

// After a caller's Esc: true when another key arrives within the window.
bool esc_sequence_follows() {
    const int64_t start = monotonic_ms();
    const int window = esc_sequence_window_ms();
    idle_deadline(start + window);   // the time slices sleep no longer
    for (int polls = 0; polls < ESC_WINDOW_MAX_POLLS; ++polls) {
        if (key_available()) return true;
        if (monotonic_ms() - start >= window) return false;
        give_up_time_slice();
    }
    return key_available();
}

// Bits of a character on the line (start, eight data bits, stop).
constexpr int64_t CHARACTER_BITS = 10;
constexpr int64_t WINDOW_CHARACTERS = 4;

}  // namespace

int esc_sequence_window_ms() {
    const int32_t rate = door_port != nullptr ? door_port->baud : 0;
    if (rate <= 0) return ESC_WINDOW_MIN_MS;
    const int64_t ms = (WINDOW_CHARACTERS * CHARACTER_BITS * 1000 + rate - 1) / rate;
    return static_cast<int>(std::max<int64_t>(ms, ESC_WINDOW_MIN_MS));
}

namespace {

// The next key of a sequence, when one comes within the window.
bool sequence_key(uint8_t& k) {
    if (!esc_sequence_follows()) return false;
    k = wait_key();
    return true;
}

bool is_digit(uint8_t k) { return k >= '0' && k <= '9'; }

uint8_t cursor_key(uint8_t k) {
    switch (k) {
        case 'A': case 'a': return KEY_UP;
        case 'B': case 'b': return KEY_DOWN;
        case 'C': case 'c': return KEY_RIGHT;
        case 'D': case 'd': return KEY_LEFT;
        case 'H': case 'h': return KEY_HOME;
        case 'K': case 'k': return KEY_END;
        case 'F': return KEY_END;
        default: return k;
    }
}

// Esc "O" and a letter: the keypad's cursor keys of a VT terminal.
uint8_t keypad_key(uint8_t k) {
    switch (k) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'F': return KEY_END;
        default: return 0;
    }
}

// Esc "[" number "~": the editing keys of a VT terminal (0 for any other number).
uint8_t numbered_key(uint32_t number) {
    switch (number) {
        case 1: case 7: return KEY_HOME;
        case 4: case 8: return KEY_END;
        case 2: return KEY_INSERT;
        case 3: return KEY_DELETE;
        case 5: return KEY_PGUP;
        case 6: return KEY_PGDN;
        default: return 0;
    }
}

// What follows Esc "O": a keypad key, or "O" itself with the next key left
// for the next wait.
uint8_t fold_keypad() {
    uint8_t k = 0;
    if (!sequence_key(k)) return 'O';
    if (const uint8_t key = keypad_key(k)) return key;
    pending_keys.put_back(&k, 1);
    return 'O';
}

// Esc "[" and a digit: a VT key (a number and "~") and a cursor report (a
// number, ";", a number and "R": a terminal's answer to where its cursor is)
// are consumed whole; anything else gives the digit, as Esc "[" and any other
// character do, and the keys read after it come next. Returns the key, or 0
// for a sequence consumed without one.
uint8_t fold_numbered(uint8_t first) {
    std::array<uint8_t, SEQUENCE_MAX_KEYS> seq{};
    std::size_t n = 0;
    seq[n++] = first;
    uint32_t number = first - '0';
    std::size_t digits = 1;        // of the number being read
    bool second = false;           // after the ";"
    for (;;) {
        uint8_t k = 0;
        if (!sequence_key(k)) break;
        seq[n++] = k;
        if (is_digit(k)) {
            if (++digits > SEQUENCE_MAX_DIGITS) break;
            if (!second) number = number * 10 + (k - '0');
        } else if (k == '~' && !second) {
            return numbered_key(number);
        } else if (k == ';' && !second) {
            second = true;
            digits = 0;
        } else if (k == 'R' && second && digits > 0) {
            return 0;
        } else {
            break;
        }
    }
    pending_keys.put_back(seq.data() + 1, n - 1);
    return first;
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

uint8_t read_local_key() { return local_key_of(keyboard::read_key()); }

bool key_available() {
    drop_what_gives_no_key();
    return keyboard::key_waiting() || !pending_keys.empty() || remote_input_ready();
}

uint8_t read_port_byte() {
    while (!port_driver().input_ready(door_port)) give_up_time_slice();
    uint8_t b = 0;
    port_driver().receive_byte(door_port, b);
    if (port_status != 0) flush_input(door_port);
    return b;
}

uint8_t read_remote_byte() { return kept_input_waiting() ? take_kept_input() : read_port_byte(); }

uint8_t wait_key() {
    if (!pending_keys.empty()) {
        key_from_remote = true;
        return pending_keys.take();
    }
    for (;;) {
        uint8_t key = 0;
        key_from_remote = true;
        TickTimer inactivity;
        start_inactivity_period(inactivity);
        bool handled = false;
        while (!handled) {
            check_line_alive();
            bool took_byte = false;
            if (keyboard::key_waiting()) {
                key = local_fold.fold(read_local_key());
                if (key == 0) continue;
                key_from_remote = false;
                if (sysop_key_hook != nullptr && sysop_key_hook(key)) {
                    handled = true;
                    continue;
                }
            } else if (remote_input_ready()) {
                key = caller_fold.fold(caller_key(read_remote_byte()));
                took_byte = true;
            }
            // A pass that found a key, or a byte of one, does not sleep: the
            // key goes back at once, the rest of it is read at once.
            if (key == 0 && !took_byte) give_up_time_slice();
            supervise_wait(inactivity);
            if (key != 0) return key;
        }
    }
}

uint8_t get_key() {
    for (;;) {
        const uint8_t k = wait_key();
        if (!key_from_remote || k != KEY_ESC) return k;
        if (!esc_sequence_follows()) return KEY_ESC;
        const uint8_t k2 = wait_key();
        if (k2 == 'O') return fold_keypad();
        if (k2 != '[') return k2;
        const uint8_t k3 = wait_key();
        if (!is_digit(k3)) return cursor_key(k3);
        if (const uint8_t key = fold_numbered(k3)) return key;
        // A sequence without a key: the wait starts again.
    }
}

void discard_input() {
    while (keyboard::key_waiting()) keyboard::read_key();
    forget_keys_begun();
    if (local_mode || door_port == nullptr) return;
    flush_input(door_port);
    flush_output(door_port);
}
