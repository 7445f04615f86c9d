/*
 * Appends runs of conventional memory to one child's swap space. The count in written is the
 * target position for EMS and XMS, while a file relies on its own sequential position. Releasing
 * comes last and ends further writes.
 */
#include "exec/swap_space.h"

#include <algorithm>
#include <cstring>

#include "machine/core/memory.h"
#include "machine/dos/dos.h"
#include "machine/dos/resident.h"
#include "machine/memory/ems.h"
#include "machine/memory/xms.h"

bool SwapSpace::write(uint16_t segment, uint32_t paras, uint16_t scratch_psp) {
    switch (method) {
        case resident::METHOD_EMS: {
            const bool ok = ems::copy_pages(page_frame, handle, written, segment, paras, true);
            if (ok) written += paras;
            return ok;
        }
        case resident::METHOD_XMS: {
            // In an XMS move, handle 0 means conventional memory, addressed as segment:offset, so
            // segment 1234h becomes 12340000h. The target offset is in bytes: 100h paragraphs
            // written give 1000h.
            const bool ok = xms::move(xms_entry, scratch_psp, resident::SCRATCH, paras * 16, 0,
                                      static_cast<uint32_t>(segment) << 16, handle, written * 16);
            written += paras;
            return ok;
        }
        case resident::METHOD_FILE:
            while (paras > 0) {
                const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(paras, resident::FILE_CHUNK_PARAS));
                uint16_t done = 0;
                // DOS reports a full disk as a short count without an error, so both are checked.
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
    // Keeps a later release from closing a handle number DOS may have reused.
    file_open = false;
}

void SwapSpace::release() {
    close_file();
    resident::release_swap_space(method, handle, xms_entry, file_name);
    method = 0;
}
