// One line of text edited in a field of fixed width (Backspace, Delete,
// arrows, Home, End; Enter takes the text, Esc keeps the old one).
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// Edits text in a field of width positions drawn with fill in the free ones.
// clear: start from an empty text; upper: typed a-z become A-Z; masked: every
// character of the text is shown as "?". Returns with the cursor at the start
// of the next line, and whether Esc ended it (input_escaped says the same).
bool input_line(PString& text, uint8_t width, bool clear, bool upper, uint8_t fill, bool masked);
// The field of the input that waits for a key drawn again from its first
// position at the cursor, the cursor back where the typing goes on (after
// the screen was drawn over); nothing when no input waits.
void redraw_line_input();
