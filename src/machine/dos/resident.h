// The resident part of a program that swaps itself out to run a child. It
// stands in the first RESIDENT_PARAS paragraphs of the program's PSP: the
// loader's code at 31Ah, a restore routine for the swap method at 4D0h, the
// swap parameters at 28Fh and the first block descriptor at 2F3h, with the
// load's program path, command tail, FCBs and parameter block below them.
//
// The code bytes are the machine's: they stand in ROM at SOURCE_SEGMENT and
// are copied into the PSP by the program. There is no CPU to run them: when
// a far call reaches the loader's bytes at PSP:31Ah, the machine carries out
// the loader natively, with BX = the resident size in paragraphs, CX = the
// paragraphs of the environment block to copy to PSP + RESIDENT_PARAS, DS =
// its segment:
//   - copy the environment block into place;
//   - when something was swapped (a method other than none): shrink the
//     program's block to the resident size and free its other blocks but the
//     environment block kept for the child (a freed environment block of the
//     program leaves 0 at PSP 2Ch);
//   - load and execute (INT 21h 4B00h, program at PSP:0BCh, parameter block
//     at PSP:082h);
//   - put the hidden handles back (HIDDEN_HANDLES, for handles 5 to 19, into
//     the table at PSP 18h) and each kept standard handle (KEPT_HANDLES, FFh
//     none) onto handles 0 to 2, closing what stands there;
//   - when something was swapped: grow the program's block to its old size,
//     read its data back, then for each further block its descriptor, the
//     block re-created at its old segment and its data; release the swap
//     space. A failure on the way back ends the program with exit code 255.
// It returns AX and the carry flag of the load.
#pragma once

#include <cstdint>

#include "machine/core/cpu.h"
#include "machine/core/pstring.h"

namespace resident {

constexpr uint16_t RESIDENT_PARAS = 0x58;   // 1408 bytes from the PSP

// PSP offsets.
constexpr uint16_t SAVED_AREA = 0x5C;          // the bytes the resident part overwrites, 1316 of them
constexpr uint16_t SAVED_STACK = 0x5C;         // SS:SP of the program
constexpr uint16_t FCB1 = 0x60;
constexpr uint16_t FCB2 = 0x70;
constexpr uint16_t LOAD_BLOCK = 0x82;          // environment segment, tail, FCB pointers
constexpr uint16_t OLD_DIVIDE_VECTOR = 0x92;
constexpr uint16_t PROGRAM = 0xBC;             // the child's path, zero-terminated (81 bytes)
constexpr uint16_t TAIL = 0x10E;               // length, text, carriage return
constexpr uint16_t SCRATCH = 0x190;            // bottom of the resident stack: XMS move structures, a descriptor
constexpr uint16_t STACK_TOP = 0x28E;
constexpr uint16_t PARAMETERS = 0x28F;         // 100 bytes, below
constexpr uint16_t FIRST_DESCRIPTOR = 0x2F3;   // 16 bytes
constexpr uint16_t KEPT_HANDLES = 0x303;       // 3 bytes: what handles 0-2 name while redirected
constexpr uint16_t HIDDEN_HANDLES = 0x306;     // 15 bytes: handles 5-19 as the program had them
constexpr uint16_t CODE = 0x31A;               // the loader, 438 bytes
constexpr uint16_t RESTORE = 0x4D0;            // the method's restore routine, 168 bytes
constexpr uint16_t SAVED_AREA_SIZE = 1316;
constexpr uint16_t CODE_SIZE = 438;
constexpr uint16_t RESTORE_SIZE = 168;
constexpr uint16_t IRET = CODE + 3;   // an IRET byte of the loader, for the divide-error vector

// Swap parameters, offsets from PARAMETERS.
constexpr uint16_t P_XMS_ENTRY = 0x00;         // far pointer
constexpr uint16_t P_FIRST_MCB = 0x04;
constexpr uint16_t P_OWN_MCB = 0x06;
constexpr uint16_t P_ENVIRONMENT = 0x08;       // the program's environment segment
constexpr uint16_t P_KEPT_ENV_MCB = 0x0A;      // control block left for the child's environment, 0 none
constexpr uint16_t P_PAGE_FRAME = 0x0C;
constexpr uint16_t P_HANDLE = 0x0E;            // EMS handle, XMS handle or file handle
constexpr uint16_t P_METHOD = 0x10;
constexpr uint16_t P_FILE_NAME = 0x11;         // 81 bytes, zero-terminated
constexpr uint16_t P_BLOCK_COUNT = 0x62;       // further blocks swapped
constexpr uint16_t PARAMETERS_SIZE = 100;
constexpr uint16_t FILE_NAME_SIZE = 81;

// Block descriptor, 16 bytes.
constexpr uint16_t D_MCB = 0, D_SIZE = 2, D_OFFSET = 4, D_PARAS = 6, D_REMAINING = 8;
constexpr uint16_t DESCRIPTOR_SIZE = 16;

// A swap file is written and read in pieces of at most this many paragraphs (32 KB).
constexpr uint16_t FILE_CHUNK_PARAS = 2048;

// Swap methods.
constexpr uint8_t METHOD_NONE = 0, METHOD_EMS = 1, METHOD_XMS = 2, METHOD_FILE = 4;

// Where the code bytes stand in ROM.
constexpr uint16_t SOURCE_SEGMENT = 0xF600;
constexpr uint16_t CODE_SOURCE = 0x0000;
// Offset of a method's restore routine at SOURCE_SEGMENT.
uint16_t restore_source(uint8_t method);

// Puts the code bytes into ROM and makes the loader's bytes run natively.
void install();

// Gives swap space back: EMS pages or an XMS block by their handle, a swap
// file (closed by the caller) deleted by its name. Other methods: nothing.
void release_swap_space(uint8_t method, uint16_t handle, FarPtr xms_entry, const PString& file_name);

}  // namespace resident
