/*
 * Paints a ten-row status window over the top of the local screen while files are sent.
 * window_display_hook saves the screen and draws the frame at the start, fills in the figures on
 * updates, and puts everything back at the end. throughput_cps and bar_last_sent carry figures
 * from one step or update to the next. console_abort_check stands apart from the drawing and tells
 * the transfer whether Esc was pressed.
 */
#include "transfer/transfer_window.h"

#include <algorithm>
#include <cstring>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "console/console_state.h"
#include "console/keys.h"
#include "machine/core/memory.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "serial/kit_state.h"
#include "serial/timers.h"
#include "terminal/local_screen.h"

PString window_title;
int32_t bar_last_sent = 0;
double throughput_cps = 0;

namespace {
const KitReset transfer_window_reset{[] {
    window_title.clear();
    bar_last_sent = 0;
    throughput_cps = 0;
}};
}  // namespace

namespace {

constexpr std::size_t SCREEN_BYTES = 4000;   // 80 x 25 cells of character and attribute
constexpr uint8_t BAR_CELLS = 74;
constexpr uint8_t LAST_COLUMN = 79;
// The most the five places of throughput and efficiency show: a line faster
// than a modem (or the first tick of a transfer) does not run over the labels.
constexpr double FIELD_MAX = 99999;

// What the window covers and the output window, kept from its opening; the
// cursor and the attribute go to the console's saved slot.
struct Saved {
    uint8_t screen[SCREEN_BYTES] = {};
    uint8_t x1 = 1, y1 = 1, x2 = 80, y2 = 25;
};
// There is one slot, so a second start before the end would save the window itself over the
// covered screen. show_display prevents this by reporting a start only when its count is 0.
Saved saved;

uint8_t* screen_memory() { return mem_ptr(video::segment(), 0); }

void save_screen_state() {
    saved.x1 = crt::window_min_x();
    saved.y1 = crt::window_min_y();
    saved.x2 = crt::window_max_x();
    saved.y2 = crt::window_max_y();
    save_console_state();
    std::memcpy(saved.screen, screen_memory(), SCREEN_BYTES);
}

void restore_screen_state() {
    std::memcpy(screen_memory(), saved.screen, SCREEN_BYTES);
    // The output window comes back before the console state, so the saved cursor is placed last.
    crt::window(saved.x1, saved.y1, saved.x2, saved.y2);
    restore_console_state();
}

// Keeps the background bits and takes the foreground and the blink bit from colour: attribute 1Fh
// with colour 8Eh gives 9Eh.
void text_colour(uint8_t colour) { crt::text_attr = static_cast<uint8_t>((crt::text_attr & 0x70) | (colour & 0x8F)); }

void write_at(uint8_t x, uint8_t y, const PString& text) {
    crt::gotoxy(x, y);
    crt::write_text(text.str());
}

PString line_of(uint8_t c, uint8_t n) { return repeat_char(c, n); }

// The nine rows above the credit row.
PString frame_row(int row) {
    switch (row) {
        case 1: {
            const auto title_len = static_cast<int>(window_title.size());
            // The row is always 79 wide for titles up to 75 characters: "DownLoading" has 11, so 1
            // + 64 + 1 + 11 + 2. A longer title gets no dashes.
            const int dashes = 75 - title_len;
            return " " + line_of(0xC4, static_cast<uint8_t>(dashes > 0 ? dashes : 0)) + "[" + window_title + "]-";
        }
        case 2: return " FileName-:";
        case 3: return " " + line_of(0xC4, 78);
        case 4: return " Estimated-Time\xc4:       FileSize\xc4\xc4--:         Bytes   TroughPut\xc4\xc4--:      CPS";
        case 5: return " Elapsed-Time\xc4--:       Transferred-:         Bytes   Efficiency\xc4--:      %";
        case 6: return " Remaining-Time-:       Remaining\xc4--:         Bytes   Total-Errors-:      #";
        case 7: return " \xda" + line_of(0xC4, 76) + "\xbf";
        case 8: return " \xb3 " + line_of(0xB1, BAR_CELLS) + " \xb3";
        default: return " \xc0" + line_of(0xC4, 76) + "\xd9";
    }
}

// The credit row; each "^" switches between the frame and the highlight colour.
const char* const CREDIT_ROW = " \xc4\xc4\xc4\xc4\xc4\xc4\xc4[^Vexlor^ V2.66 INTERNAL Z-MODEM TRANSFER WINDOW (c) 2026 ^Korven^]"
                               "\xc4\xc4\xc4\xc4\xc4\xc4\xc4 ";

void draw_frame() {
    // The whole screen becomes the window, so the fixed rows and columns used here and in
    // update_fields count from the screen's top left corner.
    crt::window(1, 1, crt::screen_cols(), crt::screen_rows());
    crt::text_attr = static_cast<uint8_t>(((bar_background_colour & 0x07) << 4) | (bar_text_colour & 0x0F));
    for (uint8_t row = 1; row <= 9; ++row) {
        crt::gotoxy(1, row);
        // Erasing after the attribute is set gives the full row the bar's background, also where
        // the text does not reach.
        crt::clreol();
        crt::write_text(frame_row(row).str());
    }
    crt::gotoxy(1, 10);
    crt::clreol();
    bool highlight = false;
    for (const char* p = CREDIT_ROW; *p != 0; ++p) {
        if (*p == '^') {
            highlight = !highlight;
            text_colour(highlight ? bar_highlight_colour : bar_text_colour);
            continue;
        }
        crt::write_char(static_cast<uint8_t>(*p));
    }
    // Left as the current colour for the values that update_fields writes.
    text_colour(bar_highlight_colour);
}

// Minutes (three places), ":" and two-digit seconds.
PString minutes_text(int32_t seconds) { return number_text(seconds / 60, 3) + ":" + two_digits(seconds % 60); }

// The time the given bytes take at the current throughput, or blanks.
PString time_for(int32_t bytes) {
    // Six blanks, as wide as "mmm:ss", wipe an old time. The test also keeps a zero or tiny
    // throughput out of the division. At 1000 a second, 90000 bytes show as "  1:30".
    if (throughput_cps < 1) return "      ";
    return minutes_text(static_cast<int32_t>(bytes / throughput_cps));
}

// The order matters: throughput_cps must be renewed before the calls to time_for, and
// bar_last_sent is compared before it is overwritten.
void update_fields(ZmodemSender& sender) {
    const TransferRecord& t = sender.transfer;
    const int32_t size = t.file_size;
    const int32_t left = left_to_send(sender);
    const int32_t sent = sent_so_far(sender);
    const int32_t ticks = t.elapsed_ticks;

    const PString name = current_file_name(sender);
    const int width = 78 - static_cast<int>(name.size());
    // From column 12 there are 68 places up to column 79. A 5-letter name would ask for 73 and
    // gets 68; a 20-letter name gets 58.
    const int room = LAST_COLUMN - 12 + 1;
    write_at(12, 2, pad_right(" " + name, static_cast<uint8_t>(width < room ? (width > 0 ? width : 0) : room)));
    write_at(18, 5, minutes_text(ticks_to_seconds(ticks)));
    write_at(38, 4, number_text(size, 8));
    write_at(38, 5, number_text(sent, 8));
    write_at(38, 6, number_text(left, 8));
    // A resume counts only what went after its start.
    const int64_t after_start = std::max<int64_t>(sent - t.start_offset, 0);
    // The timer runs at 18.2 ticks a second. With 30000 bytes sent, a start at 10000 and 182
    // ticks, 20000 bytes in 10 seconds make 2000 a second.
    throughput_cps = ticks > 0 ? after_start / (ticks / 18.2) : 0;
    write_at(69, 4, number_text(static_cast<int32_t>(std::min(throughput_cps, FIELD_MAX)), 5));
    const int32_t baud = t.port != nullptr ? t.port->baud : 0;
    // Ten bits on the line are counted for a byte, so 38400 baud means 3840 a second, and 2000 a
    // second shows as 52 percent.
    const double efficiency = baud > 0 ? throughput_cps / (baud / 10.0) * 100 : 0;
    write_at(69, 5, real_text(std::min(efficiency, FIELD_MAX), 5, 0));
    write_at(69, 6, number_text(t.total_errors, 5));
    write_at(18, 4, time_for(static_cast<int32_t>(std::max<int64_t>(size - t.start_offset, 0))));
    write_at(18, 6, time_for(left));

    // The full cells are only ever painted over the empty bar, so a count that went back, as with
    // the next file of a batch, needs the empty bar drawn again first.
    if (sent == 0 || sent < bar_last_sent) {
        text_colour(bar_text_colour);
        write_at(4, 8, line_of(0xB1, BAR_CELLS));
        text_colour(bar_highlight_colour);
    }
    bar_last_sent = sent;
    // An empty file counts as all left, which avoids a division by zero and shows no full cells.
    const double left_share = size == 0 ? 1.0 : static_cast<double>(left) / size;
    // With 250 of 1000 bytes left, 75 percent of 74 cells is 55.5, and the cast below cuts it to
    // 55.
    double cells = ((1 - left_share) * 100) / (100.0 / BAR_CELLS);
    if (cells > BAR_CELLS) cells = BAR_CELLS;
    const auto full = static_cast<uint8_t>(cells > 0 ? cells : 0);
    if (full > 0) write_at(4, 8, line_of(0xDB, full));
}

}  // namespace

void window_display_hook(ZmodemSender& sender, bool starting, bool ending) {
    if (starting) {
        save_screen_state();
        hide_cursor();
        draw_frame();
        return;
    }
    if (ending) {
        restore_screen_state();
        restore_cursor_shape();
        return;
    }
    update_fields(sender);
}

bool console_abort_check() {
    // Asking first keeps the transfer from waiting for a key. A key other than Esc is read and
    // dropped.
    if (!keyboard::key_waiting()) return false;
    return read_local_key() == KEY_ESC;
}
