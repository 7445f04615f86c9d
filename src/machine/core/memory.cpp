#include "machine/core/memory.h"

#include <vector>

#include "machine/core/bios.h"
#include "machine/core/clock.h"
#include "machine/core/machine.h"

namespace {

constexpr uint32_t address_space_size = 0x110000;  // 1 MiB + 64 KiB (the HMA)

// Video and port code touch memory byte by byte: keep the part lookup off that path.
uint64_t cached_serial = 0;
uint8_t* cached = nullptr;

struct Memory {
    explicit Memory(Machine& m) : bytes(address_space_size, 0), serial(m.serial()) { bios_init_memory(bytes.data()); }
    ~Memory() {
        if (cached_serial == serial) cached_serial = 0;
    }
    std::vector<uint8_t> bytes;
    uint64_t serial;
};

uint8_t* byte_at(uint32_t lin) {
    Machine& m = machine();
    if (m.serial() != cached_serial) {
        cached = m.part<Memory>().bytes.data();
        cached_serial = m.serial();
    }
    return cached + lin;
}

bool touches_ticks(uint16_t seg, uint16_t off, unsigned n) {
    uint32_t lo = linear(seg, off), hi = lo + n;
    uint32_t t = linear(0x40, BDA_TICKS);
    return lo < t + 4 && t < hi;
}

}  // namespace

uint8_t* mem_ptr(uint16_t seg, uint16_t off) { return byte_at(linear(seg, off)); }

uint8_t peek(uint16_t seg, uint16_t off) {
    if (touches_ticks(seg, off, 1)) bios_ticks();
    return *mem_ptr(seg, off);
}

uint16_t peekw(uint16_t seg, uint16_t off) {
    if (touches_ticks(seg, off, 2)) bios_ticks();
    const uint8_t* p = mem_ptr(seg, off);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t peekl(uint16_t seg, uint16_t off) {
    if (touches_ticks(seg, off, 4)) bios_ticks();
    const uint8_t* p = mem_ptr(seg, off);
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void poke(uint16_t seg, uint16_t off, uint8_t v) { *mem_ptr(seg, off) = v; }

void pokew(uint16_t seg, uint16_t off, uint16_t v) {
    uint8_t* p = mem_ptr(seg, off);
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}

void pokel(uint16_t seg, uint16_t off, uint32_t v) {
    uint8_t* p = mem_ptr(seg, off);
    for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xFF;
}
