/*
 * Keeps a copy of the last screen's cells, cursor and kept rows, so that a caller can skip a
 * screen equal to it.
 */
#include "machine/video/screen_view.h"

#include <cstring>

bool ScreenChange::take(const ScreenView& s) {
    const std::size_t bytes = static_cast<std::size_t>(s.cols) * s.rows * 2;
    if (taken_ && last_.cols == s.cols && last_.rows == s.rows && last_.cursor_col == s.cursor_col &&
        last_.cursor_row == s.cursor_row && last_.cursor_hidden == s.cursor_hidden &&
        last_.cursor_block == s.cursor_block && last_.kept_top_rows == s.kept_top_rows && cells_.size() == bytes &&
        std::memcmp(cells_.data(), s.cells, bytes) == 0)
        return false;
    cells_.assign(s.cells, s.cells + bytes);
    last_ = s;
    // The pointer belongs to the caller; cells_ holds the copy.
    last_.cells = nullptr;
    taken_ = true;
    return true;
}
