// The BIOS keyboard: a queue of (character, scan code) words and the shift
// flags at 0040:0017. Sources: the local terminal (raw mode, xterm/VT
// sequences decoded to PC scan codes) or VEXLOR_KEYBOARD=PATH (a pipe or FIFO
// carrying the same byte encoding). INT 16h functions 00h/01h/02h (and 10h-12h)
// answer from here.
#pragma once

#include <cstdint>
#include <string>

namespace keyboard {

// Shift flag bits at 0040:0017.
enum : uint8_t {
    RIGHT_SHIFT = 0x01, LEFT_SHIFT = 0x02, CTRL = 0x04, ALT = 0x08,
    SCROLL_LOCK = 0x10, NUM_LOCK = 0x20, CAPS_LOCK = 0x40, INSERT_MODE = 0x80,
};

bool key_waiting();              // pumps the source first
uint16_t read_key();             // waits (idling) for a key: high byte scan code, low byte character
uint8_t shift_flags();

// Tests: put keys straight into the queue.
void push_key(uint8_t character, uint8_t scan_code);
// Feeds bytes in the terminal encoding (as a terminal or the automation source would send them).
void feed_terminal_bytes(const std::string& bytes);
// Shift bits that stay set until the next key is read (Shift with a navigation key).
void set_shift_flags(uint8_t flags);

}  // namespace keyboard
