// The sysop's two-line status bar at the top of the local screen: written
// straight to the local screen (never to the caller), with the output window
// moved below it while it is shown. In a bar line "^" switches between the
// text and the highlight colour and is not shown.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

constexpr uint8_t BAR_COLUMNS = 80;
constexpr uint8_t BAR_ROWS = 2;

extern bool bar_shown;         // the bar occupies the top two screen rows
extern uint8_t bar_page;       // the last page shown (1..9; 0 before the first)
extern bool bar_highlight_on;  // the "^" state, kept from one written line to the next

// The PC attribute of a bar colour (16 and above: its low four bits,
// blinking) on a background (its low three bits).
uint8_t bar_attribute(uint8_t colour, uint8_t background);

// Writes the two lines at rows 1 and 2 and, the first time, moves the output
// window to rows 3 and below; the cursor stays on the same text.
void show_bar(const PString& line1, const PString& line2);
// Clears rows 1 and 2 and gives them back to the output window (only when shown).
void hide_bar();
// A short text at a bar position (row 1..2, column 1..80; anything else is
// ignored), the output's cursor and attribute kept. On a monochrome screen
// the colours are mapped to the ones it can show.
void bar_write(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const PString& text);

// The bar's state back to its start values (tests, and program start).
void reset_status_bar();
