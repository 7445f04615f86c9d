#include "exec/swap_space.h"

#include <algorithm>
#include <cstring>

#include "machine/core/memory.h"
#include "machine/dos/dos.h"
#include "machine/memory/ems.h"
#include "machine/memory/resident.h"

bool SwapSpace::write(uint16_t segment, uint32_t paras, uint16_t scratch_psp) {
    switch (method) {
        case resident::METHOD_EMS:
            while (paras > 0) {
                const uint32_t within = written % ems::PAGE_PARAS;
                Regs r;
                r.ax = 0x4400;   // logical page into physical page 0
                r.bx = static_cast<uint16_t>(written / ems::PAGE_PARAS);
                r.dx = handle;
                intr(0x67, r);
                if (r.ah() != 0) return false;
                const uint32_t n = std::min<uint32_t>(paras, ems::PAGE_PARAS - within);
                std::memmove(mem_ptr(page_frame, static_cast<uint16_t>(within * 16)), mem_ptr(segment, 0), n * 16);
                segment = static_cast<uint16_t>(segment + n);
                paras -= n;
                written += n;
            }
            return true;
        case resident::METHOD_XMS: {
            const uint16_t move = resident::SCRATCH;
            pokel(scratch_psp, move, paras * 16);
            pokew(scratch_psp, move + 4, 0);
            pokel(scratch_psp, move + 6, static_cast<uint32_t>(segment) << 16);
            pokew(scratch_psp, move + 10, handle);
            pokel(scratch_psp, move + 12, written * 16);
            Regs r;
            r.ax = 0x0B00;
            r.ds = scratch_psp;
            r.si = move;
            far_call(xms_entry, r);
            written += paras;
            return r.ax == 1;
        }
        case resident::METHOD_FILE:
            while (paras > 0) {
                const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(paras, resident::FILE_CHUNK_PARAS));
                uint16_t done = 0;
                if (dos::write(handle, mem_ptr(segment, 0), static_cast<uint16_t>(n * 16), done) != dos::ERR_NONE ||
                    done != n * 16)
                    return false;
                segment = static_cast<uint16_t>(segment + n);
                paras -= n;
                written += n;
            }
            return true;
        default:
            return false;
    }
}

void SwapSpace::close_file() {
    if (method != resident::METHOD_FILE || !file_open) return;
    (void)dos::close(handle);
    file_open = false;
}

void SwapSpace::release() {
    Regs r;
    switch (method) {
        case resident::METHOD_EMS:
            r.ax = 0x4500;
            r.dx = handle;
            intr(0x67, r);
            break;
        case resident::METHOD_XMS:
            r.ax = 0x0A00;
            r.dx = handle;
            far_call(xms_entry, r);
            break;
        case resident::METHOD_FILE:
            close_file();
            (void)dos::remove(file_name);
            break;
    }
    method = 0;
}
