#include "machine/core/cp437.h"
#include "machine/video/crt.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/part_cache.h"
#include "machine/video/video.h"

namespace crt {

uint8_t text_attr = 0x07;
bool direct_video = true;

namespace {

// The window, 0-based and inclusive, and the last mode set.
struct Console {
    explicit Console(Machine&) : memory(mem_ptr(0, 0)) {
        install_video_services();
        reset_window();
        mode = video::mode();
        if (video::rows() > 25) mode |= MODE_FONT8X8;
    }
    ~Console();
    void reset_window() {
        min_x = 0;
        min_y = 0;
        max_x = static_cast<uint8_t>(video::cols() - 1);
        max_y = static_cast<uint8_t>(video::rows() - 1);
        window_set();
    }
    void window_set() {
        fitted_cols = fitted_rows = 0;
        seen_mode_cols = NOT_SEEN;
    }
    // The screen may have changed under the window (a mode set through the
    // BIOS); a window fitted to a screen of this size already fits.
    void fit_window(uint8_t cols, uint8_t rows) {
        if (cols == fitted_cols && rows == fitted_rows) [[likely]] return;
        uint8_t last_x = static_cast<uint8_t>(cols - 1), last_y = static_cast<uint8_t>(rows - 1);
        if (max_x > last_x) max_x = last_x;
        if (max_y > last_y) max_y = last_y;
        if (min_x > max_x) min_x = max_x;
        if (min_y > max_y) min_y = max_y;
        fitted_cols = cols;
        fitted_rows = rows;
    }
    // Reads the screen from the BIOS data area, fits the window to it and
    // remembers what the area said, for writes that find it unchanged.
    void look(video::TextScreen& s) {
        s = video::text_screen_in(memory);
        fit_window(s.cols, s.rows);
        const uint8_t* bda = memory + linear(0x40, 0);
        seen_mode_cols = mode_cols(bda);
        seen_rows = bda[BDA_ROWS_MINUS_1];
        cells = s.cells;
        cell_cols = s.cols;
    }
    // The mode byte and the low byte of the columns, which stand side by side.
    static uint32_t mode_cols(const uint8_t* bda) {
        static_assert(BDA_SCREEN_COLS == BDA_VIDEO_MODE + 1);
        uint16_t v;
        std::memcpy(&v, bda + BDA_VIDEO_MODE, sizeof v);
        return v;
    }
    // The screen and the window stand as last looked at.
    bool unchanged(const uint8_t* bda) const {
        return mode_cols(bda) == seen_mode_cols && bda[BDA_ROWS_MINUS_1] == seen_rows;
    }
    static constexpr uint32_t NOT_SEEN = 0x10000;   // no two bytes of the area are this
    uint8_t* const memory;   // the machine's address space
    uint8_t min_x = 0, min_y = 0, max_x = 79, max_y = 24;
    uint16_t mode = MODE_CO80;
    uint8_t fitted_cols = 0, fitted_rows = 0;   // 0: not fitted since the window was set
    uint32_t seen_mode_cols = NOT_SEEN;
    uint8_t seen_rows = 0;
    uint8_t* cells = nullptr;   // video memory then, and its columns
    uint8_t cell_cols = 80;
};

PartCache<Console> console_cache;
Console::~Console() { console_cache.forget(this); }

// The console and the screen, each looked up once (a console stands only
// where the video services do).
[[gnu::always_inline]] inline Console& con(video::TextScreen& s) {
    Console& c = console_cache.get();
    c.look(s);
    return c;
}

Console& con() {
    video::TextScreen s;
    return con(s);
}

// The BIOS calls, or their direct equivalents (with the screen read once).
void get_cursor(uint8_t& col, uint8_t& row) {
    if (direct_video) {
        col = video::cursor_col();
        row = video::cursor_row();
        return;
    }
    Regs r;
    r.set_ah(0x03);
    intr(0x10, r);
    col = r.dl();
    row = r.dh();
}

void put_cursor(uint8_t col, uint8_t row) {
    if (direct_video) {
        video::set_cursor(col, row);
        return;
    }
    Regs r;
    r.set_ah(0x02);
    r.set_dl(col);
    r.set_dh(row);
    intr(0x10, r);
}

void put_char(uint8_t col, uint8_t row, uint8_t c, uint8_t attr) {
    if (direct_video) {
        uint8_t* cell = video::cell(col, row);
        cell[0] = c;
        cell[1] = attr;
        return;
    }
    put_cursor(col, row);
    Regs r;
    r.set_ah(0x09);
    r.set_al(c);
    r.set_bl(attr);
    r.cx = 1;
    intr(0x10, r);
}

void get_cursor(const video::TextScreen& s, uint8_t& col, uint8_t& row) {
    if (!direct_video) return get_cursor(col, row);
    col = s.cursor[0];
    row = s.cursor[1];
}

void put_cursor(const video::TextScreen& s, uint8_t col, uint8_t row) {
    if (!direct_video) return put_cursor(col, row);
    s.cursor[0] = col;
    s.cursor[1] = row;
}

void put_char(const video::TextScreen& s, uint8_t col, uint8_t row, uint8_t c, uint8_t attr) {
    if (!direct_video) return put_char(col, row, c, attr);
    uint8_t* cell = s.cells + (static_cast<unsigned>(row) * s.cols + col) * 2;
    cell[0] = c;
    cell[1] = attr;
}

// n > 0 up, n < 0 down, 0 clear; rows and columns 0-based.
void scroll_region(int n, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    if (direct_video) {
        video::scroll(n, text_attr, top, left, bottom, right);
        return;
    }
    Regs r;
    r.set_ah(n >= 0 ? 0x06 : 0x07);
    r.set_al(static_cast<uint8_t>(n >= 0 ? n : -n));
    r.set_bh(text_attr);
    r.set_ch(top);
    r.set_cl(left);
    r.set_dh(bottom);
    r.set_dl(right);
    intr(0x10, r);
}

}  // namespace

void text_mode(uint16_t m) {
    Console& c = con();
    Regs r;
    r.ax = m & 0xFF;
    intr(0x10, r);
    if (m & MODE_FONT8X8) {
        Regs f;
        f.ax = 0x1112;
        intr(0x10, f);
    }
    c.mode = video::mode();
    if (video::rows() > 25) c.mode |= MODE_FONT8X8;
    c.reset_window();
    put_cursor(0, 0);
}

uint16_t last_mode() { return con().mode; }
uint8_t screen_rows() { return video::rows(); }
uint8_t screen_cols() { return video::cols(); }

void window(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
    Console& c = con();
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > video::cols() || y2 > video::rows()) return;
    c.min_x = static_cast<uint8_t>(x1 - 1);
    c.min_y = static_cast<uint8_t>(y1 - 1);
    c.max_x = static_cast<uint8_t>(x2 - 1);
    c.max_y = static_cast<uint8_t>(y2 - 1);
    c.window_set();
    put_cursor(c.min_x, c.min_y);
}

uint8_t window_min_x() { return static_cast<uint8_t>(con().min_x + 1); }
uint8_t window_min_y() { return static_cast<uint8_t>(con().min_y + 1); }
uint8_t window_max_x() { return static_cast<uint8_t>(con().max_x + 1); }
uint8_t window_max_y() { return static_cast<uint8_t>(con().max_y + 1); }

void gotoxy(uint8_t x, uint8_t y) {
    Console& c = con();
    if (x < 1 || y < 1) return;
    unsigned col = c.min_x + x - 1u, row = c.min_y + y - 1u;
    if (col > c.max_x || row > c.max_y) return;
    put_cursor(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
}

uint8_t wherex() {
    video::TextScreen s;
    Console& c = con(s);
    uint8_t col, row;
    get_cursor(s, col, row);
    return static_cast<uint8_t>(col - c.min_x + 1);
}

uint8_t wherey() {
    video::TextScreen s;
    Console& c = con(s);
    uint8_t col, row;
    get_cursor(s, col, row);
    return static_cast<uint8_t>(row - c.min_y + 1);
}

void clrscr() {
    Console& c = con();
    scroll_region(0, c.min_y, c.min_x, c.max_y, c.max_x);
    put_cursor(c.min_x, c.min_y);
}

void clreol() {
    Console& c = con();
    uint8_t col, row;
    get_cursor(col, row);
    if (col > c.max_x) return;
    scroll_region(0, row, col, row, c.max_x);
}

namespace {

// A character at the cursor, with every case: controls, the end of a row,
// the bottom of the window, the BIOS instead of video memory.
[[gnu::noinline]] void write_char_at(uint8_t ch) {
    video::TextScreen s;
    Console& c = con(s);
    uint8_t col, row;
    get_cursor(s, col, row);
    switch (ch) {
        case 7:
            bell();
            return;
        case 8:
            if (col > c.min_x) --col;
            break;
        case 10:
            ++row;
            break;
        case 13:
            col = c.min_x;
            break;
        default:
            put_char(s, col, row, ch, text_attr);
            if (++col > c.max_x) {
                col = c.min_x;
                ++row;
            }
            break;
    }
    if (row > c.max_y) {
        scroll_region(1, c.min_y, c.min_x, c.max_y, c.max_x);
        row = c.max_y;
    }
    put_cursor(s, col, row);
}

}  // namespace

void write_char(uint8_t ch) {
    // The usual case in short: a character to video memory inside the
    // window, the cursor one on in the same row, the screen as before.
    const Console* c = console_cache.held();
    if (c && ch > 13 && direct_video) [[likely]] {
        uint8_t* const bda = c->memory + linear(0x40, 0);
        const uint8_t col = bda[BDA_CURSOR_POS], row = bda[BDA_CURSOR_POS + 1];
        if (c->unchanged(bda) && col < c->max_x && row <= c->max_y) [[likely]] {
            uint8_t* cell = c->cells + (static_cast<unsigned>(row) * c->cell_cols + col) * 2;
            cell[0] = ch;
            cell[1] = text_attr;
            bda[BDA_CURSOR_POS] = static_cast<uint8_t>(col + 1);
            return;
        }
    }
    write_char_at(ch);
}

void write_text(const std::string& s) {
    for (unsigned char ch : s) write_char(ch);
}

void write_run(const uint8_t* s, std::size_t n) {
    while (n > 0) {
        // write_char's usual case for as many as stay inside the row.
        const Console* c = console_cache.held();
        if (c && direct_video) [[likely]] {
            uint8_t* const bda = c->memory + linear(0x40, 0);
            const uint8_t col = bda[BDA_CURSOR_POS], row = bda[BDA_CURSOR_POS + 1];
            if (c->unchanged(bda) && col < c->max_x && row <= c->max_y) [[likely]] {
                const std::size_t k = std::min<std::size_t>(n, c->max_x - col);
                uint8_t* cell = c->cells + (static_cast<unsigned>(row) * c->cell_cols + col) * 2;
                // Each cell as one word: the character's byte first in memory.
                constexpr bool little = std::endian::native == std::endian::little;
                const uint16_t attr = static_cast<uint16_t>(text_attr << (little ? 8 : 0));
                for (std::size_t i = 0; i < k; ++i) {
                    const uint16_t pair = static_cast<uint16_t>(attr | (s[i] << (little ? 0 : 8)));
                    std::memcpy(cell + 2 * i, &pair, 2);
                }
                bda[BDA_CURSOR_POS] = static_cast<uint8_t>(col + k);
                s += k;
                n -= k;
                if (n == 0) return;
            }
        }
        write_char_at(*s++);
        --n;
    }
}

void insline() {
    Console& c = con();
    uint8_t col, row;
    get_cursor(col, row);
    if (row < c.min_y || row > c.max_y) return;
    scroll_region(-1, row, c.min_x, c.max_y, c.max_x);
}

void delline() {
    Console& c = con();
    uint8_t col, row;
    get_cursor(col, row);
    if (row < c.min_y || row > c.max_y) return;
    scroll_region(1, row, c.min_x, c.max_y, c.max_x);
}

uint8_t char_at(uint8_t col, uint8_t row) {
    if (col >= video::cols() || row >= video::rows()) return 0;
    return video::cell(col, row)[0];
}

uint8_t attr_at(uint8_t col, uint8_t row) {
    if (col >= video::cols() || row >= video::rows()) return 0;
    return video::cell(col, row)[1];
}

std::string row_text(uint8_t row) {
    std::string out;
    if (row >= video::rows()) return out;
    const uint8_t* cells = video::cell(0, row);
    for (unsigned i = 0; i < video::cols(); ++i) append_utf8(out, cp437_to_unicode(cells[2 * i]));
    return out;
}

}  // namespace crt
