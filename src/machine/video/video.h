// The video adapter and its BIOS (INT 10h), and DOS fast console output
// (INT 29h). Video memory at B800:0000 (B000:0000 in mode 7) is the local
// screen: a cell is a character byte followed by an attribute byte. The BIOS
// data area keeps the mode (0049h), the columns (004Ah), the cursor of each
// page (0050h), the cursor shape (0060h: end line, then start line) and the
// rows minus one (0084h).
//
// Settings: VEXLOR_ADAPTER=vga|ega|cga|mda (default vga), VEXLOR_VIDEO=
// colour|mono (default colour; mono starts in mode 7; mda is always mono).
// With VEXLOR_ANSI_SYS on, bytes written with INT 29h go through a small
// ANSI.SYS (cursor moves, erase, colours); otherwise INT 29h is the BIOS
// teletype output.
//
// The INT 10h functions: 00h mode set (0-3, 7; bit 7 of AL keeps the screen),
// 01h cursor shape, 02h/03h cursor position, 05h page (kept, page 0 shown),
// 06h/07h scroll, 08h read cell, 09h/0Ah write character, 0Eh teletype,
// 0Fh mode query, 11h font load (1111h 8x14, 1112h 8x8: 43 lines on EGA and
// 50 on VGA, 1114h 8x16, 1130h font info), 12h BL=10h EGA information and 1Ah
// display combination (VGA).
#pragma once

#include <cstdint>

#include "machine/core/memory.h"

namespace video {

enum Adapter : uint8_t { ADAPTER_MDA, ADAPTER_CGA, ADAPTER_EGA, ADAPTER_VGA };

constexpr uint8_t max_rows = 50;   // the most a font gives

Adapter adapter();
bool mono_display();             // a monochrome monitor (mode 7 only)

uint8_t mode();                  // BIOS video mode (0049h)
uint8_t rows();                  // 25, 43 or 50 (0084h + 1)
uint8_t cols();                  // 80 or 40 (004Ah)
uint16_t segment();              // B000h in mode 7, else B800h
uint8_t* cell(uint8_t col, uint8_t row);   // 0-based; the character byte, the attribute follows

// rows(), cols() and segment() from the BIOS data area at bda (mem_ptr(0x40, 0)).
inline uint8_t rows_in(const uint8_t* bda) {
    const unsigned r = bda[BDA_ROWS_MINUS_1] + 1u;
    return static_cast<uint8_t>(r < 25 || r > max_rows ? 25 : r);
}
inline uint8_t cols_in(const uint8_t* bda) { return bda[BDA_SCREEN_COLS] == 40 ? 40 : 80; }
inline uint16_t segment_in(const uint8_t* bda) { return bda[BDA_VIDEO_MODE] == 7 ? 0xB000 : 0xB800; }

// The screen as a write path sees it, read once: video memory from row 0,
// column 0, its size, and the cursor of page 0 (column, row: 0040:0050).
struct TextScreen {
    uint8_t* cells;
    uint8_t cols, rows;
    uint8_t* cursor;
};
TextScreen text_screen();
// The same read from the address space at memory (mem_ptr(0, 0)), for a
// caller that knows the video services of its machine are installed.
inline TextScreen text_screen_in(uint8_t* memory) {
    uint8_t* const bda = memory + linear(0x40, 0);
    return TextScreen{memory + linear(segment_in(bda), 0), cols_in(bda), rows_in(bda), bda + BDA_CURSOR_POS};
}

// The BIOS services, also reachable through INT 10h.
void set_mode(uint8_t mode);     // bit 7: do not clear video memory
void load_font(uint8_t height);  // 8, 14 or 16 (EGA/VGA only; recomputes the rows)
uint8_t cursor_col();            // page 0, 0-based
uint8_t cursor_row();
void set_cursor(uint8_t col, uint8_t row);
void set_cursor_shape(uint8_t start, uint8_t end);  // start bit 5: hidden
uint8_t cursor_start();
uint8_t cursor_end();
bool cursor_hidden();
// Scrolls the rectangle (0-based, inclusive) up (n > 0) or down (n < 0) by
// |n| rows, filling with spaces in attr; n = 0 clears it.
void scroll(int n, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void teletype(uint8_t c);        // INT 10h AH=0Eh: BEL, BS, CR and LF act; scrolls the screen

}  // namespace video

// Installs the video, keyboard and console BIOS services (INT 10h, 16h, 29h)
// of the current machine. Done on first use of crt, video or keyboard too;
// in-process tests may call it to make the vectors answer.
void install_video_services();

// The program's local console, set up once by the main program: the BIOS
// services above, the renderer (VEXLOR_CONSOLE: unset = the controlling
// terminal when standard output is a terminal and no COM line is "stdio";
// "terminal" = the controlling terminal; "none"; a device path; or
// "unix:PATH", a socket a sysop attaches to, see console_socket.h), the key
// sources (that terminal, VEXLOR_KEYBOARD) and the screen dump at exit
// (VEXLOR_SCREEN_DUMP). The terminal is restored however the program ends
// (halt, exit, a fatal signal). In-process tests use install_video_services().
void install_video_bios();
