/*
 * Gets and returns DOS memory through INT 21h; carry after the request becomes segment 0, meaning
 * no block.
 */
#include "serial/dos_memory.h"

#include "machine/core/cpu.h"

uint16_t allocate_dos_memory(uint16_t paragraphs) {
    Regs r;
    r.ax = 0x4800;
    r.bx = paragraphs;
    intr(0x21, r);
    return r.carry() ? 0 : r.ax;
}

void free_dos_memory(uint16_t segment) {
    if (segment == 0) return;
    Regs r;
    r.ax = 0x4900;
    r.es = segment;
    intr(0x21, r);
}
