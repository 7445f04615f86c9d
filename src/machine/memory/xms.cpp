#include "machine/memory/xms.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "machine/core/bios.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace xms {

namespace {

constexpr std::size_t HANDLE_LIMIT = 32;
// 1 MiB plus 64 KiB: FFFF:FFFF is linear 10FFEFh, so every segment:offset start is inside; only
// the length can run out.
constexpr uint32_t ADDRESS_SPACE = 0x110000;

struct Driver {
    explicit Driver(Machine&) {}
    ~Driver() {
        if (!entry.is_null()) unregister_handler(entry);
    }
    std::map<uint16_t, std::vector<uint8_t>> blocks;   // handle -> its bytes
    uint32_t used_kb = 0;
    uint16_t next_handle = 1;
    FarPtr entry;

    // Blocks are separate host buffers, so free memory is never split up and the largest block
    // equals the total free.
    uint32_t largest_free() const { return TOTAL_KB - used_kb; }

    // A place of a move: a block and offset, or (handle 0) conventional memory.
    uint8_t* place(uint16_t handle, uint32_t offset, uint32_t length, uint8_t bad_handle, uint8_t bad_offset,
                   uint8_t& error) {
        // Conventional places pack the segment in the high word: 12340010h is linear 12350h. Sums
        // are made in 64 bits, as an offset near 4 GiB plus the length would wrap and pass the
        // check. A returned pointer holds only until its block is resized or freed.
        if (handle == 0) {
            const uint32_t lin = linear(static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF));
            if (lin + static_cast<uint64_t>(length) > ADDRESS_SPACE) {
                error = bad_offset;
                return nullptr;
            }
            return mem_ptr(0, 0) + lin;
        }
        auto it = blocks.find(handle);
        if (it == blocks.end()) {
            error = bad_handle;
            return nullptr;
        }
        if (offset + static_cast<uint64_t>(length) > it->second.size()) {
            error = bad_offset;
            return nullptr;
        }
        return it->second.data() + offset;
    }

    uint8_t move(uint16_t seg, uint16_t off) {
        const uint32_t length = peekl(seg, off);
        const uint16_t src_handle = peekw(seg, off + 4), dst_handle = peekw(seg, off + 10);
        const uint32_t src_offset = peekl(seg, off + 6), dst_offset = peekl(seg, off + 12);
        if (length & 1) return XMS_INVALID_LENGTH;
        uint8_t error = 0;
        // Both ends are resolved before a byte is copied, so a refused move changes nothing.
        // memmove lets the two overlap.
        uint8_t* src = place(src_handle, src_offset, length, XMS_INVALID_SOURCE_HANDLE, XMS_INVALID_SOURCE_OFFSET, error);
        if (!src) return error;
        uint8_t* dst = place(dst_handle, dst_offset, length, XMS_INVALID_DEST_HANDLE, XMS_INVALID_DEST_OFFSET, error);
        if (!dst) return error;
        std::memmove(dst, src, length);
        return 0;
    }

    void service(Regs& r) {
        auto fail = [&r](uint8_t code) {
            r.ax = 0;
            r.set_bl(code);
        };
        switch (r.ah()) {
            case 0x00:   // version 3.00, driver revision 3.00, no HMA of its own
                r.ax = 0x0300;
                r.bx = 0x0300;
                r.dx = 0;
                return;
            case 0x08:   // largest free block and total free, in KB
                r.ax = static_cast<uint16_t>(largest_free());
                r.dx = static_cast<uint16_t>(TOTAL_KB - used_kb);
                r.set_bl(largest_free() ? 0 : XMS_NO_MEMORY);
                return;
            case 0x09: {   // allocate DX KB
                // A request for 0 KB needs no free memory but still takes up a handle.
                if (r.dx > largest_free()) return fail(XMS_NO_MEMORY);
                if (blocks.size() >= HANDLE_LIMIT) return fail(XMS_NO_HANDLES);
                while (blocks.count(next_handle) || next_handle == 0) ++next_handle;
                // The counter runs on past freed handles, skipping 0, which means conventional
                // memory in a move, and handles still in use after it wraps. With at most 32 in
                // use the search ends.
                const uint16_t handle = next_handle++;
                blocks[handle].assign(static_cast<std::size_t>(r.dx) * 1024, 0);
                used_kb += r.dx;
                r.ax = 1;
                r.dx = handle;
                return;
            }
            case 0x0A: {   // free handle DX
                auto it = blocks.find(r.dx);
                if (it == blocks.end()) return fail(XMS_INVALID_HANDLE);
                used_kb -= static_cast<uint32_t>(it->second.size() / 1024);
                blocks.erase(it);
                r.ax = 1;
                return;
            }
            case 0x0B: {   // move, structure at DS:SI
                const uint8_t error = move(r.ds, r.si);
                if (error) return fail(error);
                r.ax = 1;
                return;
            }
            case 0x0E: {   // handle information
                auto it = blocks.find(r.dx);
                if (it == blocks.end()) return fail(XMS_INVALID_HANDLE);
                r.ax = 1;
                r.bx = static_cast<uint16_t>(std::min<std::size_t>(HANDLE_LIMIT - blocks.size(), 0xFF));   // BH lock count 0
                r.dx = static_cast<uint16_t>(it->second.size() / 1024);
                return;
            }
            case 0x0F: {   // resize handle DX to BX KB
                auto it = blocks.find(r.dx);
                if (it == blocks.end()) return fail(XMS_INVALID_HANDLE);
                const uint32_t old_kb = static_cast<uint32_t>(it->second.size() / 1024);
                // Only growth needs free memory, and only the difference: 64 to 100 KB asks for
                // 36. The contents stay up to the smaller size and new bytes are zero.
                if (r.bx > old_kb && r.bx - old_kb > largest_free()) return fail(XMS_NO_MEMORY);
                it->second.resize(static_cast<std::size_t>(r.bx) * 1024, 0);
                used_kb = used_kb - old_kb + r.bx;
                r.ax = 1;
                return;
            }
            default:
                fail(XMS_NOT_IMPLEMENTED);
        }
    }
};

Driver& driver() {
    Driver& d = machine_part<Driver>();
    // The entry is registered on first use and kept. The handler looks the driver up at each call
    // instead of holding a reference.
    if (d.entry.is_null()) d.entry = register_handler([](Regs& r) { machine_part<Driver>().service(r); });
    return d;
}

}  // namespace

void install() { add_multiplex_driver(multiplex); }

bool multiplex(Regs& r) {
    if (r.ax == 0x4300) {
        r.set_al(0x80);
        return true;
    }
    if (r.ax == 0x4310) {
        FarPtr e = driver().entry;
        r.es = e.segment;
        r.bx = e.offset;
        return true;
    }
    return false;
}

uint32_t kb_in_use() { return driver().used_kb; }

bool move(FarPtr entry, uint16_t seg, uint16_t off, uint32_t length, uint16_t source_handle, uint32_t source_offset,
          uint16_t dest_handle, uint32_t dest_offset) {
    // The 16 bytes at seg:off are overwritten, so the caller must be able to spare them; the
    // layout is the one Driver::move reads.
    pokel(seg, off, length);
    pokew(seg, static_cast<uint16_t>(off + 4), source_handle);
    pokel(seg, static_cast<uint16_t>(off + 6), source_offset);
    pokew(seg, static_cast<uint16_t>(off + 10), dest_handle);
    pokel(seg, static_cast<uint16_t>(off + 12), dest_offset);
    Regs r;
    r.ax = 0x0B00;
    r.ds = seg;
    r.si = off;
    far_call(entry, r);
    // The error code in BL is not passed on.
    return r.ax == 1;
}

}  // namespace xms
