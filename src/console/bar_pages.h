// The status bar's pages: 1-4 facts about the caller, 5-8 help on the
// sysop's keys, 9 the door's and the kit's credit lines; 10 removes the bar.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

constexpr uint8_t BAR_LAST_PAGE = 9;
constexpr uint8_t BAR_HIDE_PAGE = 10;

// Columns and rows of the marks and values the sysop's keys refresh.
constexpr uint8_t BAR_VIP_COLUMN = 78, BAR_VIP_ROW = 1;          // page 1
constexpr uint8_t BAR_CHAT_COLUMN = 78, BAR_CHAT_ROW = 2;        // page 1
constexpr uint8_t BAR_KILL_COLUMN = 62, BAR_KILL_ROW = 2;        // page 2
constexpr uint8_t BAR_LEVEL_COLUMN = 7, BAR_LEVEL_ROW = 1;       // page 2
constexpr uint8_t BAR_MINUTES_COLUMN = 7, BAR_MINUTES_ROW = 2;   // page 2
constexpr uint8_t BAR_NUMBER_WIDTH = 3;                          // level and minutes

// The mark colours: blinking light green, blinking light red.
constexpr uint8_t BAR_VIP_MARK_COLOUR = 138;
constexpr uint8_t BAR_ALERT_MARK_COLOUR = 140;
constexpr uint8_t BAR_MARK = 0x04;   // a diamond

struct BarLines {
    PString line1, line2;
};

// The lines of page 1..9 with the values of this moment (empty for any other page).
BarLines bar_page_lines(uint8_t page);
// Draws page 1..9 with its marks, or removes the bar for 10 (bar_page is
// then kept); anything else does nothing.
void show_bar_page(uint8_t page);
// The bar shows this page now.
bool bar_shows_page(uint8_t page);
// A mark at a bar position: the diamond in on_colour, or a space in the
// bar's text colour when off.
void write_bar_mark(bool on, uint8_t on_colour, uint8_t column, uint8_t row);
