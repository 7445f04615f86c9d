#include "terminal/local_screen.h"

#include <array>
#include <bit>
#include <cstring>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"

LocalScreen local_screen;

namespace {

constexpr int MAX_PARAM_DIGITS = AnsiInterpreter::MAX_PARAM_DIGITS;
constexpr int MAX_PENDING = AnsiInterpreter::MAX_PENDING;
constexpr int MAX_PARAMS = AnsiInterpreter::MAX_PARAMS;
using State = AnsiInterpreter::State;
using enum AnsiInterpreter::State;

char remembered_shape = 'U';

// ANSI colour n (0-7) as a PC colour.
constexpr uint8_t pc_colour_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Only the parameters up to param_count ever get digits.
void reset_sequence(LocalScreen& screen) {
    AnsiInterpreter& a = screen.ansi;
    a.pending_count = 0;
    for (int i = 0; i < a.param_count; ++i) {
        a.param_digits[i] = 0;
        a.param_digits_value[i] = 0;
    }
    a.param_count = 1;
    a.state = NORMAL;
}

uint8_t window_width() { return static_cast<uint8_t>(crt::window_max_x() - crt::window_min_x() + 1); }
uint8_t window_height() { return static_cast<uint8_t>(crt::window_max_y() - crt::window_min_y() + 1); }

// The cursor onto a covered row; the console's cursor waits below it, on
// the window's first row.
void cover(LocalScreen& screen, int x, int y) {
    screen.ansi.covered = true;
    screen.ansi.covered_x = static_cast<uint8_t>(x);
    screen.ansi.covered_y = static_cast<uint8_t>(y);
    crt::gotoxy(static_cast<uint8_t>(x), 1);
}

// A byte written on a covered row: not shown, but the cursor moves as on
// the screen, into the window once it passes the covered rows.
[[gnu::noinline]] void write_covered(LocalScreen& screen, uint8_t c) {
    AnsiInterpreter& a = screen.ansi;
    int x = a.covered_x, y = a.covered_y;
    switch (c) {
        case 7: crt::write_char(c); return;
        case 8:
            if (x > 1) --x;
            break;
        case 10: ++y; break;
        case 13: x = 1; break;
        default:
            if (++x > window_width()) {
                x = 1;
                ++y;
            }
            break;
    }
    if (y > screen.rows_above) {
        a.covered = false;
        crt::gotoxy(static_cast<uint8_t>(x), 1);
        return;
    }
    cover(screen, x, y);
}

void write_plain(LocalScreen& screen, uint8_t c) {
    if (screen.ansi.covered) [[unlikely]] {
        write_covered(screen, c);
        return;
    }
    crt::write_char(c);
}

// The pending bytes as plain characters, then a reset.
[[gnu::noinline]] void flush_pending(LocalScreen& screen) {
    for (int i = 0; i < screen.ansi.pending_count; ++i) write_plain(screen, screen.ansi.pending[i]);
    reset_sequence(screen);
}

// Each parameter text as a number: an empty one, or one past 32767, is
// missing and counts as 1.
void work_out_params(LocalScreen& screen, uint8_t final_byte) {
    AnsiInterpreter& a = screen.ansi;
    for (int i = 0; i < MAX_PARAMS; ++i) {
        const bool missing = a.param_digits[i] == 0 || a.param_digits_value[i] > 32767;
        a.param_missing[i] = missing;
        a.param_value[i] = static_cast<int16_t>(missing ? 1 : a.param_digits_value[i]);
    }
    if (a.param_missing[0] && (final_byte == 'J' || final_byte == 'K')) a.param_value[0] = screen.settings.erase_default_zero ? 0 : 2;
    if (a.param_value[0] == 0 && final_byte >= 'A' && final_byte <= 'D') a.param_value[0] = 1;
}

// The interpreter's cursor: in the window's coordinates, with the covered
// rows counted above it.
struct Position {
    int x, y;
};

Position position(const LocalScreen& screen) {
    if (screen.ansi.covered) return {screen.ansi.covered_x, screen.ansi.covered_y};
    return {crt::wherex(), crt::wherey() + screen.rows_above};
}

// Cursor move; coordinates below 1 become 1, targets outside the window and
// the covered rows above it leave the cursor where it is.
void move_to(LocalScreen& screen, int x, int y) {
    if (x < 1) x = 1;
    if (y < 1) y = 1;
    if (x > 255 || y > 255) return;
    if (y <= screen.rows_above) {
        if (x <= window_width()) cover(screen, x, y);
        return;
    }
    y -= screen.rows_above;
    if (screen.ansi.covered) {
        if (x > window_width() || y > window_height()) return;
        screen.ansi.covered = false;
    }
    crt::gotoxy(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

// A relative move: from the window it goes no higher than the window's
// first row.
void move_by(LocalScreen& screen, int dx, int dy) {
    const Position p = position(screen);
    int y = p.y + dy;
    if (!screen.ansi.covered && y <= screen.rows_above) y = screen.rows_above + 1;
    move_to(screen, p.x + dx, y);
}

// Spaces in the current attribute from column x1 to x2 of window row y; a
// stretch that reaches the last column is cleared with clear-to-end-of-line
// instead.
void erase_stretch(LocalScreen& screen, int y, int x1, int x2) {
    if (x1 > x2) return;
    crt::gotoxy(static_cast<uint8_t>(x1), static_cast<uint8_t>(y));
    if (x2 >= screen.settings.screen_columns) {
        crt::clreol();
        return;
    }
    for (int x = x1; x <= x2; ++x) crt::write_char(' ');
}

// Erases (x1, y1) to (x2, y2) in reading order, in the interpreter's rows
// (nothing on the covered ones); the cursor stays put.
void erase_region(LocalScreen& screen, int x1, int y1, int x2, int y2) {
    const int top = screen.rows_above + 1;
    if (y2 < top) return;
    if (y1 < top) {
        x1 = 1;
        y1 = top;
    }
    y1 -= screen.rows_above;
    y2 -= screen.rows_above;
    const uint8_t cx = crt::wherex(), cy = crt::wherey();
    const int cols = screen.settings.screen_columns;
    erase_stretch(screen, y1, x1, y1 == y2 ? x2 : cols);
    for (int y = y1 + 1; y < y2; ++y) erase_stretch(screen, y, 1, cols);
    if (y2 > y1) erase_stretch(screen, y2, 1, x2);
    crt::gotoxy(cx, cy);
}

// The window cleared; the cursor home, on the first covered row when there is one.
void clear_window(LocalScreen& screen) {
    crt::clrscr();
    if (screen.rows_above > 0) cover(screen, 1, 1);
    else screen.ansi.covered = false;
}

uint8_t swap_halves(uint8_t a) { return static_cast<uint8_t>((a << 4) | (a >> 4)); }

// The parameters of an "m", count of them (each 1 when missing).
void set_attributes(LocalScreen& screen, const int16_t* values, int count) {
    uint8_t a = crt::text_attr;
    for (int i = 0; i < count; ++i) {
        if (screen.ansi.reverse) a = swap_halves(a);
        const int p = values[i];
        if (p == 0) {
            a = 7;
            screen.ansi.reverse = screen.ansi.bold = screen.ansi.blink = false;
        } else if (p == 1 || p == 4) {
            screen.ansi.bold = true;
        } else if (p == 5 || p == 6) {
            screen.ansi.blink = true;
        } else if (p == 7) {
            screen.ansi.reverse = true;
        } else if (p == 8) {
            a = 0;
        } else if (p == 27) {
            screen.ansi.reverse = false;
        } else if (p >= 30 && p <= 37) {
            a = static_cast<uint8_t>((a & 0xF0) | pc_colour_of_ansi[p - 30]);
        } else if (p >= 40 && p <= 47) {
            a = static_cast<uint8_t>((a & 0x8F) | (pc_colour_of_ansi[p - 40] << 4));
        }
        if (screen.ansi.reverse) {
            a = swap_halves(a);
            if (screen.settings.reverse_drops_blink) a &= 0x7F;
        }
        if (screen.ansi.bold) a |= 0x08;
        if (screen.ansi.blink) a |= 0x80;
    }
    crt::text_attr = a;
}

void set_mode(LocalScreen& screen, int mode) {
    if (mode < 0 || mode > 3) return;
    crt::text_mode(static_cast<uint16_t>(mode));
    screen.settings.screen_columns = mode <= 1 ? 40 : 80;
}

// Out of line: the bytes before the final one then enter and leave cheaply.
[[gnu::noinline]] void execute(LocalScreen& screen, uint8_t f) {
    work_out_params(screen, f);
    if (f == 'm') {   // the usual final, first
        set_attributes(screen, screen.ansi.param_value.data(), screen.ansi.param_count);
        reset_sequence(screen);
        return;
    }
    const int p1 = screen.ansi.param_value[0], p2 = screen.ansi.param_value[1];
    // The cursor is read for the finals that use it.
    const bool at_cursor = f == 'J' || f == 'K' || f == 's';
    const Position here = at_cursor ? position(screen) : Position{0, 0};
    const int x = here.x, y = here.y;
    const int cols = screen.settings.screen_columns, rows = screen.settings.screen_rows;
    switch (f) {
        case 'A': move_by(screen, 0, -p1); break;
        case 'B': move_by(screen, 0, p1); break;
        case 'C': move_by(screen, p1, 0); break;
        case 'D': move_by(screen, -p1, 0); break;
        case 'H':
        case 'f': move_to(screen, p2, p1); break;
        case 'J':
            if (p1 == 0) erase_region(screen, x, y, cols, rows);
            else if (p1 == 1) erase_region(screen, 1, 1, x, y);
            else if (p1 == 2) clear_window(screen);
            break;
        case 'K':
            if (p1 == 0) erase_region(screen, x, y, cols, y);
            else if (p1 == 1) erase_region(screen, 1, y, x, y);
            else if (p1 == 2) erase_region(screen, 1, y, cols, y);
            break;
        case 'h':
        case 'l':
            if (!screen.settings.keep_text_mode) set_mode(screen, p1);
            break;
        case 's':
            screen.ansi.saved_x = static_cast<uint8_t>(x);
            screen.ansi.saved_y = static_cast<uint8_t>(y);
            break;
        case 'u': move_to(screen, screen.ansi.saved_x, screen.ansi.saved_y); break;
        default:
            for (int i = 0; i < screen.ansi.pending_count; ++i) {
                const uint8_t c = screen.ansi.pending[i];
                if (c == 12) clear_window(screen);
                else if (c == 7) local_beep();
                else write_plain(screen, c);
            }
            break;
    }
    reset_sequence(screen);
}

// State 0 for LF, FF, BEL, a byte on a covered row and a byte in the last column.
[[gnu::noinline]] void write_normal_special(LocalScreen& screen, uint8_t c) {
    if (c == 12) {
        clear_window(screen);
    } else if (c == 7) {
        local_beep();
    } else if (screen.ansi.covered) {
        write_covered(screen, c);
    } else if (c == 10) {
        const uint8_t saved = crt::text_attr;
        crt::text_attr = saved & 0x0F;
        crt::write_char(c);
        crt::text_attr = saved;
    } else if (c != 13 && screen.settings.margin_wrap_fix && crt::wherex() == crt::window_max_x() - crt::window_min_x() + 1) {
        const uint8_t col = crt::wherex(), row = crt::wherey();
        crt::write_char(c);
        // The byte landed on row `row`, or one higher when the window scrolled.
        crt::gotoxy(col, crt::wherey() > row ? row : static_cast<uint8_t>(row > 1 ? row - 1 : 1));
    } else {
        crt::write_char(c);
    }
    screen.ansi.pending_count = 0;
}

// State 0 (for what local_write_char leaves): a byte is written at the
// cursor, with nothing else to do; an ESC only starts a sequence.
inline void write_normal(LocalScreen& screen, uint8_t c) {
    if (c == 27) {
        screen.ansi.state = AFTER_ESC;
        screen.ansi.pending_count = 0;
        return;
    }
    const bool special =
        c == 10 || c == 12 || c == 7 || screen.ansi.covered || (c != 13 && screen.settings.margin_wrap_fix);
    if (special) [[unlikely]] {
        write_normal_special(screen, c);
        return;
    }
    screen.ansi.pending_count = 0;
    crt::write_char(c);
}

// States 1 to 4: inside an escape sequence.
[[gnu::noinline]] void write_in_sequence(LocalScreen& screen, uint8_t c) {
    switch (screen.ansi.state) {
        case NORMAL: break;
        case AFTER_ESC:
            if (c == '[') screen.ansi.state = AFTER_BRACKET;
            else flush_pending(screen);
            break;
        case AFTER_BRACKET:
        case AFTER_SEMICOLON:
        case IN_NUMBER:
            if (c >= '0' && c <= '9') {
                const int k = screen.ansi.param_count - 1;
                if (screen.ansi.param_digits[k] < MAX_PARAM_DIGITS) {
                    screen.ansi.param_digits_value[k] = screen.ansi.param_digits_value[k] * 10 + (c - '0');
                    ++screen.ansi.param_digits[k];
                }
                screen.ansi.state = IN_NUMBER;
            } else if (c == '=' || c == '?') {
                // ignored
            } else if (c == ';') {
                if (screen.ansi.state == AFTER_SEMICOLON || screen.ansi.param_count == MAX_PARAMS) {
                    flush_pending(screen);
                } else {
                    ++screen.ansi.param_count;
                    screen.ansi.state = AFTER_SEMICOLON;
                }
            } else {
                execute(screen, c);
            }
            break;
    }
}

// The end of the run of bytes above 27 from p: eight bytes at a time (a
// byte below 28 sets the top bit of its place in the lowest place first).
const uint8_t* plain_run_end(const uint8_t* p, const uint8_t* end) {
    constexpr uint64_t ONES = 0x0101010101010101ull, TOPS = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        const uint64_t below = (x - ONES * 28) & ~x & TOPS;
        if (below) return p + std::countr_zero(below) / 8;
        p += 8;
    }
    while (p < end && *p > 27) ++p;
    return p;
}

// The finals execute acts on (every other one shows the sequence).
bool acted_on(uint8_t f) {
    switch (f) {
        case 'A': case 'B': case 'C': case 'D': case 'H': case 'f': case 'J': case 'K':
        case 'h': case 'l': case 'm': case 's': case 'u':
            return true;
        default:
            return false;
    }
}

// In state 0 at an ESC: a sequence of Esc "[", digits and single ";" (five
// parameters at most) and a final that execute acts on, whole before end,
// executed as the byte-by-byte interpreter executes it. Returns the bytes it
// took; 0 for anything else, which the interpreter then takes byte by byte.
std::size_t whole_sequence(LocalScreen& screen, const uint8_t* esc, const uint8_t* end) {
    if (end - esc < 3 || esc[1] != '[') return 0;
    std::array<uint8_t, MAX_PARAMS> digits{};
    std::array<int32_t, MAX_PARAMS> value{};
    int k = 0;
    bool after_semicolon = false;
    const uint8_t* p = esc + 2;
    for (; p < end; ++p) {
        const uint8_t c = *p;
        if (c >= '0' && c <= '9') {
            if (digits[k] < MAX_PARAM_DIGITS) {
                value[k] = value[k] * 10 + (c - '0');
                ++digits[k];
            }
            after_semicolon = false;
        } else if (c == ';') {
            if (after_semicolon || k == MAX_PARAMS - 1) return 0;
            ++k;
            after_semicolon = true;
        } else {
            break;
        }
    }
    if (p == end || !acted_on(*p)) return 0;
    if (*p == 'm') {
        // As execute sets them: the interpreter's parameters stay as reset.
        std::array<int16_t, MAX_PARAMS> values;
        for (int i = 0; i <= k; ++i)
            values[i] = static_cast<int16_t>(digits[i] == 0 || value[i] > 32767 ? 1 : value[i]);
        set_attributes(screen, values.data(), k + 1);
        screen.ansi.pending_count = 0;
        return static_cast<std::size_t>(p - esc + 1);
    }
    AnsiInterpreter& a = screen.ansi;
    a.param_digits = digits;
    a.param_digits_value = value;
    a.param_count = k + 1;
    a.pending_count = 0;
    execute(screen, *p);
    return static_cast<std::size_t>(p - esc + 1);
}

}  // namespace

// A byte to DOS fast console output (INT 29h), which ANSI.SYS interprets.
void local_screen_detail::write_through_ansi_sys(uint8_t c) {
    Regs r;
    r.set_al(c);
    intr(0x29, r);
}

void local_screen_init() {
    // With ANSI.SYS, local bytes reach DOS through INT 29h (local_write_char);
    // the console itself writes the same video memory, so nothing is reopened.
    local_screen = LocalScreen{};
    remembered_shape = 'U';
}

namespace {
const KitReset local_screen_reset{local_screen_init};
}  // namespace

void cover_top_rows(LocalScreen& screen, uint8_t rows) {
    screen.rows_above = rows;
    screen.ansi.covered = false;
}

void local_write_text(LocalScreen& screen, const PString& text) { local_write_block(screen, text.data(), text.size()); }

void local_write_block(LocalScreen& screen, const uint8_t* data, std::size_t n) {
    const bool through_ansi_sys = local_through_ansi_sys(screen);
    const uint8_t* const end = data + n;
    while (data < end) {
        if (through_ansi_sys) [[unlikely]] {
            local_screen_detail::write_through_ansi_sys(*data++);
            continue;
        }
        // local_write_char's usual case, for the whole run of such bytes;
        // a whole sequence at once.
        if (screen.ansi.state == NORMAL && !screen.settings.margin_wrap_fix && !screen.ansi.covered) {
            const uint8_t* run_end = plain_run_end(data, end);
            if (run_end > data) {
                screen.ansi.pending_count = 0;
                crt::write_run(data, static_cast<std::size_t>(run_end - data));
                data = run_end;
                continue;
            }
            if (*data == 27) {
                if (const std::size_t taken = whole_sequence(screen, data, end)) {
                    data += taken;
                    continue;
                }
            }
        }
        local_screen_detail::write_char_rest(screen, *data++);
    }
}

// local_write_char after the ANSI.SYS question.
void local_screen_detail::write_char_rest(LocalScreen& screen, uint8_t c) {
    if (screen.ansi.state == NORMAL) {
        // State 0 empties pending in every case: c need not be kept there first.
        write_normal(screen, c);
        return;
    }
    if (screen.ansi.pending_count < MAX_PENDING) screen.ansi.pending[screen.ansi.pending_count++] = c;
    write_in_sequence(screen, c);
}

void set_cursor_shape(char shape) {
    const char s = (shape >= 'a' && shape <= 'z') ? static_cast<char>(shape - 32) : shape;
    uint8_t start, end;
    switch (s) {
        case 'B': start = 0; end = 7; break;
        case 'H': start = 4; end = 7; break;
        case 'U': start = 6; end = 7; break;
        case 'N': start = 0x20; end = 0; break;
        default: return;
    }
    Regs r;
    r.set_ah(0x01);
    r.set_ch(start);
    r.set_cl(end);
    intr(0x10, r);
    if (s != 'N') remembered_shape = s;
}

void hide_cursor() { set_cursor_shape('N'); }

void restore_cursor_shape() { set_cursor_shape(remembered_shape); }

char cursor_shape_letter() { return remembered_shape; }

void bios_goto_xy(uint8_t column, uint8_t row) {
    Regs r;
    r.set_ah(0x02);
    r.set_bh(0);
    r.set_dh(static_cast<uint8_t>(row - 1));
    r.set_dl(static_cast<uint8_t>(column - 1));
    intr(0x10, r);
}

bool shift_held() { return (peek(0x40, BDA_SHIFT_FLAGS) & 0x03) != 0; }

void local_beep() {
    crt::sound(400);
    crt::delay(150);
    crt::sound(300);
    crt::delay(100);
    crt::nosound();
}
