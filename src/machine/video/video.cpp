/*
 * Emulates a text-mode video adapter and its BIOS calls on the machine's own memory. The first use
 * of vid() builds Video, which reads the settings, hooks the interrupt vectors and sets the
 * starting mode; that is why the accessors call vid() even when they drop its result. From then on
 * mode, cursor and size live in the BIOS data area at segment 40h and the text in video memory, so
 * a program that writes those bytes itself is seen by the next read. int10 unpacks registers and,
 * for many functions, calls the public functions below.
 */
#include "machine/video/video.h"

#include <cstring>
#include <strings.h>

#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/part_cache.h"
#include "machine/core/settings.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"

void fast_console_write(uint8_t c);   // ansi_sys.cpp

namespace video {
namespace {

constexpr uint16_t video_memory_bytes = 0x8000;   // 32 KiB behind each segment

// BIOS data area fields set by a mode set besides those in memory.h.
enum : uint16_t {
    BDA_EQUIPMENT = 0x0010,
    BDA_PAGE_SIZE = 0x004C,
    BDA_PAGE_START = 0x004E,
    BDA_ACTIVE_PAGE = 0x0062,
    BDA_CRTC_PORT = 0x0063,
    BDA_CHAR_HEIGHT = 0x0085,
};

// Without a setting the adapter is VGA. Names match in any letter case; an unknown one ends in
// bad_value, after which there is no return statement, so that call must not come back.
Adapter adapter_setting() {
    auto v = settings::get("VEXLOR_ADAPTER");
    if (!v) return ADAPTER_VGA;
    static const struct { const char* name; Adapter a; } names[] = {
        {"vga", ADAPTER_VGA}, {"ega", ADAPTER_EGA}, {"cga", ADAPTER_CGA}, {"mda", ADAPTER_MDA}};
    for (auto& n : names)
        if (strcasecmp(v->c_str(), n.name) == 0) return n.a;
    settings::bad_value("VEXLOR_ADAPTER", *v, "vga, ega, cga or mda");
}

// The spelling is checked before the adapter is looked at, so a wrong word is reported even with
// mda, where the answer is mono whatever the setting says. With cga, mono is refused; v is set
// there, since mono can only be true after a value was read.
bool mono_setting(Adapter a) {
    auto v = settings::get("VEXLOR_VIDEO");
    bool mono = false;
    if (v) {
        if (strcasecmp(v->c_str(), "mono") == 0)
            mono = true;
        else if (strcasecmp(v->c_str(), "colour") != 0 && strcasecmp(v->c_str(), "color") != 0)
            settings::bad_value("VEXLOR_VIDEO", *v, "colour or mono");
    }
    if (a == ADAPTER_MDA) return true;
    if (a == ADAPTER_CGA && mono) settings::bad_value("VEXLOR_VIDEO", *v, "colour with VEXLOR_ADAPTER=cga");
    return mono;
}

const settings::Check adapter_check{"VEXLOR_ADAPTER", [](const char*) { (void)adapter_setting(); }};
const settings::Check video_check{"VEXLOR_VIDEO", [](const char*) { (void)mono_setting(adapter_setting()); }};

// Declared early because Video's constructor registers it, while its body needs Video complete.
void int10(Regs& r, void*);

struct Video {
    explicit Video(Machine&) : adapter(adapter_setting()), mono(mono_setting(adapter)) {
        set_vector(0x10, register_handler(int10, nullptr));
        set_vector(0x29, register_handler([](Regs& r, void*) { fast_console_write(r.al()); }, nullptr));
        install_keyboard_services();   // the BIOS sets up the keyboard with the screen
        // apply_mode is used directly because set_mode would go through vid() while this object is
        // still being built. Mode 7 or 3, chosen by mono, passes mode_allowed here.
        apply_mode(mono ? 7 : 3, true);
    }
    ~Video();

    // A mono display takes mode 7 alone; a colour one takes 0 to 3, and mode 7 only on VGA.
    bool mode_allowed(uint8_t m) const {
        if (mono) return m == 7;
        if (m <= 3) return true;
        return m == 7 && adapter == ADAPTER_VGA;
    }
    uint8_t default_char_height() const {
        switch (adapter) {
            case ADAPTER_VGA: return 16;
            case ADAPTER_EGA: return 14;
            case ADAPTER_MDA: return 14;
            default: return 8;
        }
    }
    // A mode that is not allowed leaves everything as it was. Bit 7 of al is split off first: 83h
    // sets mode 3 and keeps the text, 03h clears it; first forces the clear whatever bit 7 says.
    void apply_mode(uint8_t al, bool first) {
        uint8_t m = al & 0x7F;
        if (!mode_allowed(m)) return;
        bool clear = !(al & 0x80) || first;
        uint8_t columns = m <= 1 ? 40 : 80;
        poke(0x40, BDA_VIDEO_MODE, m);
        pokew(0x40, BDA_SCREEN_COLS, columns);
        pokew(0x40, BDA_PAGE_SIZE, m <= 1 ? 0x0800 : 0x1000);
        pokew(0x40, BDA_PAGE_START, 0);
        for (uint16_t i = 0; i < 16; ++i) poke(0x40, static_cast<uint16_t>(BDA_CURSOR_POS + i), 0);
        // Cursor shape: end line at 0060h, start line at 0061h.
        poke(0x40, BDA_CURSOR_SHAPE, m == 7 ? 0x0C : 0x07);
        poke(0x40, BDA_CURSOR_SHAPE + 1, m == 7 ? 0x0B : 0x06);
        poke(0x40, BDA_ACTIVE_PAGE, 0);
        pokew(0x40, BDA_CRTC_PORT, m == 7 ? 0x3B4 : 0x3D4);
        poke(0x40, BDA_ROWS_MINUS_1, 24);
        pokew(0x40, BDA_CHAR_HEIGHT, default_char_height());
        // Bits 4 and 5 tell the video mode and are replaced, the rest is kept: 0033h becomes
        // 0003h, then 0023h in mode 3.
        uint16_t equip = peekw(0x40, BDA_EQUIPMENT) & ~0x30;
        pokew(0x40, BDA_EQUIPMENT, equip | (m == 7 ? 0x30 : m <= 1 ? 0x10 : 0x20));
        if (clear) {
            uint8_t* p = mem_ptr(m == 7 ? 0xB000 : 0xB800, 0);
            for (uint16_t i = 0; i < video_memory_bytes; i += 2) {
                p[i] = ' ';
                p[i + 1] = 0x07;
            }
        }
    }
    // Derives the rows from the scan lines: on VGA 400 / 8 gives 50 and 400 / 16 gives 25; on EGA
    // 350 / 14 gives 25. height is the divisor and must not be 0. CGA and MDA keep their rows.
    // Video memory is not touched.
    void apply_font(uint8_t height) {
        if (adapter != ADAPTER_EGA && adapter != ADAPTER_VGA) return;
        uint16_t scan_lines = adapter == ADAPTER_VGA ? 400 : 350;
        if (peek(0x40, BDA_VIDEO_MODE) == 7 && adapter == ADAPTER_VGA) scan_lines = 400;
        unsigned r = scan_lines / height;
        if (height == 8 && adapter == ADAPTER_EGA) r = 43;
        if (r > max_rows) r = max_rows;
        poke(0x40, BDA_ROWS_MINUS_1, static_cast<uint8_t>(r - 1));
        pokew(0x40, BDA_CHAR_HEIGHT, height);
    }

    // Declared before mono because the constructor computes mono from it, and members are
    // initialised in this order.
    Adapter adapter;
    bool mono;
};

PartCache<Video> video_cache;

// Drops the cached pointer, so that vid() does not hand out a destroyed Video.
Video::~Video() { video_cache.forget(this); }

Video& vid() { return video_cache.get(); }

void int10(Regs& r, void*) {
    switch (r.ah()) {
        case 0x00:
            set_mode(r.al());
            break;
        case 0x01:
            set_cursor_shape(r.ch(), r.cl());
            break;
        case 0x02:
            // Eight pages have a cursor; that of page 3 lies at BDA_CURSOR_POS + 6. A higher page
            // would write past the table, so it is ignored.
            if (r.bh() < 8) {
                poke(0x40, static_cast<uint16_t>(BDA_CURSOR_POS + 2 * r.bh()), r.dl());
                poke(0x40, static_cast<uint16_t>(BDA_CURSOR_POS + 2 * r.bh() + 1), r.dh());
            }
            break;
        case 0x03:
            if (r.bh() < 8) {
                r.set_dl(peek(0x40, static_cast<uint16_t>(BDA_CURSOR_POS + 2 * r.bh())));
                r.set_dh(peek(0x40, static_cast<uint16_t>(BDA_CURSOR_POS + 2 * r.bh() + 1)));
            }
            r.set_ch(cursor_start());
            r.set_cl(cursor_end());
            break;
        case 0x05:
            if (r.al() < 8) poke(0x40, BDA_ACTIVE_PAGE, r.al());
            break;
        case 0x06:
        case 0x07: {
            int n = r.al();
            // scroll takes the direction from the sign, while AL = 0 means clear for both
            // functions and needs none.
            if (n != 0 && r.ah() == 0x07) n = -n;
            scroll(n, r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
            break;
        }
        case 0x08: {
            const uint8_t* c = cell(cursor_col(), cursor_row());
            r.set_al(c[0]);
            r.set_ah(c[1]);
            break;
        }
        case 0x09:
        case 0x0A: {
            // From the cursor on, in reading order, to the end of the screen at most.
            unsigned pos = cursor_row() * cols() + cursor_col();
            unsigned end = static_cast<unsigned>(rows()) * cols();
            // With the cursor at column 78 of row 24 on 80 by 25, pos is 1998 and end 2000, so CX
            // = 10 writes two cells. The cursor stays where it is.
            for (unsigned i = 0; i < r.cx && pos < end; ++i, ++pos) {
                uint8_t* c = cell(static_cast<uint8_t>(pos % cols()), static_cast<uint8_t>(pos / cols()));
                c[0] = r.al();
                if (r.ah() == 0x09) c[1] = r.bl();
            }
            break;
        }
        case 0x0E:
            teletype(r.al());
            break;
        case 0x0F:
            r.set_al(mode());
            r.set_ah(cols());
            r.set_bh(peek(0x40, BDA_ACTIVE_PAGE));
            break;
        case 0x11:
            switch (r.al()) {
                case 0x01: case 0x11: vid().apply_font(14); break;
                case 0x02: case 0x12: vid().apply_font(8); break;
                case 0x04: case 0x14: vid().apply_font(16); break;
                case 0x30:
                    if (vid().adapter == ADAPTER_EGA || vid().adapter == ADAPTER_VGA) {
                        r.cx = peekw(0x40, BDA_CHAR_HEIGHT);
                        r.set_dl(static_cast<uint8_t>(rows() - 1));
                    }
                    break;
                default: break;
            }
            break;
        case 0x12:
            if (r.bl() == 0x10 && (vid().adapter == ADAPTER_EGA || vid().adapter == ADAPTER_VGA)) {
                r.set_bh(vid().mono ? 1 : 0);
                r.set_bl(3);   // 256 KiB
                r.set_ch(0);
                r.set_cl(vid().mono ? 0x0B : 0x09);
            }
            break;
        case 0x1A:
            if (r.al() == 0x00 && vid().adapter == ADAPTER_VGA) {
                r.set_al(0x1A);
                r.set_bl(vid().mono ? 0x07 : 0x08);
                r.set_bh(0);
            }
            break;
        default:
            break;   // unsupported: registers unchanged
    }
}

}  // namespace

Adapter adapter() { return vid().adapter; }
bool mono_display() { return vid().mono; }

uint8_t mode() {
    vid();
    return peek(0x40, BDA_VIDEO_MODE);
}

uint8_t rows() {
    vid();
    return rows_in(mem_ptr(0x40, 0));
}

uint8_t cols() {
    vid();
    return cols_in(mem_ptr(0x40, 0));
}

uint16_t segment() {
    vid();
    return segment_in(mem_ptr(0x40, 0));
}

uint8_t* cell(uint8_t col, uint8_t row) {
    return mem_ptr(segment(), static_cast<uint16_t>((row * cols() + col) * 2));
}

TextScreen text_screen() {
    vid();
    return text_screen_in(mem_ptr(0, 0));
}

void set_mode(uint8_t m) { vid().apply_mode(m, false); }
void load_font(uint8_t height) { vid().apply_font(height); }

uint8_t cursor_col() {
    vid();
    return peek(0x40, BDA_CURSOR_POS);
}

uint8_t cursor_row() {
    vid();
    return peek(0x40, BDA_CURSOR_POS + 1);
}

void set_cursor(uint8_t col, uint8_t row) {
    vid();
    poke(0x40, BDA_CURSOR_POS, col);
    poke(0x40, BDA_CURSOR_POS + 1, row);
}

void set_cursor_shape(uint8_t start, uint8_t end) {
    vid();
    poke(0x40, BDA_CURSOR_SHAPE, end);
    poke(0x40, BDA_CURSOR_SHAPE + 1, start);
}

uint8_t cursor_start() {
    vid();
    return peek(0x40, BDA_CURSOR_SHAPE + 1);
}

uint8_t cursor_end() {
    vid();
    return peek(0x40, BDA_CURSOR_SHAPE);
}

bool cursor_hidden() { return (cursor_start() & 0x20) != 0; }

// Clamps the rectangle to the screen, moves the rows that survive, then blanks the k freed rows.
// Scrolling rows 0 to 24 up by 1 moves rows 1-24 to 0-23 and blanks row 24; scrolling rows 2 to 10
// down by 3 moves rows 2-7 to 5-10 and blanks 2-4.
void scroll(int n, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    const TextScreen s = text_screen();
    const uint8_t last_row = static_cast<uint8_t>(s.rows - 1), last_col = static_cast<uint8_t>(s.cols - 1);
    if (bottom > last_row) bottom = last_row;
    if (right > last_col) right = last_col;
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    int k = n < 0 ? -n : n;
    // Zero, or a count that leaves no row, clears the rectangle: moved becomes 0 and first_blank
    // is top either way.
    if (k == 0 || k >= height) k = height;
    const std::size_t pitch = static_cast<std::size_t>(s.cols) * 2;
    const std::size_t width_bytes = static_cast<std::size_t>(right - left + 1) * 2;
    auto at = [&](int r) { return s.cells + static_cast<std::size_t>(r) * pitch + static_cast<std::size_t>(left) * 2; };
    const int moved = height - k;   // rows that keep their text
    if (moved > 0 && width_bytes == pitch) {
        // Whole rows: one move (the rows lie one after the other).
        if (n >= 0)
            std::memmove(at(top), at(top + k), static_cast<std::size_t>(moved) * pitch);
        else
            std::memmove(at(top + k), at(top), static_cast<std::size_t>(moved) * pitch);
    } else if (n >= 0) {
        // Upwards the top row goes first, and downwards the bottom one, so that each row is read
        // before it is overwritten.
        for (int r = top; r + k <= bottom; ++r) std::memmove(at(r), at(r + k), width_bytes);
    } else {
        for (int r = bottom; r - k >= top; --r) std::memmove(at(r), at(r - k), width_bytes);
    }
    const int first_blank = n >= 0 ? bottom - k + 1 : top;
    // Spaces in attr, four cells at a time as the bytes lie in memory.
    const uint8_t blank[8] = {' ', attr, ' ', attr, ' ', attr, ' ', attr};
    for (int r = first_blank; r < first_blank + k; ++r) {
        uint8_t* c = at(r);
        std::size_t i = 0;
        for (; i + 8 <= width_bytes; i += 8) std::memcpy(c + i, blank, 8);
        for (; i < width_bytes; i += 2) std::memcpy(c + i, blank, 2);
    }
}

// The control codes change col and row only; the shared end then scrolls if needed and stores
// them. BEL returns before that, since the cursor does not move.
void teletype(uint8_t c) {
    uint8_t col = cursor_col(), row = cursor_row();
    const uint8_t last_row = static_cast<uint8_t>(rows() - 1);
    switch (c) {
        case 7:
            crt::bell();
            return;
        case 8:
            if (col > 0) --col;
            break;
        case 10:
            ++row;
            break;
        case 13:
            col = 0;
            break;
        default:
            cell(col, row)[0] = c;
            // Writing at column 79 of row 24 gives column 0 of row 25; the scroll below brings it
            // back to row 24.
            if (++col >= cols()) {
                col = 0;
                ++row;
            }
            break;
    }
    if (row > last_row) {
        // The new row takes the attribute of the cell under the cursor.
        uint8_t attr = cell(col, last_row)[1];
        scroll(1, attr, 0, 0, last_row, static_cast<uint8_t>(cols() - 1));
        row = last_row;
    }
    set_cursor(col, row);
}

}  // namespace video

void install_video_services() { video::vid(); }
