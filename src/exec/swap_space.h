// The swap space of one child: EMS pages, an XMS block or a swap file,
// written sequentially from conventional memory (the machine's resident
// loader reads it back in the same order).
#pragma once

#include <cstdint>

#include "machine/core/cpu.h"
#include "machine/core/pstring.h"

struct SwapSpace {
    uint8_t method = 0;     // resident::METHOD_*
    uint16_t handle = 0;    // EMS handle, XMS handle or DOS file handle
    uint16_t page_frame = 0;
    FarPtr xms_entry;
    PString file_name;
    bool file_open = false;
    uint32_t written = 0;   // paragraphs so far

    // Paragraphs of memory from segment on, after what was written so far.
    // scratch_psp: the PSP whose scratch area holds an XMS move structure.
    bool write(uint16_t segment, uint32_t paras, uint16_t scratch_psp);
    // A swap file is closed after writing (it is opened again by name to read).
    void close_file();
    // The space goes: EMS pages and XMS blocks are released, the file closed and deleted.
    void release();
};
