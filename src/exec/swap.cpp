#include "exec/swap.h"

#include <array>
#include <cstring>
#include <vector>

#include "exec/results.h"
#include "exec/swap_space.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/dos/arena.h"
#include "machine/dos/dos.h"
#include "machine/dos/resident.h"
#include "machine/memory/ems.h"

namespace {

using namespace resident;

constexpr uint16_t XMS_KB_PARAS = 64;
// The resident part is 0x58 paragraphs, 0x580 bytes from the PSP on; the other 16 bytes are the
// control block, which lies one paragraph before the PSP.
constexpr uint16_t OWN_DATA_OFFSET = RESIDENT_PARAS * 16 + 16;   // from the control block: 0x590
constexpr uint16_t HANDLES_SAVED = 20;
constexpr uint16_t HANDLE_FIELDS = 6;   // count and pointer at PSP 32h

// What prepare_swap found and got, in the door's data.
struct SwapPlan {
    uint16_t psp = 0;
    uint16_t first_mcb = 0;
    uint16_t own_mcb = 0;
    uint16_t environment = 0;
    uint16_t kept_env_mcb = 0;
    uint16_t block_count = 0;
    uint32_t paragraphs = 0;
    SwapSpace space;
};
// One plan for one child at a time: prepare_swap starts it afresh, and swap_and_exec clears its
// space after the run.
SwapPlan plan;

uint16_t door_psp() {
    Regs r;
    r.ax = 0x6200;
    intr(0x21, r);
    return r.bx;
}

uint16_t block_size(uint16_t mcb) { return peekw(mcb, dos::MCB_SIZE); }
uint16_t block_owner(uint16_t mcb) { return peekw(mcb, dos::MCB_OWNER); }
uint8_t block_signature(uint16_t mcb) { return peek(mcb, dos::MCB_SIGNATURE); }

// The first block of the chain (DOS list of lists), or the door's own when that does not look like one.
uint16_t chain_start(uint16_t own_mcb) {
    Regs r;
    r.ax = 0x5200;
    intr(0x21, r);
    // The word just before the list of lists holds the segment of the first memory control block.
    const uint16_t first = peekw(r.es, static_cast<uint16_t>(r.bx - 2));
    return block_signature(first) == dos::MCB_MORE ? first : own_mcb;
}

// The door's further blocks in chain order: owned by it, neither its own nor the kept environment.
std::vector<uint16_t> further_blocks(const SwapPlan& p) {
    std::vector<uint16_t> found;
    uint16_t mcb = p.first_mcb;
    for (;;) {
        const uint8_t sig = block_signature(mcb);
        if (sig != dos::MCB_MORE && sig != dos::MCB_LAST) break;
        if (block_owner(mcb) == p.psp && mcb != p.own_mcb && mcb != p.kept_env_mcb) found.push_back(mcb);
        if (sig == dos::MCB_LAST) break;
        // The 1 is the control block itself: a block at 0x1000 with size 0x20 is followed by one
        // at 0x1021. The sum is kept in 32 bits so that a size leading past the arena ends the
        // walk instead of wrapping to a low segment.
        const uint32_t next = static_cast<uint32_t>(mcb) + block_size(mcb) + 1;
        if (next >= dos::ARENA_END) break;
        mcb = static_cast<uint16_t>(next);
    }
    return found;
}

// The resident code's copy must not overwrite its source, and the door's
// block must hold the resident part (with the environment copied after it).
bool room_for_resident(uint16_t psp, uint16_t env_paras) {
    return SOURCE_SEGMENT > psp + RESIDENT_PARAS && block_size(static_cast<uint16_t>(psp - 1)) >= RESIDENT_PARAS + env_paras;
}

bool try_ems(SwapPlan& p) {
    const FarPtr v = get_vector(0x67);
    // The manager's device name stands at offset 10 of the segment that vector 67h points to. It
    // is checked before the first INT 67h, because without a manager that vector need not lead to
    // any handler.
    if (std::memcmp(mem_ptr(v.segment, 10), "EMMXXXX0", 8) != 0) return false;
    Regs r;
    r.ax = 0x4000;
    intr(0x67, r);
    if (r.ah() != 0) return false;
    r.ax = 0x4600;
    intr(0x67, r);
    // The version comes as BCD, so 0x30 is 3.0, the lowest accepted.
    if (r.ah() != 0 || r.al() < 0x30) return false;
    r.ax = 0x4100;
    intr(0x67, r);
    if (r.ah() != 0) return false;
    const uint16_t frame = r.bx;
    r.ax = 0x4300;
    // Rounded up to whole pages, so that a partly filled last page is still allocated.
    r.bx = static_cast<uint16_t>((p.paragraphs + ems::PAGE_PARAS - 1) / ems::PAGE_PARAS);
    intr(0x67, r);
    if (r.ah() != 0) return false;
    // The space is filled in only after every call has succeeded; a failed try leaves it unset for
    // the next method.
    p.space = SwapSpace{};
    p.space.method = METHOD_EMS;
    p.space.handle = r.dx;
    p.space.page_frame = frame;
    return true;
}

bool try_xms(SwapPlan& p) {
    Regs r;
    r.ax = 0x4300;
    intr(0x2F, r);
    if (r.al() != 0x80) return false;
    r.ax = 0x4310;
    intr(0x2F, r);
    const FarPtr entry{r.bx, r.es};
    Regs a;
    a.ax = 0x0900;
    // XMS allocates in kilobytes of 64 paragraphs, rounded up: 65 paragraphs ask for 2 KB.
    a.dx = static_cast<uint16_t>((p.paragraphs + XMS_KB_PARAS - 1) / XMS_KB_PARAS);
    far_call(entry, a);
    if (a.ax != 1) return false;
    p.space = SwapSpace{};
    p.space.method = METHOD_XMS;
    p.space.handle = a.dx;
    p.space.xms_entry = entry;
    return true;
}

bool try_file(SwapPlan& p, uint16_t options, const PString& name) {
    const uint8_t attributes = (options & SWAP_FILE_HIDDEN) ? dos::ATTR_HIDDEN : 0;
    // A copy, since with SWAP_FILE_UNIQUE the given name is just the folder and DOS completes it;
    // the completed name is the one to keep.
    PString file = name;
    uint16_t handle = 0;
    const uint16_t err = (options & SWAP_FILE_UNIQUE) ? dos::create_unique(file, attributes, handle)
                                                      : dos::create(file, attributes, handle);
    // The name must fit FILE_NAME_SIZE with its closing zero, because write_parameters would cut a
    // longer one and the file could not be found again by name. The file just made is then
    // deleted.
    if (err != dos::ERR_NONE || file.size() >= FILE_NAME_SIZE) {
        if (err == dos::ERR_NONE) {
            (void)dos::close(handle);
            (void)dos::remove(file);
        }
        return false;
    }
    p.space = SwapSpace{};
    p.space.method = METHOD_FILE;
    p.space.handle = handle;
    p.space.file_name = file;
    p.space.file_open = true;
    uint16_t info = 0;
    // Bit 15 of the device information marks a file on a network drive.
    const bool remote = dos::device_info(handle, info) == dos::ERR_NONE && (info & 0x8000);
    if (options & SWAP_NO_PREALLOC) return true;
    if ((options & SWAP_NO_PREALLOC_NET) && remote) return true;
    // Room for all of it is taken now, so that running out of disk shows before the door is out.
    uint32_t pos = 0;
    uint16_t done = 0;
    const uint8_t byte = 0;
    // Writing the last byte stretches the file to full size: 0x100 paragraphs are 4096 bytes, so
    // the byte goes to offset 4095. The seek back to 0 is needed because swap_out writes from the
    // current position.
    if (dos::seek(handle, static_cast<int32_t>(p.paragraphs * 16 - 1), dos::SEEK_FROM_START, pos) != dos::ERR_NONE ||
        dos::write(handle, &byte, 1, done) != dos::ERR_NONE || done != 1 ||
        dos::seek(handle, 0, dos::SEEK_FROM_START, pos) != dos::ERR_NONE) {
        p.space.release();
        return false;
    }
    return true;
}

void write_descriptor(uint16_t psp, uint16_t at, uint16_t mcb, uint16_t size, uint16_t offset, uint16_t paras,
                      uint16_t remaining) {
    // Cleared first, so that the bytes no field below covers are zero.
    std::memset(mem_ptr(psp, at), 0, DESCRIPTOR_SIZE);
    pokew(psp, at + D_MCB, mcb);
    pokew(psp, at + D_SIZE, size);
    pokew(psp, at + D_OFFSET, offset);
    pokew(psp, at + D_PARAS, paras);
    pokew(psp, at + D_REMAINING, remaining);
}

// The door's own block from its first descriptor on, then each further block
// whole behind its descriptor. 0 or the failure's result.
uint16_t swap_out(SwapPlan& p) {
    SwapSpace& s = p.space;
    const uint16_t own_paras = static_cast<uint16_t>(block_size(p.own_mcb) - RESIDENT_PARAS);
    // Space holds the own block's data first, without a descriptor, since write_parameters puts
    // that one in the PSP. The first RESIDENT_PARAS paragraphs stay in memory and are not written.
    if (!s.write(static_cast<uint16_t>(p.psp + RESIDENT_PARAS), own_paras, p.psp)) return EXEC_SWAP_WRITE_FAILED;
    const std::vector<uint16_t> blocks = further_blocks(p);
    // The chain is walked again here, and fewer blocks than prepare_swap counted mean that it has
    // changed or broken since.
    if (blocks.size() < p.block_count) return EXEC_DAMAGED_CHAIN;
    // The descriptor is written out as one whole paragraph, so this offset must be a multiple of
    // 16. It lies beyond the start of SCRATCH, where an XMS write builds its move structure.
    const uint16_t descriptor = SCRATCH + DESCRIPTOR_SIZE * 2;
    for (uint16_t i = 0; i < p.block_count; ++i) {
        const uint16_t mcb = blocks[i], size = block_size(mcb);
        // A further block goes out with its control block, hence offset 0 and size + 1 paragraphs.
        // The last value counts the blocks still to come: with three blocks it runs 2, 1, 0.
        write_descriptor(p.psp, descriptor, mcb, size, 0, static_cast<uint16_t>(size + 1),
                         static_cast<uint16_t>(p.block_count - i - 1));
        if (!s.write(static_cast<uint16_t>(p.psp + descriptor / 16), 1, p.psp) ||
            !s.write(mcb, static_cast<uint32_t>(size) + 1, p.psp))
            return EXEC_SWAP_WRITE_FAILED;
    }
    s.close_file();
    return 0;
}

void write_parameters(const SwapPlan& p, uint8_t method) {
    uint8_t* params = mem_ptr(p.psp, PARAMETERS);
    std::memset(params, 0, PARAMETERS_SIZE);
    pokew(p.psp, PARAMETERS + P_XMS_ENTRY, p.space.xms_entry.offset);
    pokew(p.psp, PARAMETERS + P_XMS_ENTRY + 2, p.space.xms_entry.segment);
    pokew(p.psp, PARAMETERS + P_FIRST_MCB, p.first_mcb);
    pokew(p.psp, PARAMETERS + P_OWN_MCB, p.own_mcb);
    pokew(p.psp, PARAMETERS + P_ENVIRONMENT, p.environment);
    pokew(p.psp, PARAMETERS + P_KEPT_ENV_MCB, p.kept_env_mcb);
    pokew(p.psp, PARAMETERS + P_PAGE_FRAME, p.space.page_frame);
    pokew(p.psp, PARAMETERS + P_HANDLE, p.space.handle);
    poke(p.psp, PARAMETERS + P_METHOD, method);
    const PString& name = p.space.file_name;
    // The area was cleared above and at most FILE_NAME_SIZE - 1 bytes are copied, so the name ends
    // in a zero.
    std::memcpy(params + P_FILE_NAME, name.data(), std::min<std::size_t>(name.size(), FILE_NAME_SIZE - 1));
    pokew(p.psp, PARAMETERS + P_BLOCK_COUNT, p.block_count);
    const uint16_t own_size = block_size(p.own_mcb);
    // The own block's data starts behind the resident part: a block of 0x1000 paragraphs has
    // 0x0FA8 to bring back. Run in place, the plan is fresh and the block count is 0.
    write_descriptor(p.psp, FIRST_DESCRIPTOR, p.own_mcb, own_size, OWN_DATA_OFFSET,
                     static_cast<uint16_t>(own_size - RESIDENT_PARAS), p.block_count);
}

void put_resident_code(uint16_t psp, uint8_t method) {
    std::memcpy(mem_ptr(psp, CODE), mem_ptr(SOURCE_SEGMENT, CODE_SOURCE), CODE_SIZE);
    // The restoring code differs by method and is picked here; the code at CODE is the same for
    // each.
    std::memcpy(mem_ptr(psp, RESTORE), mem_ptr(SOURCE_SEGMENT, restore_source(method)), RESTORE_SIZE);
}

// Handles 0-2 back to what the kept duplicates name (undoing redirections).
void unredirect(uint16_t psp) {
    for (uint16_t h = 0; h < 3; ++h) {
        const uint8_t kept = peek(psp, static_cast<uint16_t>(KEPT_HANDLES + h));
        // Unused means that this handle was not redirected, or has been put back already.
        if (kept == dos::HANDLE_UNUSED) continue;
        (void)dos::close(h);
        // The kept byte goes straight into the handle table. It still stands for the open
        // duplicate that redirect made, so no DOS call is needed to bring the old file back.
        poke(psp, static_cast<uint16_t>(dos::PSP_HANDLES + h), kept);
        poke(psp, static_cast<uint16_t>(KEPT_HANDLES + h), dos::HANDLE_UNUSED);
    }
}

// Opens the file a redirection names for handle h and puts it there, the
// old handle kept (hidden) for the way back. 0 or the DOS error.
uint16_t redirect(uint16_t psp, uint16_t h, const PString& name) {
    uint16_t file = 0;
    uint16_t err;
    if (h == 0) {
        err = dos::open(name, dos::ACCESS_READ, file);
    } else if (!name.empty() && name[0] == '>') {
        const PString path = name.substr(1);
        // Appending opens an existing file and moves to its end; when it cannot be opened, it is
        // created.
        err = dos::open(path, dos::ACCESS_READ_WRITE, file);
        uint32_t pos;
        if (err == dos::ERR_NONE) {
            err = dos::seek(file, 0, dos::SEEK_FROM_END, pos);
            if (err) (void)dos::close(file);
        } else {
            err = dos::create(path, 0, file);
        }
    } else {
        err = dos::create(name, 0, file);
    }
    if (err) return err;
    uint16_t copy = 0;
    err = dos::duplicate(h, copy);
    if (err) {
        (void)dos::close(file);
        return err;
    }
    // With handles 0 to 4 in use and output redirected, the file opens as 5 and the old output is
    // duplicated as 6. The file is then forced onto 1 and 5 is closed, so 1 alone names it.
    err = dos::force_duplicate(file, h);
    (void)dos::close(file);
    if (err) {
        (void)dos::close(copy);
        return err;
    }
    // The duplicate's table byte moves to KEPT_HANDLES and its slot is marked unused, so the old
    // file stays open without the child seeing an extra handle. This needs the handle table in the
    // PSP, which swap_and_exec sees to first.
    uint8_t* slot = mem_ptr(psp, static_cast<uint16_t>(dos::PSP_HANDLES + copy));
    poke(psp, static_cast<uint16_t>(KEPT_HANDLES + h), *slot);
    *slot = dos::HANDLE_UNUSED;
    return 0;
}

// The program path, the command tail, the FCBs and the load's parameter block.
void prepare_load(uint16_t psp, const PString& program, const PString& arguments, uint16_t env_segment) {
    std::memset(mem_ptr(psp, PROGRAM), 0, FILE_NAME_SIZE);
    std::memcpy(mem_ptr(psp, PROGRAM), program.data(), std::min<std::size_t>(program.size(), FILE_NAME_SIZE - 1));
    // The length byte, 126 characters and the carriage return fill the 128 bytes of a DOS command
    // tail; a longer one is cut.
    const std::size_t tail_length = std::min<std::size_t>(arguments.size(), 126);
    poke(psp, TAIL, static_cast<uint8_t>(tail_length));
    std::memcpy(mem_ptr(psp, TAIL + 1), arguments.data(), tail_length);
    poke(psp, static_cast<uint16_t>(TAIL + 1 + tail_length), 0x0D);
    for (uint16_t fcb : {FCB1, FCB2}) {
        std::memset(mem_ptr(psp, fcb), 0, 16);
        // Drive 0 and a blank name stay in place when the arguments hold no file name.
        std::memset(mem_ptr(psp, fcb + 1), ' ', 11);
    }
    Regs r;
    r.ax = 0x2901;   // skip leading separators
    r.ds = psp;
    r.si = TAIL + 1;
    r.es = psp;
    r.di = FCB1;
    intr(0x21, r);
    // SI is not set again: the first call leaves it behind the name it read, so for "A.TXT B.TXT"
    // the second FCB gets B.TXT.
    r.ax = 0x2901;
    r.di = FCB2;
    intr(0x21, r);
    // The block for the DOS load call: the environment segment, then far pointers, offset first,
    // to the tail and both FCBs.
    pokew(psp, LOAD_BLOCK, env_segment);
    pokew(psp, LOAD_BLOCK + 2, TAIL);
    pokew(psp, LOAD_BLOCK + 4, psp);
    pokew(psp, LOAD_BLOCK + 6, FCB1);
    pokew(psp, LOAD_BLOCK + 8, psp);
    pokew(psp, LOAD_BLOCK + 10, FCB2);
    pokew(psp, LOAD_BLOCK + 12, psp);
}

// What swap_and_exec changed in the door, put back at every ending: the
// redirections, the PSP's handle table with its count and pointer, and
// SAVED_AREA, each from the moment it was changed; and the swap space,
// released unless the resident part has given it up already.
class SwapGuard {
public:
    explicit SwapGuard(uint16_t psp) : psp_(psp) {}
    ~SwapGuard() { put_back(); }
    SwapGuard(const SwapGuard&) = delete;
    SwapGuard& operator=(const SwapGuard&) = delete;

    void keep_saved_area() {
        std::memcpy(saved_area_.data(), mem_ptr(psp_, SAVED_AREA), SAVED_AREA_SIZE);
        area_kept_ = true;
    }
    void keep_handle_table() {
        std::memcpy(handles_.data(), mem_ptr(psp_, dos::PSP_HANDLES), HANDLES_SAVED);
        std::memcpy(handle_fields_.data(), mem_ptr(psp_, dos::PSP_HANDLE_COUNT), HANDLE_FIELDS);
        table_kept_ = true;
    }
    // The standard handles may be redirected from now on.
    void redirecting() { redirected_ = true; }
    // The resident part takes over: it undoes the redirections and releases the swap space.
    void hand_over() {
        redirected_ = false;
        handed_over_ = true;
    }
    void put_back() {
        if (redirected_) unredirect(psp_);
        redirected_ = false;
        if (table_kept_) {
            std::memcpy(mem_ptr(psp_, dos::PSP_HANDLES), handles_.data(), HANDLES_SAVED);
            std::memcpy(mem_ptr(psp_, dos::PSP_HANDLE_COUNT), handle_fields_.data(), HANDLE_FIELDS);
        }
        table_kept_ = false;
        if (area_kept_) std::memcpy(mem_ptr(psp_, SAVED_AREA), saved_area_.data(), SAVED_AREA_SIZE);
        area_kept_ = false;
        if (handed_over_)
            plan.space = SwapSpace{};
        else
            plan.space.release();
    }

private:
    uint16_t psp_;
    bool area_kept_ = false, table_kept_ = false, redirected_ = false, handed_over_ = false;
    std::array<uint8_t, SAVED_AREA_SIZE> saved_area_{};
    std::array<uint8_t, HANDLES_SAVED> handles_{};
    std::array<uint8_t, HANDLE_FIELDS> handle_fields_{};
};

}  // namespace

uint16_t running_dos_version() {
    Regs r;
    r.ax = 0x3000;
    intr(0x21, r);
    return r.ax;
}

int16_t prepare_swap(uint16_t options, const PString& swap_file_name) {
    plan = SwapPlan{};
    plan.psp = door_psp();
    plan.own_mcb = static_cast<uint16_t>(plan.psp - 1);
    plan.environment = peekw(plan.psp, dos::PSP_ENVIRONMENT);
    // A child that inherits the environment reads it while the door is out, so that block must
    // stay in memory; further_blocks passes over it.
    if ((options & SWAP_INHERIT_ENV) && plan.environment) plan.kept_env_mcb = static_cast<uint16_t>(plan.environment - 1);
    // The size of a copied environment is not known yet; swap_and_exec checks again with it.
    // Passing here also keeps the subtraction for paragraphs from going below zero.
    if (!room_for_resident(plan.psp, 0)) return SWAP_NO_ROOM;
    plan.first_mcb = chain_start(plan.own_mcb);
    const std::vector<uint16_t> blocks = further_blocks(plan);
    plan.block_count = static_cast<uint16_t>(blocks.size());
    plan.paragraphs = static_cast<uint32_t>(block_size(plan.own_mcb) - RESIDENT_PARAS);
    // Each further block adds its control block and a descriptor paragraph: size 0x20 takes 0x22.
    for (uint16_t mcb : blocks) plan.paragraphs += block_size(mcb) + 2u;

    const bool xms_first = options & SWAP_XMS_FIRST;
    for (int turn = 0; turn < 2; ++turn) {
        // True on the first turn normally, and on the second with SWAP_XMS_FIRST.
        const bool ems_turn = (turn == 0) != xms_first;
        if (ems_turn && (options & SWAP_EMS) && try_ems(plan)) return SWAP_METHOD_EMS;
        if (!ems_turn && (options & SWAP_XMS) && try_xms(plan)) return SWAP_METHOD_XMS;
    }
    if ((options & SWAP_FILE) && try_file(plan, options, swap_file_name)) return SWAP_METHOD_FILE;
    return SWAP_NO_SPACE;
}

uint32_t swap_paragraphs() { return plan.paragraphs; }

PString swap_file_in_use() { return plan.space.method == METHOD_FILE ? plan.space.file_name : PString(); }

uint16_t swap_and_exec(uint16_t options, const PString& program, const PString& arguments, uint16_t env_length,
                       uint16_t env_block, const std::optional<PString>& stdin_name,
                       const std::optional<PString>& stdout_name, const std::optional<PString>& stderr_name) {
    const uint16_t version = running_dos_version();
    const uint8_t major = static_cast<uint8_t>(version & 0xFF), minor = static_cast<uint8_t>(version >> 8);
    const bool recent = major > 3 || (major == 3 && minor >= 33);
    const uint16_t psp = door_psp();
    const uint16_t env_paras = static_cast<uint16_t>((env_length + 15) / 16);
    const bool swapping = options != 0;
    const uint16_t copied_env_paras = swapping && env_block ? env_paras : 0;
    SwapGuard guard(psp);
    if (!room_for_resident(psp, copied_env_paras)) return EXEC_NO_RESIDENT_ROOM;
    if (swapping && plan.space.method != METHOD_EMS && plan.space.method != METHOD_XMS &&
        plan.space.method != METHOD_FILE)
        return EXEC_BAD_METHOD;
    if (!swapping) {
        plan = SwapPlan{};
        plan.own_mcb = static_cast<uint16_t>(psp - 1);
        plan.first_mcb = chain_start(plan.own_mcb);
        plan.environment = peekw(psp, dos::PSP_ENVIRONMENT);
    }
    plan.psp = psp;

    guard.keep_saved_area();
    if (swapping) {
        if (const uint16_t failed = swap_out(plan)) return failed;
    }

    write_parameters(plan, swapping ? plan.space.method : METHOD_NONE);
    put_resident_code(psp, swapping ? plan.space.method : METHOD_NONE);
    guard.keep_handle_table();
    const FarPtr table{peekw(psp, dos::PSP_HANDLE_POINTER), peekw(psp, dos::PSP_HANDLE_POINTER + 2)};
    if (recent && !(table == FarPtr{dos::PSP_HANDLES, psp})) {
        std::memmove(mem_ptr(psp, dos::PSP_HANDLES), mem_ptr(table.segment, table.offset), HANDLES_SAVED);
        pokew(psp, dos::PSP_HANDLE_COUNT, HANDLES_SAVED);
        pokew(psp, dos::PSP_HANDLE_POINTER, dos::PSP_HANDLES);
        pokew(psp, dos::PSP_HANDLE_POINTER + 2, psp);
    }
    std::memcpy(mem_ptr(psp, HIDDEN_HANDLES), mem_ptr(psp, dos::PSP_HANDLES + 5), 15);
    std::memset(mem_ptr(psp, dos::PSP_HANDLES + 5), dos::HANDLE_UNUSED, 15);
    std::memset(mem_ptr(psp, KEPT_HANDLES), dos::HANDLE_UNUSED, 3);

    const std::optional<PString>* names[3] = {&stdin_name, &stdout_name, &stderr_name};
    guard.redirecting();
    for (uint16_t h = 0; h < 3; ++h) {
        if (!names[h]->has_value()) continue;
        if (const uint16_t err = redirect(psp, h, **names[h])) return static_cast<uint16_t>(EXEC_BAD_REDIRECTION + err);
    }

    const uint16_t child_env = !env_block ? 0 : swapping ? static_cast<uint16_t>(psp + RESIDENT_PARAS) : env_block;
    prepare_load(psp, program, arguments, child_env);
    pokel(psp, SAVED_STACK, 0);   // no CPU stack to keep
    const FarPtr old_divide = get_vector(0);
    pokew(psp, OLD_DIVIDE_VECTOR, old_divide.offset);
    pokew(psp, OLD_DIVIDE_VECTOR + 2, old_divide.segment);
    set_vector(0, FarPtr{IRET, psp});

    Regs r;
    r.bx = static_cast<uint16_t>(RESIDENT_PARAS + copied_env_paras);
    r.cx = copied_env_paras;
    r.ds = env_block;
    guard.hand_over();
    far_call(FarPtr{CODE, psp}, r);

    set_vector(0, old_divide);
    guard.put_back();
    if (r.carry()) return static_cast<uint16_t>(EXEC_LOAD_FAILED + r.ax);
    Regs code;
    code.ax = 0x4D00;
    intr(0x21, code);
    return code.ax;
}
