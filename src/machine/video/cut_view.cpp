#include "machine/video/cut_view.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves a window of n out of [lo, total) so that pos is inside it (when pos is
// in range); a fresh window (first < 0) puts pos in its middle.
int follow(int first, int n, int pos, int lo, int total) {
    if (first < 0) first = pos - n / 2;
    if (pos >= lo && pos < total) {
        if (pos < first) first = pos;
        if (pos >= first + n) first = pos - n + 1;
    }
    return std::clamp(first, lo, std::max(lo, total - n));
}

}  // namespace

std::string cut_note(int kept, int top, int shown_rows, int rows, int left, int shown_cols, int cols) {
    std::string note = "Screen cut to the terminal: ";
    if (shown_rows + kept < rows) {
        note += "rows ";
        if (kept > 0) note += "1-" + std::to_string(kept) + ", ";
        note += std::to_string(top + 1) + "-" + std::to_string(top + shown_rows) + " of " + std::to_string(rows);
        if (shown_cols < cols) note += ", ";
    }
    if (shown_cols < cols)
        note += "columns " + std::to_string(left + 1) + "-" + std::to_string(left + shown_cols) + " of " +
                std::to_string(cols);
    return note;
}

const ScreenView& CutView::compose(const ScreenView& s, int term_cols, int term_rows) {
    cut_ = s.cols > term_cols || s.rows > term_rows;
    if (!cut_) {
        reset();
        return s;
    }
    // One row for the note, when the terminal has more than one.
    const int note_rows = term_rows > 1 ? 1 : 0;
    const int content_rows = std::min(s.rows, term_rows - note_rows);
    const int cols = std::min(s.cols, term_cols);
    const bool rows_cut = content_rows < s.rows;
    // The kept rows stay when at least one row is left for the rest.
    const int kept = rows_cut && s.kept_top_rows > 0 && content_rows > s.kept_top_rows ? s.kept_top_rows : 0;
    const int moving = content_rows - kept;
    top_ = rows_cut ? follow(top_, moving, s.cursor_row, kept, s.rows) : 0;
    left_ = cols < s.cols ? follow(left_, cols, s.cursor_col, 0, s.cols) : 0;

    // The note in the terminal's last row; rows between stay blank.
    const int view_rows = note_rows ? term_rows : content_rows;
    cells_.resize(static_cast<std::size_t>(cols) * view_rows * 2);
    const std::size_t row_bytes = static_cast<std::size_t>(cols) * 2;
    for (int r = 0; r < content_rows; ++r) {
        const int from = r < kept ? r : top_ + r - kept;
        std::memcpy(&cells_[r * row_bytes], s.cells + (static_cast<std::size_t>(from) * s.cols + left_) * 2,
                    row_bytes);
    }
    for (int r = content_rows; r < view_rows - note_rows; ++r) {
        uint8_t* row = &cells_[r * row_bytes];
        for (int c = 0; c < cols; ++c) {
            row[2 * c] = ' ';
            row[2 * c + 1] = 0x07;
        }
    }
    if (note_rows) {
        std::string note = cut_note(kept, top_, moving, s.rows, left_, cols, s.cols);
        note.resize(static_cast<std::size_t>(cols), ' ');
        uint8_t* row = &cells_[(view_rows - 1) * row_bytes];
        for (int c = 0; c < cols; ++c) {
            row[2 * c] = static_cast<uint8_t>(note[c]);
            row[2 * c + 1] = note_attr;
        }
    }

    view_ = s;
    view_.cells = cells_.data();
    view_.cols = cols;
    view_.rows = view_rows;
    view_.kept_top_rows = kept;
    // The cursor where its cell is shown; hidden when its cell is not.
    int cursor_row = -1;
    if (s.cursor_row >= 0 && s.cursor_row < kept) cursor_row = s.cursor_row;
    else if (s.cursor_row >= top_ && s.cursor_row < top_ + moving) cursor_row = kept + s.cursor_row - top_;
    const int cursor_col = s.cursor_col - left_;
    if (cursor_row < 0 || cursor_col < 0 || cursor_col >= cols) {
        view_.cursor_hidden = true;
        view_.cursor_row = view_.cursor_col = 0;
    } else {
        view_.cursor_row = cursor_row;
        view_.cursor_col = cursor_col;
    }
    return view_;
}
