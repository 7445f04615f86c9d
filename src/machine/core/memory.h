// The address space: 1 MiB + 64 KiB addressed as segment:offset.
// 0000:0000 vector table, 0040:0000 BIOS data area, B800:0000 / B000:0000
// video memory, E000:0000 EMS page frame, F000:FFFE model byte.
#pragma once

#include <cstdint>

#include "machine/core/machine.h"

constexpr uint32_t linear(uint16_t seg, uint16_t off) { return (static_cast<uint32_t>(seg) << 4) + off; }

// Video and port code touch memory byte by byte: the address space of the
// current machine is found with one compare while the machine stays the same.
namespace memory_detail {
struct Cache {
    const void* machine = &no_machine;
    uint8_t* base = nullptr;
};
extern Cache cache;
uint8_t* base_of_machine();
uint32_t refresh_ticks();   // bios_ticks(), for reads of 0040:006C..006F
constexpr bool touches_ticks(uint16_t seg, uint16_t off, unsigned n) {
    const uint32_t lo = linear(seg, off), t = linear(0x40, 0x6C);
    return lo < t + 4 && t < lo + n;
}
inline uint8_t* base() {
    return Machine::current_or_null() == cache.machine ? cache.base : base_of_machine();
}
}  // namespace memory_detail

// Stays valid for the machine's life.
inline uint8_t* mem_ptr(uint16_t seg, uint16_t off) { return memory_detail::base() + linear(seg, off); }
// 0040:006C..006F refresh the tick count first.
inline uint8_t peek(uint16_t seg, uint16_t off) {
    if (memory_detail::touches_ticks(seg, off, 1)) memory_detail::refresh_ticks();
    return *mem_ptr(seg, off);
}
inline uint16_t peekw(uint16_t seg, uint16_t off) {
    if (memory_detail::touches_ticks(seg, off, 2)) memory_detail::refresh_ticks();
    const uint8_t* p = mem_ptr(seg, off);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t peekl(uint16_t seg, uint16_t off) {
    if (memory_detail::touches_ticks(seg, off, 4)) memory_detail::refresh_ticks();
    const uint8_t* p = mem_ptr(seg, off);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline void poke(uint16_t seg, uint16_t off, uint8_t v) { *mem_ptr(seg, off) = v; }
inline void pokew(uint16_t seg, uint16_t off, uint16_t v) {
    uint8_t* p = mem_ptr(seg, off);
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
inline void pokel(uint16_t seg, uint16_t off, uint32_t v) {
    uint8_t* p = mem_ptr(seg, off);
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}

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
