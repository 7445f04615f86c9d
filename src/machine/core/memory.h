// The address space: 1 MiB + 64 KiB addressed as segment:offset.
// 0000:0000 vector table, 0040:0000 BIOS data area, B800:0000 / B000:0000
// video memory, E000:0000 EMS page frame, F000:FFFE model byte.
#pragma once

#include <cstdint>

constexpr uint32_t linear(uint16_t seg, uint16_t off) { return (static_cast<uint32_t>(seg) << 4) + off; }

uint8_t* mem_ptr(uint16_t seg, uint16_t off);   // stays valid for the machine's life
uint8_t peek(uint16_t seg, uint16_t off);       // 0040:006C..006F refresh the tick count first
uint16_t peekw(uint16_t seg, uint16_t off);
uint32_t peekl(uint16_t seg, uint16_t off);
void poke(uint16_t seg, uint16_t off, uint8_t v);
void pokew(uint16_t seg, uint16_t off, uint16_t v);
void pokel(uint16_t seg, uint16_t off, uint32_t v);

// BIOS data area offsets (segment 0040h) the door and the machine use.
enum : uint16_t {
    BDA_COM_BASES = 0x0000,    // 4 words
    BDA_SHIFT_FLAGS = 0x0017,
    BDA_VIDEO_MODE = 0x0049,
    BDA_SCREEN_COLS = 0x004A,
    BDA_CURSOR_POS = 0x0050,   // page 0: column, row
    BDA_CURSOR_SHAPE = 0x0060, // end line, start line
    BDA_TICKS = 0x006C,        // dword
    BDA_MIDNIGHT = 0x0070,
    BDA_ROWS_MINUS_1 = 0x0084,
};
