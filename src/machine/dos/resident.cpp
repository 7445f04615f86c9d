/*
 * Runs a child program for a resident parent and then rebuilds the parent's memory from swap
 * space. install() lays down marked code bytes and ties them to run_loader, which works on the
 * parameters kept in the parent's PSP segment. It gives up the parent's memory, starts the child
 * through INT 21h, puts the file handles back and lets swap_in restore the memory blocks. The swap
 * space is a single stream, so the reads must follow the order in which it was written. A failed
 * restore ends in a halt.
 */
#include "machine/dos/resident.h"
#include "machine/memory/ems.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/memory/xms.h"

namespace resident {

namespace {

// The loader's bytes: INT F5h, RETF, IRET and the machine's mark. Control
// reaching them is what runs the loader.
constexpr uint8_t CODE_SIGNATURE[] = {0xCD, 0xF5, 0xCB, 0xCF, 'V', 'X', 'L', 'D', 'R'};

// The slot picks the restore routine's place in restore_source(); a method not listed shares slot
// 0.
int method_slot(uint8_t method) {
    switch (method) {
        case METHOD_EMS: return 1;
        case METHOD_XMS: return 2;
        case METHOD_FILE: return 3;
        default: return 0;
    }
}

uint16_t parameter(uint16_t psp, uint16_t field) { return peekw(psp, static_cast<uint16_t>(PARAMETERS + field)); }

// With its memory only partly restored the program cannot be returned to, so the machine stops.
[[noreturn]] void cannot_come_back() { halt(255); }

// Reads the swap space back in the order it was written.
class SwapReader {
public:
    explicit SwapReader(uint16_t psp) : psp_(psp), method_(peek(psp, PARAMETERS + P_METHOD)) {
        handle_ = parameter(psp, P_HANDLE);
        frame_ = parameter(psp, P_PAGE_FRAME);
        xms_ = FarPtr{parameter(psp, P_XMS_ENTRY), parameter(psp, P_XMS_ENTRY + 2)};
        const uint8_t* name = mem_ptr(psp, PARAMETERS + P_FILE_NAME);
        // The length is bounded, so a name field without an ending zero is not read past its end.
        name_ = PString(name, strnlen(reinterpret_cast<const char*>(name), FILE_NAME_SIZE - 1));
        // A swap file is opened at once; a failure is kept in ok_ and reported by the first
        // read().
        if (method_ == METHOD_FILE) ok_ = file_open_ = dos::open(name_, dos::ACCESS_READ, file_) == dos::ERR_NONE;
    }

    // Paragraphs into memory from segment on.
    bool read(uint16_t segment, uint32_t paras) {
        // After one failure every later read fails too, since the position in the swap space can
        // no longer be relied on.
        if (!ok_) return false;
        switch (method_) {
            case METHOD_EMS: return ok_ = read_ems(segment, paras);
            case METHOD_XMS: return ok_ = read_xms(segment, paras);
            case METHOD_FILE: return ok_ = read_file(segment, paras);
            default: return ok_ = false;
        }
    }

    // The swap space goes (a file is closed and deleted), after a failed read too.
    void release() {
        // The file is closed before release_swap_space() deletes it.
        if (file_open_) (void)dos::close(file_);
        file_open_ = false;
        release_swap_space(method_, handle_, xms_, name_);
    }

private:
    bool read_ems(uint16_t segment, uint32_t paras) {
        if (!ems::copy_pages(frame_, handle_, pos_, segment, paras, false)) return false;
        pos_ += paras;
        return true;
    }
    bool read_xms(uint16_t segment, uint32_t paras) {
        // XMS counts in bytes, so paragraphs are multiplied by 16. Handle 0 stands for
        // conventional memory, whose address is given as segment:offset in one double word:
        // segment 0x2000 becomes 0x20000000.
        const bool ok = xms::move(xms_, psp_, SCRATCH, paras * 16, handle_, pos_ * 16, 0,
                                  static_cast<uint32_t>(segment) << 16);
        pos_ += paras;
        return ok;
    }
    // The file's own position takes the place of pos_ here. A read that gives fewer bytes than
    // asked for is a failure, as the block would be incomplete.
    bool read_file(uint16_t segment, uint32_t paras) {
        while (paras > 0) {
            const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(paras, FILE_CHUNK_PARAS));
            uint16_t got = 0;
            if (dos::read(file_, mem_ptr(segment, 0), static_cast<uint16_t>(n * 16), got) != dos::ERR_NONE ||
                got != n * 16)
                return false;
            segment = static_cast<uint16_t>(segment + n);
            paras -= n;
        }
        return true;
    }

    uint16_t psp_;
    uint8_t method_;
    uint16_t handle_ = 0, frame_ = 0, file_ = 0;
    FarPtr xms_;
    PString name_;
    uint32_t pos_ = 0;   // paragraphs read so far
    bool ok_ = true;
    bool file_open_ = false;
};

// A block of size paragraphs at exactly control block segment mcb, made of
// free memory, for owner. False when the memory there is in use.
bool recreate_block(uint16_t mcb, uint16_t size, uint16_t owner) {
    std::vector<dos::MemoryBlock> blocks;
    if (!dos::walk_blocks(blocks)) return false;
    // Finds the block whose paragraphs, control block included, contain mcb. The sum is made in 32
    // bits so that it cannot wrap at the top of memory.
    auto it = std::find_if(blocks.begin(), blocks.end(), [mcb](const dos::MemoryBlock& b) {
        return b.mcb <= mcb && mcb <= static_cast<uint32_t>(b.mcb) + b.size;
    });
    if (it == blocks.end() || it->owner != dos::OWNER_FREE) return false;
    dos::MemoryBlock b = *it;
    // The free block starts lower, so it is split at mcb. A block at 0x2000 of size 0x100 split at
    // 0x2040 leaves 0x3F paragraphs in front and 0xC0 behind; each size leaves out its own control
    // block.
    if (b.mcb != mcb) {
        dos::MemoryBlock at{mcb, b.signature, dos::OWNER_FREE, static_cast<uint16_t>(b.mcb + b.size - mcb)};
        b.signature = dos::MCB_MORE;
        b.size = static_cast<uint16_t>(mcb - b.mcb - 1);
        dos::write_block(b);
        b = at;
    }
    while (b.size < size) {
        if (b.signature != dos::MCB_MORE) return false;
        dos::MemoryBlock next = dos::read_block(static_cast<uint16_t>(b.mcb + b.size + 1));
        if (next.owner != dos::OWNER_FREE || (next.signature != dos::MCB_MORE && next.signature != dos::MCB_LAST))
            return false;
        // Joining the next free block also gains the paragraph of its control block, hence the 1.
        b.size = static_cast<uint16_t>(b.size + next.size + 1);
        b.signature = next.signature;
    }
    // What is left over becomes a free block of its own and takes over the signature, so the end
    // of the chain stays marked. From 0xC0 paragraphs with 0x80 wanted, the rest starts 0x81 above
    // mcb and has 0x3F.
    if (b.size > size) {
        dos::write_block(dos::MemoryBlock{static_cast<uint16_t>(b.mcb + size + 1), b.signature, dos::OWNER_FREE,
                                          static_cast<uint16_t>(b.size - size - 1)});
        b.signature = dos::MCB_MORE;
        b.size = size;
    }
    b.owner = owner;
    dos::write_block(b);
    return true;
}

// Frees every block of the program but its own and the one kept for the child.
void free_other_blocks(uint16_t psp, uint16_t own_mcb, uint16_t kept_mcb) {
    std::vector<dos::MemoryBlock> blocks;
    dos::walk_blocks(blocks);
    // Works on a list taken beforehand, so freeing blocks does not disturb the walk.
    for (const dos::MemoryBlock& b : blocks) {
        if (b.owner != psp || b.mcb == own_mcb || b.mcb == kept_mcb) continue;
        dos::free_memory(static_cast<uint16_t>(b.mcb + 1));
        // The PSP must not point to a freed environment; swap_in() sets the field again once that
        // block is back.
        if (peekw(psp, dos::PSP_ENVIRONMENT) == b.mcb + 1) pokew(psp, dos::PSP_ENVIRONMENT, 0);
    }
}

void put_handles_back(uint16_t psp) {
    uint8_t* table = mem_ptr(psp, dos::PSP_HANDLES);
    // Entries 5 to 19 come back from their hidden copy in one piece.
    std::memcpy(table + 5, mem_ptr(psp, HIDDEN_HANDLES), 15);
    for (uint16_t h = 0; h < 3; ++h) {
        const uint8_t kept = peek(psp, static_cast<uint16_t>(KEPT_HANDLES + h));
        // An unused mark means nothing was kept for this handle, so it stays. Otherwise the
        // present handle is closed before its entry is overwritten; the other order would close
        // the kept file.
        if (kept == dos::HANDLE_UNUSED) continue;
        (void)dos::close(h);
        table[h] = kept;
    }
}

void swap_in(uint16_t psp) {
    const uint16_t own_mcb = parameter(psp, P_OWN_MCB);
    SwapReader reader(psp);
    auto fail = [&reader] {
        reader.release();
        cannot_come_back();
    };
    uint16_t largest;
    // The program's own block has to grow to its old size before data is read into it, or the read
    // would write over memory it does not own.
    if (dos::resize_memory(psp, peekw(psp, FIRST_DESCRIPTOR + D_SIZE), largest) != dos::ERR_NONE) fail();
    const uint16_t data_offset = peekw(psp, FIRST_DESCRIPTOR + D_OFFSET);
    if (!reader.read(static_cast<uint16_t>(own_mcb + data_offset / 16), peekw(psp, FIRST_DESCRIPTOR + D_PARAS))) fail();
    const uint16_t count = parameter(psp, P_BLOCK_COUNT);
    const uint16_t descriptor = SCRATCH + DESCRIPTOR_SIZE * 2;
    for (uint16_t i = 0; i < count; ++i) {
        // In the swap space each further block follows its descriptor of one paragraph, which says
        // where the block stood and how much data to read. The descriptor goes to a scratch place
        // that the next round uses again.
        if (!reader.read(static_cast<uint16_t>(psp + descriptor / 16), 1)) fail();
        const uint16_t mcb = peekw(psp, descriptor + D_MCB), size = peekw(psp, descriptor + D_SIZE);
        const uint16_t offset = peekw(psp, descriptor + D_OFFSET), paras = peekw(psp, descriptor + D_PARAS);
        // The block must stand at its old segment, because pointers in the restored data still
        // refer to it.
        if (!recreate_block(mcb, size, psp)) fail();
        if (parameter(psp, P_ENVIRONMENT) == mcb + 1) pokew(psp, dos::PSP_ENVIRONMENT, static_cast<uint16_t>(mcb + 1));
        if (!reader.read(static_cast<uint16_t>(mcb + offset / 16), paras)) fail();
    }
    reader.release();
}

void run_loader(FarPtr at, Regs& r) {
    // The loader works only at offset CODE, where the segment it runs in is the program's PSP.
    if (at.offset != CODE) return;
    const uint16_t psp = at.segment;
    const bool swapped = peek(psp, PARAMETERS + P_METHOD) != METHOD_NONE;
    // Taken from the caller's registers: paragraphs to keep, then size and segment of the
    // environment to copy. The copy below comes before memory is given up, as its source may lie
    // in a part that is freed; memmove allows the two areas to overlap.
    const uint16_t resident_paras = r.bx, env_paras = r.cx, env_source = r.ds;
    if (env_paras)
        std::memmove(mem_ptr(static_cast<uint16_t>(psp + RESIDENT_PARAS), 0), mem_ptr(env_source, 0),
                     static_cast<std::size_t>(env_paras) * 16);
    if (swapped) {
        uint16_t largest;
        dos::resize_memory(psp, resident_paras, largest);
        free_other_blocks(psp, parameter(psp, P_OWN_MCB), parameter(psp, P_KEPT_ENV_MCB));
    }
    Regs load;
    // Function 4Bh, load and execute: DS:DX points to the program name and ES:BX to the parameter
    // block, both in the PSP segment.
    load.ax = 0x4B00;
    load.ds = psp;
    load.dx = PROGRAM;
    load.es = psp;
    load.bx = LOAD_BLOCK;
    intr(0x21, load);
    // The handles come before swap_in(), which may open a swap file whose new table entry this
    // copy could otherwise overwrite.
    put_handles_back(psp);
    if (swapped) swap_in(psp);
    // The caller sees the result of the load alone: AX and the carry flag, with its other flags
    // kept.
    r.ax = load.ax;
    r.flags = static_cast<uint16_t>((r.flags & ~Regs::carry_flag) | (load.flags & Regs::carry_flag));
}

}  // namespace

void release_swap_space(uint8_t method, uint16_t handle, FarPtr xms_entry, const PString& file_name) {
    Regs r;
    switch (method) {
        case METHOD_EMS:
            r.ax = 0x4500;
            r.dx = handle;
            intr(0x67, r);
            break;
        case METHOD_XMS:
            r.ax = 0x0A00;
            r.dx = handle;
            far_call(xms_entry, r);
            break;
        case METHOD_FILE:
            (void)dos::remove(file_name);
            break;
    }
}

// The routines stand 0xB0 bytes apart: slot 1 (EMS) at 0x02B0, slot 3 (file) at 0x0410.
uint16_t restore_source(uint8_t method) { return static_cast<uint16_t>(0x0200 + method_slot(method) * 0x00B0); }

void install() {
    uint8_t* code = mem_ptr(SOURCE_SEGMENT, CODE_SOURCE);
    std::memset(code, 0x90, CODE_SIZE);   // NOPs after the mark
    std::memcpy(code, CODE_SIGNATURE, sizeof CODE_SIGNATURE);
    for (uint8_t method : {METHOD_NONE, METHOD_EMS, METHOD_XMS, METHOD_FILE}) {
        uint8_t* routine = mem_ptr(SOURCE_SEGMENT, restore_source(method));
        // Each routine is only a far return with a mark, as swap_in() does the restoring itself.
        std::memset(routine, 0x90, RESTORE_SIZE);
        const uint8_t head[] = {0xCB, 'V', 'X', 'R', 'S', method};   // RETF, the mark and the method
        std::memcpy(routine, head, sizeof head);
    }
    register_native_code(CODE_SIGNATURE, sizeof CODE_SIGNATURE, run_loader);
}

}  // namespace resident
