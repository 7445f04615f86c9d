// The CRT-style console over video memory (B800:0000, B000:0000 in mode 7):
// a window with 1-based coordinates, the current text attribute, go-to that
// ignores coordinates outside the window, write with scrolling inside the
// window, clear screen (homes the cursor), clear to end of line, text modes,
// and the speaker. Writes go straight to video memory, or through the video
// BIOS (INT 10h) when direct_video is off. The cursor is the BIOS cursor of
// page 0, so a cursor placed through the BIOS outside the window is where the
// next write lands. text_mode keeps text_attr and direct_video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crt {

extern uint8_t text_attr;       // current attribute
extern bool direct_video;       // false: write through the video BIOS

enum : uint16_t { MODE_BW40 = 0, MODE_CO40 = 1, MODE_BW80 = 2, MODE_CO80 = 3, MODE_MONO = 7, MODE_FONT8X8 = 0x100 };

void text_mode(uint16_t mode);  // MODE_CO80 + MODE_FONT8X8: 43 (EGA) or 50 (VGA) lines
uint16_t last_mode();
uint8_t screen_rows();          // 25, 43 or 50
uint8_t screen_cols();          // 80 (40 in the 40-column modes)

void window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);  // ignored when invalid
uint8_t window_min_x();  // 1-based corners of the window
uint8_t window_min_y();
uint8_t window_max_x();
uint8_t window_max_y();

void gotoxy(uint8_t x, uint8_t y);   // relative to the window; outside: ignored
uint8_t wherex();
uint8_t wherey();
void clrscr();
void clreol();
void write_char(uint8_t c);          // CR, LF, BS and BEL act; others are written and the cursor moves, scrolling the window
void write_text(const std::string& s);
// Characters above 13 (none of them acts), each written as write_char writes
// it: a row's worth at a time.
void write_run(const uint8_t* s, std::size_t n);
void insline();
void delline();

// Speaker (kept in a tone log for tests; the terminal bell where wanted).
// sound() from silence also rings the local terminal's bell when one is
// attached and VEXLOR_BELL is on (default off): one bell for a beep, one for
// a sweep of tones without silence between them.
void sound(uint16_t hz);
void nosound();
// Keeps the speaker off the terminal whatever VEXLOR_BELL says (the door's
// quiet switch); the tones, their log and their timing stay as they are.
void mute_terminal_bell(bool muted);
// On the monotonic clock, idling; with a stepped clock that does not move by
// itself it advances the clock by ms, so tests run at once.
void delay(uint16_t ms);
void bell();                         // 800 Hz for 100 ms (BEL on the console)
struct Tone { uint16_t hz; int64_t at_ms; };  // hz 0 = silence
const std::vector<Tone>& tone_log();
void clear_tone_log();

// Cell access for tests and dumps (0-based row and column of the whole screen).
uint8_t char_at(uint8_t col, uint8_t row);
uint8_t attr_at(uint8_t col, uint8_t row);
std::string row_text(uint8_t row);   // as UTF-8 (CP437 mapped), trailing spaces kept

}  // namespace crt

