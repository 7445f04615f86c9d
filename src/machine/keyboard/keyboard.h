// The BIOS keyboard: a queue of (character, scan code) words and the shift
// flags at 0040:0017. Sources: the local terminal (raw mode, xterm/VT
// sequences decoded to PC scan codes) or VEXLOR_KEYBOARD=PATH (a pipe or FIFO
// carrying the same byte encoding). INT 16h functions 00h/01h/02h, 05h (store
// a key) and 10h-12h answer from here (the enhanced and the old functions alike).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace keyboard {

// Shift flag bits at 0040:0017.
enum : uint8_t {
    RIGHT_SHIFT = 0x01, LEFT_SHIFT = 0x02, CTRL = 0x04, ALT = 0x08,
    SCROLL_LOCK = 0x10, NUM_LOCK = 0x20, CAPS_LOCK = 0x40, INSERT_MODE = 0x80,
};

bool key_waiting();              // pumps the source first
uint16_t read_key();             // waits (idling) for a key: high byte scan code, low byte character
bool next_key(uint16_t& word);   // the word of the key read_key would take, left queued; false: none
uint8_t shift_flags();

// Tests: put keys straight into the queue.
void push_key(uint8_t character, uint8_t scan_code);
// Feeds bytes in the terminal encoding (as a terminal or the automation source would send them).
void feed_terminal_bytes(const std::string& bytes);
// Shift bits that stay set until the next key is read (Shift with a navigation key).
void set_shift_flags(uint8_t flags);

// The queue holds 64 keys; a source is not read while it is full (push_key
// drops a key that finds it full, as the BIOS does). Reading a key puts the
// shift bits that were held with it (Shift, Ctrl, Alt) into 0040:0017 until
// the next key is read; the lock bits stay as they are.
constexpr unsigned queue_size = 64;

// Key sources, read without blocking when the queue is looked at, but only
// once an idle sleep found them readable (a source is read until a short
// read shows it drained), or when no idle call looked at them for 10 ms (a
// program that polls without idle calls), or at every look on a clock that
// stands still; their descriptors wake the idle call. A source at its end is
// not read again (a FIFO is opened anew and read once a writer brings
// bytes). A sequence left unfinished by the bytes
// available is decided after a 50 ms pause (a lone Esc) where time passes in
// idle calls (the host clock, a stepped clock moving to the deadlines), at
// once with a stepped clock that only steps; the idle sleep ends for it.
void attach_source(int fd);                 // a terminal or pipe descriptor, left open at detach
// A descriptor whose end matters (a sysop's console socket): when it reaches
// its end or fails, it is no longer read and `ended` is called once, after
// the keys it gave are queued. The descriptor is left open for the caller.
void attach_source(int fd, std::function<void()> ended);
bool attach_path(const std::string& path);  // a FIFO, pipe or file, opened non-blocking; false when it cannot be opened
void detach_source(int fd);                 // stops reading fd (a half-read sequence is dropped); left open
void detach_sources();

}  // namespace keyboard

// The keyboard part of the BIOS: INT 16h answers from now on.
void install_keyboard_services();
