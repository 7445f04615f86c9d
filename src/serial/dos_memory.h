// Blocks of DOS memory, asked of DOS as any program asks (INT 21h 48h/49h).
#pragma once

#include <cstdint>

// A block of paragraphs * 16 bytes: its segment, 0 when DOS has no room.
uint16_t allocate_dos_memory(uint16_t paragraphs);
// Gives a block back (segment 0 does nothing).
void free_dos_memory(uint16_t segment);
