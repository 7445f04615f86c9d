// libFuzzer target: the local screen's ANSI interpreter over whatever a
// caller's output or a display file holds. The input's first byte sets the
// interpreter's switches, the screen's lines (25, or 43/50), and whether a
// status bar holds the top two rows (the interpreter then writes in the
// window below it); the rest goes through local_write_char a byte at a time.
// After every byte the cursor is inside the window, the sequence state is
// one of the interpreter's with at most its pending bytes, parameters and
// digits, nothing is pending before an Esc [, and an erase in line
// leaves the cursor where it was; at the end the rows of the bar are as
// they were (unless a mode change redrew the screen).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/video/crt.h"
#include "support/fuzz_machine.h"
#include "terminal/local_screen.h"

namespace {

constexpr uint8_t BAR_ROWS = 2;
constexpr std::size_t PARAM_DIGITS = 5;   // the interpreter keeps no more of a number

struct Cell {
    uint8_t ch, attr;
    friend bool operator==(const Cell&, const Cell&) = default;
};

std::vector<Cell> bar_cells() {
    std::vector<Cell> cells;
    for (uint8_t y = 0; y < BAR_ROWS; ++y)
        for (uint8_t x = 0; x < crt::screen_cols(); ++x) cells.push_back({crt::char_at(x, y), crt::attr_at(x, y)});
    return cells;
}

bool in_sequence(const AnsiInterpreter& a) { return a.state != AnsiInterpreter::NORMAL && a.state != AnsiInterpreter::AFTER_ESC; }

void check_state(const LocalScreen& screen) {
    const AnsiInterpreter& a = screen.ansi;
    const int width = crt::window_max_x() - crt::window_min_x() + 1;
    const int height = crt::window_max_y() - crt::window_min_y() + 1;
    fuzz_check(crt::wherex() >= 1 && crt::wherex() <= width, "the cursor's column is inside the window");
    fuzz_check(crt::wherey() >= 1 && crt::wherey() <= height, "the cursor's row is inside the window");
    fuzz_check(a.state <= AnsiInterpreter::IN_NUMBER, "the interpreter is in one of its states");
    fuzz_check(a.pending_count >= 0 && a.pending_count <= AnsiInterpreter::MAX_PENDING, "pending bytes are bounded");
    fuzz_check(in_sequence(a) == (a.pending_count > 0), "bytes are pending only after Esc [");
    fuzz_check(a.param_count >= 1 && a.param_count <= AnsiInterpreter::MAX_PARAMS, "parameters are bounded");
    for (int k = 0; k < AnsiInterpreter::MAX_PARAMS; ++k) {
        fuzz_check(a.param_digits[k] <= PARAM_DIGITS, "a parameter's digits are bounded");
        fuzz_check(a.param_digits_value[k] >= 0 && a.param_digits_value[k] <= 99999, "a parameter's value is its kept digits");
    }
    fuzz_check(screen.settings.screen_columns == crt::screen_cols(), "the interpreter's columns are the screen's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    FuzzRun run;
    crt::window(1, 1, crt::screen_cols(), crt::screen_rows());
    crt::text_mode(flags & 0x20 ? crt::MODE_CO80 + crt::MODE_FONT8X8 : crt::MODE_CO80);
    crt::direct_video = (flags & 0x40) == 0;
    crt::text_attr = 7;
    crt::clrscr();
    crt::clear_tone_log();
    local_screen_init();
    LocalScreen& screen = local_screen;
    screen.settings.use_ansi_sys = false;
    screen.settings.erase_default_zero = flags & 0x01;
    screen.settings.reverse_drops_blink = flags & 0x02;
    screen.settings.margin_wrap_fix = flags & 0x04;
    screen.settings.keep_text_mode = (flags & 0x08) == 0;
    const bool bar = flags & 0x10;
    std::vector<Cell> bar_before;
    if (bar) {
        crt::text_attr = 0x4F;
        for (int i = 0; i < BAR_ROWS * crt::screen_cols(); ++i) crt::write_char(static_cast<uint8_t>('A' + i % 26));
        bar_before = bar_cells();
        crt::window(1, BAR_ROWS + 1, crt::screen_cols(), crt::screen_rows());
        crt::text_attr = 7;
        crt::clrscr();
    }

    for (std::size_t i = 1; i < size; ++i) {
        const uint8_t c = data[i];
        const bool ends_sequence = in_sequence(screen.ansi);
        const uint8_t x = crt::wherex(), y = crt::wherey();
        local_write_char(screen, c);
        check_state(screen);
        if (ends_sequence && c == 'K')
            fuzz_check(crt::wherex() == x && crt::wherey() == y, "an erase in line leaves the cursor where it was");
    }
    if (bar && screen.settings.keep_text_mode) fuzz_check(bar_cells() == bar_before, "the bar's rows are untouched");
    crt::window(1, 1, crt::screen_cols(), crt::screen_rows());
    crt::direct_video = true;
    crt::clear_tone_log();
    return 0;
}
