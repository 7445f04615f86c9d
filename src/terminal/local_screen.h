// The local screen: an ANSI interpreter over the text console (or ANSI.SYS
// when installed), cursor shape, BIOS cursor placement, Shift test, beep.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/core/cpu.h"
#include "machine/core/pstring.h"
#include "machine/video/crt.h"

// Interpreter settings (fixed in the door; tests may change them).
struct LocalScreenSettings {
    bool use_ansi_sys = true;
    bool keep_text_mode = true;
    bool erase_default_zero = false;
    bool reverse_drops_blink = false;
    bool margin_wrap_fix = false;
    uint8_t screen_columns = 80;
    uint8_t screen_rows = 25;
};

// Where the interpreter stands in the byte stream.
struct AnsiInterpreter {
    static constexpr int MAX_PENDING = 10;
    static constexpr int MAX_PARAMS = 5;
    enum State : uint8_t { NORMAL = 0, AFTER_ESC = 1, AFTER_BRACKET = 2, AFTER_SEMICOLON = 3, IN_NUMBER = 4 };

    static constexpr int MAX_PARAM_DIGITS = 5;
    State state = NORMAL;
    uint8_t pending[MAX_PENDING] = {};
    int pending_count = 0;
    // The text of parameters 1-5 as it comes: how many digits were kept (the
    // text is cut at five) and their decimal value.
    std::array<uint8_t, MAX_PARAMS> param_digits{};
    std::array<int32_t, MAX_PARAMS> param_digits_value{};
    int param_count = 1;
    std::array<int16_t, MAX_PARAMS> param_value{};
    std::array<bool, MAX_PARAMS> param_missing{};
    bool reverse = false, bold = false, blink = false;
    uint8_t saved_x = 1, saved_y = 1;
    // The cursor stands on a covered row (see LocalScreen): what is written
    // there is dropped, and the console's cursor waits on the window's first row.
    bool covered = false;
    uint8_t covered_x = 1, covered_y = 1;
};

// One local screen as the interpreter sees it. While rows_above is not 0
// (the status bar's rows, above the output window), the interpreter's
// absolute moves, erases and saved cursor count screen rows: a move to a
// covered row puts the cursor there, and what would be written there is
// dropped. Relative moves from the window and scrolling stay in the window.
struct LocalScreen {
    LocalScreenSettings settings;
    AnsiInterpreter ansi;
    uint8_t rows_above = 0;
};

// The door's local screen, which the output path writes to.
extern LocalScreen local_screen;

// Once at program start: resets the door's local screen and the remembered
// cursor shape ("U").
void local_screen_init();
// The status bar covers the top rows of the screen above the output window
// (0: none); the cursor is the console's again.
void cover_top_rows(LocalScreen& screen, uint8_t rows);
void local_write_text(LocalScreen& screen, const PString& text);
// Inline for a plain byte in state 0: the console; everything else out of
// line. through_ansi_sys is the answer of local_through_ansi_sys, asked once
// for a run of bytes (nothing the door does between them loads or unloads
// ANSI.SYS).
namespace local_screen_detail {
void write_through_ansi_sys(uint8_t c);
void write_char_rest(LocalScreen& screen, uint8_t c);
}  // namespace local_screen_detail
// Multiplex interrupt 2Fh AX=1A00h answers AL=FFh.
inline bool ansi_sys_present() { return (intr_ax(0x2F, 0x1A00) & 0xFF) == 0xFF; }
inline bool local_through_ansi_sys(const LocalScreen& screen) {
    return screen.settings.use_ansi_sys && ansi_sys_present();
}
inline void local_write_char(LocalScreen& screen, uint8_t c, bool through_ansi_sys) {
    if (through_ansi_sys) [[unlikely]] {
        local_screen_detail::write_through_ansi_sys(c);
        return;
    }
    if (screen.ansi.state == AnsiInterpreter::NORMAL && c > 27 && !screen.settings.margin_wrap_fix &&
        !screen.ansi.covered) [[likely]] {
        screen.ansi.pending_count = 0;
        crt::write_char(c);
        return;
    }
    local_screen_detail::write_char_rest(screen, c);
}
inline void local_write_char(LocalScreen& screen, uint8_t c) {
    local_write_char(screen, c, local_through_ansi_sys(screen));
}
// The bytes in order, as local_write_char shows each (ANSI.SYS asked once):
// runs of plain characters go to the console a row at a time.
void local_write_block(LocalScreen& screen, const uint8_t* data, std::size_t n);

// 'B' block, 'H' half, 'U' underline, 'N' hidden (case ignored); others do nothing.
void set_cursor_shape(char shape);
void hide_cursor();
void restore_cursor_shape();
char cursor_shape_letter();   // the remembered letter

// Hardware cursor of page 0 through INT 10h AH=02h; 1-based.
void bios_goto_xy(uint8_t column, uint8_t row);
bool shift_held();
void local_beep();
