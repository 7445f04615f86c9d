// The local screen as a terminal is to show it: the cells, the cursor and the
// rows that must stay in view on a terminal too short for the whole screen.
#pragma once

#include <cstdint>

struct ScreenView {
    const uint8_t* cells;   // char, attr per cell, row by row
    int cols, rows;
    int cursor_col, cursor_row;   // 0-based
    bool cursor_hidden;
    bool cursor_block;
    int kept_top_rows = 0;   // shown whatever part of the screen is shown (the status bar)
};
