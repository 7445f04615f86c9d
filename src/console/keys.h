// Key input: every key the door reads comes through get_key, which waits
// with call supervision. Extended local keys and the caller's ANSI and VT
// key sequences arrive as the same codes above 127; a UTF-8 caller's typing
// arrives as CP437 (caller_charset.h).
#pragma once

#include <cstdint>

// Key codes of the extended keys (128 + scan code, see map_scan_code).
enum : uint8_t {
    KEY_BACKSPACE = 8,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SHIFT_TAB = 143,
    KEY_F1 = 187,
    KEY_F10 = 196,
    KEY_HOME = 199,
    KEY_UP = 200,
    KEY_PGUP = 201,
    KEY_LEFT = 203,
    KEY_RIGHT = 205,
    KEY_END = 207,
    KEY_DOWN = 208,
    KEY_PGDN = 209,
    KEY_INSERT = 210,
    KEY_DELETE = 211,
};

// How long a caller's Esc waits for a following "[" before it counts as a
// lone Esc, in milliseconds of the machine clock: the time four characters
// take at the port's rate, and ESC_WINDOW_MIN_MS at least (the bytes of a
// key leave a terminal together, and a socket brings them together).
constexpr int ESC_WINDOW_MIN_MS = 10;
int esc_sequence_window_ms();

// The sysop's hotkeys: offered every local key a wait reads; true when the
// key was handled (it is then consumed). Installed by the floor that has them.
using SysopKeyHook = bool (*)(uint8_t key);
void set_sysop_key_hook(SysopKeyHook hook);

// The key code of an extended key (BIOS character 0) with this scan code.
uint8_t map_scan_code(uint8_t scan_code);

// One key, from either side, with supervision; Esc sequences of the caller
// folded: Esc "[" and A, B, C, D, H, K (either case) or F, Esc "O" and A, B,
// C, D, H, F are the cursor keys; Esc "[" 1, 7 (Home), 4, 8 (End), 2 (Insert),
// 3 (Delete), 5 (PgUp), 6 (PgDn) and "~" the editing keys; any other number
// and "~", and a terminal's cursor report, are consumed without a key.
uint8_t get_key();
// One key, from either side, with supervision (a UTF-8 caller's character
// read whole, as its CP437 byte).
uint8_t wait_key();
// One key from the local keyboard, mapped; waits if none is ready.
uint8_t read_local_key();
// A local key is waiting, or (not in local mode) the port holds a byte.
bool key_available();
// One byte from the caller as it came (kept bytes first, kept_input.h);
// waits for it.
uint8_t read_remote_byte();
// One byte from the caller's port; waits for it.
uint8_t read_port_byte();
// Throws away waiting input on both sides (keys read ahead and kept bytes too).
void discard_input();
