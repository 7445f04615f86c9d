// What a terminal smaller than the PC screen shows: the rows (and columns)
// around the cursor, the kept top rows above them, and in its last row a note
// that the screen is cut and which part is shown. The part shown follows the
// cursor: it moves only as far as needed to keep the cursor in view, and a
// fresh view starts with the cursor in its middle.
#pragma once

#include <string>
#include <vector>

#include "machine/video/screen_view.h"

class CutView {
public:
    // The screen itself when it fits the terminal; else the cut view (valid
    // until the next call). It always fits the terminal.
    const ScreenView& compose(const ScreenView& s, int term_cols, int term_rows);
    // The next view starts afresh, centred on the cursor.
    void reset() { top_ = left_ = -1; }
    bool cut() const { return cut_; }

    static constexpr uint8_t note_attr = 0x70;   // black on light grey

private:
    std::vector<uint8_t> cells_;
    ScreenView view_{};
    int top_ = -1, left_ = -1;   // first screen row of the moving part, first column
    bool cut_ = false;
};

// The note's text, naming what is cut: "Screen cut to the terminal: rows
// 1-2, 30-50 of 50", "...: columns 21-80 of 80", or both joined by ", ".
std::string cut_note(int kept, int top, int shown_rows, int rows, int left, int shown_cols, int cols);
