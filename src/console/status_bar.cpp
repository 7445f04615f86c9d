#include "console/status_bar.h"

#include "call/door_state.h"
#include "console/console_state.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "serial/kit_state.h"
#include "terminal/local_screen.h"

bool bar_shown = false;
uint8_t bar_page = 0;
bool bar_highlight_on = false;

namespace {

constexpr uint8_t HIGHLIGHT_MARK = '^';
constexpr uint8_t BLINK = 0x80;

// The colours a monochrome screen shows: black background, light grey or
// white text, blinking kept.
uint8_t monochrome_colour(uint8_t colour) {
    if (colour <= 6) return 7;
    if (colour >= 8 && colour <= 14) return 15;
    if (colour >= 128 && colour <= 134) return 135;
    if (colour >= 136 && colour <= 142) return 143;
    return colour;
}

// Characters from the hardware cursor on, cut at the bar's last column so a
// long text never runs into the row below. Returns the next free column.
uint8_t write_cut(const PString& text, uint8_t column, bool marks) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint8_t c = text[i];
        if (marks && c == HIGHLIGHT_MARK) {
            bar_highlight_on = !bar_highlight_on;
            crt::text_attr = bar_attribute(bar_highlight_on ? bar_highlight_colour : bar_text_colour, bar_background_colour);
        } else if (column <= BAR_COLUMNS) {
            crt::write_char(c);
            ++column;
        }
    }
    return column;
}

void write_bar_line(const PString& line, uint8_t row) {
    bios_goto_xy(1, row);
    if (write_cut(line, 1, true) <= BAR_COLUMNS) crt::clreol();
}

void whole_screen_window() { crt::window(1, 1, crt::screen_cols(), crt::screen_rows()); }

}  // namespace

uint8_t bar_attribute(uint8_t colour, uint8_t background) {
    uint8_t attr = static_cast<uint8_t>((colour & 0x0F) | ((background & 0x07) << 4));
    if (colour >= 16) attr |= BLINK;
    return attr;
}

void show_bar(const PString& line1, const PString& line2) {
    save_console_state();
    hide_cursor();
    crt::text_attr = bar_attribute(bar_text_colour, bar_background_colour);
    write_bar_line(line1, 1);
    write_bar_line(line2, 2);
    if (!bar_shown) {
        crt::window(1, BAR_ROWS + 1, BAR_COLUMNS, crt::screen_rows());
        // The same screen position in the new window; text under the bar
        // puts the cursor on the window's first row.
        saved_console.row = saved_console.row > BAR_ROWS ? static_cast<uint8_t>(saved_console.row - BAR_ROWS) : 1;
        bar_shown = true;
        cover_top_rows(local_screen, BAR_ROWS);   // the output's absolute moves count screen rows
        renderer_keep_top_rows(BAR_ROWS);   // a cut local view keeps the bar in sight
    }
    restore_console_state();
    restore_cursor_shape();
}

void hide_bar() {
    if (!bar_shown) return;
    save_console_state();
    hide_cursor();
    whole_screen_window();
    for (uint8_t row = 1; row <= BAR_ROWS; ++row) {
        crt::gotoxy(1, row);
        crt::clreol();
    }
    saved_console.row = static_cast<uint8_t>(saved_console.row + BAR_ROWS);
    bar_shown = false;
    renderer_keep_top_rows(0);
    restore_console_state();
    cover_top_rows(local_screen, 0);
    restore_cursor_shape();
}

void bar_write(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const PString& text) {
    if (row < 1 || row > BAR_ROWS || column < 1 || column > BAR_COLUMNS) return;
    if (monochrome) {
        background = 0;
        colour = monochrome_colour(colour);
    }
    save_console_state();
    hide_cursor();
    crt::text_attr = bar_attribute(colour, background);
    bios_goto_xy(column, row);
    write_cut(text, column, false);
    restore_console_state();
    restore_cursor_shape();
}

void reset_status_bar() {
    bar_shown = false;
    cover_top_rows(local_screen, 0);
    renderer_keep_top_rows(0);
    bar_page = 0;
    bar_highlight_on = false;
    saved_console = SavedConsole{};
}

namespace {
const KitReset status_bar_reset{reset_status_bar};
}  // namespace
