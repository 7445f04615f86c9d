// INT 21h: the DOS functions of the machine that programs reach by
// registers (the rest of DOS is reached through the calls of dos.h), and
// the default critical-error handler, which answers "fail".
#include "machine/dos/dos_int21.h"

#include <cstring>

#include "machine/core/bios.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_exec.h"
#include "machine/dos/env.h"
#include "machine/dos/resident.h"
#include "machine/memory/ems.h"
#include "machine/memory/xms.h"

namespace dos {

namespace {

// The most bytes asciz_at looks at for a path, so a string with no zero byte cannot make it scan
// on through memory.
constexpr std::size_t PATH_LIMIT = 128;

// Takes the text up to its zero byte, or the first PATH_LIMIT bytes when none of them is zero.
PString asciz_at(uint16_t seg, uint16_t off) {
    const char* p = reinterpret_cast<const char*>(mem_ptr(seg, off));
    return PString(p, strnlen(p, PATH_LIMIT));
}

// Ends a call that can fail. On success only the carry flag changes, so a result must already be
// in its register; on failure the error replaces whatever AX held.
void finish(Regs& r, uint16_t error) {
    if (error) {
        r.ax = error;
        r.flags |= Regs::carry_flag;
    } else {
        r.flags &= static_cast<uint16_t>(~Regs::carry_flag);
    }
}

// Dispatches on AH and answers in the caller's registers, in place. Cases that can fail end in
// finish; the others return directly and leave the carry flag as it was.
void int21(Regs& r) {
    switch (r.ah()) {
        case 0x19:
            r.set_al(current_drive());
            return;
        case 0x25:
            // The offset comes first in FarPtr: DS:DX is passed as {DX, DS}.
            set_vector(r.al(), FarPtr{r.dx, r.ds});
            return;
        case 0x29: {
            std::size_t used = 0;
            const uint8_t* text = mem_ptr(r.ds, r.si);
            // The length passed is what remains of the segment from SI: SI = FFF0h leaves 10h
            // bytes, and SI = 0 leaves 10000h, which would not fit in 16 bits.
            r.set_al(parse_fcb_name(text, 0x10000u - r.si, r.al(), mem_ptr(r.es, r.di), used));
            // SI moves past the text the parser used, so a program can go straight on to the next
            // name.
            r.si = static_cast<uint16_t>(r.si + used);
            return;
        }
        case 0x30: {
            const uint16_t v = dos_version();
            r.ax = v;
            r.bx = 0;
            r.cx = 0;
            return;
        }
        case 0x33:
            if (r.al() == 0x06) {   // the true version
                const uint16_t v = dos_version();
                r.bx = v;
                r.dx = 0;
            }
            return;
        case 0x35: {
            const FarPtr v = get_vector(r.al());
            r.es = v.segment;
            r.bx = v.offset;
            return;
        }
        case 0x44:
            if (r.al() == 0x00) {
                uint16_t info = 0;
                const uint16_t err = device_info(r.bx, info);
                // DX is written only on success; a failed call leaves the caller's value there.
                if (!err) r.dx = info;
                finish(r, err);
            } else {
                finish(r, ERR_INVALID_FUNCTION);
            }
            return;
        case 0x45: {
            uint16_t copy = 0;
            const uint16_t err = duplicate(r.bx, copy);
            if (!err) r.ax = copy;
            finish(r, err);
            return;
        }
        case 0x46:
            finish(r, force_duplicate(r.bx, r.cx));
            return;
        case 0x48: {
            uint16_t segment = 0, largest = 0;
            const uint16_t err = allocate_memory(r.bx, segment, largest);
            // A failed request answers in two registers: the largest size in BX here, then the
            // error in AX from finish.
            if (err) r.bx = largest;
            else r.ax = segment;
            finish(r, err);
            return;
        }
        case 0x49:
            finish(r, free_memory(r.es));
            return;
        case 0x4A: {
            uint16_t largest = 0;
            const uint16_t err = resize_memory(r.es, r.bx, largest);
            // Only a lack of memory has a size to report; after any other error BX still holds the
            // size asked for.
            if (err == ERR_NOT_ENOUGH_MEMORY) r.bx = largest;
            finish(r, err);
            return;
        }
        case 0x4B:
            // The path at DS:DX is read only for AL = 00h; ES:BX is handed on as a segment and
            // offset.
            finish(r, r.al() == 0x00 ? load_and_execute(asciz_at(r.ds, r.dx), r.es, r.bx)
                                     : static_cast<uint16_t>(ERR_INVALID_FUNCTION));
            return;
        case 0x4D:
            r.ax = take_return_code();
            return;
        case 0x50:
            set_current_psp(r.bx);
            return;
        case 0x51:
        case 0x62:
            r.bx = current_psp();
            return;
        case 0x52:
            // Called for its effect alone, before the program gets the address; its result is
            // dropped.
            first_block();
            r.es = LIST_OF_LISTS_SEGMENT;
            r.bx = LIST_OF_LISTS_OFFSET;
            return;
        case 0x5A: {
            PString path = asciz_at(r.ds, r.dx);
            uint16_t handle = 0;
            const uint16_t err = create_unique(path, static_cast<uint8_t>(r.cx), handle);
            if (!err) {
                // create_unique has put the full name in path. It goes back over the caller's
                // string, whose buffer must have room for the longer name and the zero byte
                // written next.
                std::memcpy(mem_ptr(r.ds, r.dx), path.data(), path.size());
                poke(r.ds, static_cast<uint16_t>(r.dx + path.size()), 0);
                r.ax = handle;
            }
            finish(r, err);
            return;
        }
        default:
            finish(r, ERR_INVALID_FUNCTION);
    }
}

}  // namespace

// Both vectors are set through the same set_vector that function 25h uses, so a program can later
// replace either one.
void install_dos_services() {
    set_vector(0x21, register_handler(int21));
    set_vector(0x24, register_handler([](Regs& r) { r.set_al(CRITICAL_FAIL); }));
    ems::install();
    xms::install();
    resident::install();
}

}  // namespace dos

// DOS is the operating system the BIOS starts on every machine. Nothing calls
// into this file by name, so the build has the linker keep it in every
// program (CMakeLists.txt names machine_boots_dos).
extern "C" const bool machine_boots_dos = (set_operating_system(dos::install_dos_services), true);
