// The local screen as a terminal is to show it: the cells, the cursor and the
// rows that must stay in view on a terminal too short for the whole screen.
#pragma once

#include <cstdint>
#include <vector>

struct ScreenView {
    const uint8_t* cells;   // char, attr per cell, row by row
    int cols, rows;
    int cursor_col, cursor_row;   // 0-based
    bool cursor_hidden;
    bool cursor_block;
    int kept_top_rows = 0;   // shown whatever part of the screen is shown (the status bar)
};

// Whether a screen differs from the one taken last: cells, cursor, kept rows.
class ScreenChange {
public:
    // True when s differs (or nothing was taken yet); s is then the last one.
    bool take(const ScreenView& s);
    void forget() { taken_ = false; }

private:
    bool taken_ = false;
    std::vector<uint8_t> cells_;
    ScreenView last_{};
};
