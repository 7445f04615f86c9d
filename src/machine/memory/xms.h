// Extended memory: an XMS 3.0 driver found through INT 2Fh (AX=4300h
// answers 80h, AX=4310h gives the entry point in ES:BX) and called there
// with the function in AH: 00h version, 08h free memory, 09h allocate, 0Ah
// free, 0Bh move, 0Eh handle information, 0Fh resize. 15 MiB of extended
// memory; a move names handle 0 for conventional memory, with a
// segment:offset in place of the 32-bit offset.
#pragma once

#include <cstdint>

#include "machine/core/cpu.h"

namespace xms {

constexpr uint16_t TOTAL_KB = 15360;

// Error codes (BL when AX = 0).
enum : uint8_t {
    XMS_NOT_IMPLEMENTED = 0x80,
    XMS_NO_MEMORY = 0xA0,
    XMS_NO_HANDLES = 0xA1,
    XMS_INVALID_HANDLE = 0xA2,
    XMS_INVALID_SOURCE_HANDLE = 0xA3,
    XMS_INVALID_SOURCE_OFFSET = 0xA4,
    XMS_INVALID_DEST_HANDLE = 0xA5,
    XMS_INVALID_DEST_OFFSET = 0xA6,
    XMS_INVALID_LENGTH = 0xA7,
};

// Loads the driver: its answers join INT 2Fh (done as DOS starts).
void install();
// The multiplex answers of the driver (INT 2Fh); false for any other AX.
bool multiplex(Regs& r);
// Kilobytes allocated now (tests).
uint32_t kb_in_use();

}  // namespace xms

namespace xms {

// Function 0Bh through the driver's entry: length bytes from the source
// (handle, 32-bit offset) to the destination; handle 0 takes a
// segment:offset (segment in the high word). The move structure is built at
// seg:off. True when the driver answered AX = 1.
bool move(FarPtr entry, uint16_t seg, uint16_t off, uint32_t length, uint16_t source_handle, uint32_t source_offset,
          uint16_t dest_handle, uint32_t dest_offset);

}  // namespace xms
