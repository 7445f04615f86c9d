/*
 * Answers the expanded memory calls of INT 67h from pages kept in host memory. The page frame does
 * not alias those pages: map() copies a logical page into the frame and unmap() copies it back, so
 * until then the frame holds the newest bytes. install() sets up the driver header and the vector,
 * service() picks the function from AH and returns the status there, and copy_pages() is a client
 * that goes through the interrupt as a program would.
 */
#include "machine/memory/ems.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace ems {

namespace {

constexpr uint16_t HANDLER_OFFSET = 0x0012;
constexpr int PHYSICAL_PAGES = 4;
constexpr std::size_t HANDLE_LIMIT = 64;
constexpr uint16_t NOT_MAPPED = 0xFFFF;

struct Mapping {
    uint16_t handle = 0;
    uint16_t page = NOT_MAPPED;
};

// Between calls used equals the sum of the pages of all handles, and a logical page is shown in at
// most one physical page.
struct Manager {
    explicit Manager(Machine&) {}
    std::map<uint16_t, std::vector<std::vector<uint8_t>>> handles;   // handle -> its logical pages
    std::array<Mapping, PHYSICAL_PAGES> frame{};
    uint16_t used = 0;
    uint16_t next_handle = 1;

    uint8_t* frame_page(int physical) { return mem_ptr(PAGE_FRAME_SEGMENT, static_cast<uint16_t>(physical * PAGE_BYTES)); }

    // The frame's bytes go back to the logical page they show.
    void unmap(int physical) {
        Mapping& m = frame[physical];
        if (m.page != NOT_MAPPED) {
            auto it = handles.find(m.handle);
            if (it != handles.end()) std::memcpy(it->second[m.page].data(), frame_page(physical), PAGE_BYTES);
        }
        m = Mapping{};
    }

    uint8_t allocate(uint16_t pages, uint16_t& handle) {
        if (pages == 0) return EMS_ZERO_PAGES;
        if (pages > TOTAL_PAGES) return EMS_MORE_THAN_TOTAL;
        if (pages > TOTAL_PAGES - used) return EMS_MORE_THAN_FREE;
        // The limit also guarantees that the search below finds a free number once next_handle
        // wraps; 0 is never given out.
        if (handles.size() >= HANDLE_LIMIT) return EMS_NO_HANDLES;
        while (handles.count(next_handle) || next_handle == 0) ++next_handle;
        handle = next_handle++;
        handles[handle].assign(pages, std::vector<uint8_t>(PAGE_BYTES, 0));
        used = static_cast<uint16_t>(used + pages);
        return EMS_OK;
    }

    uint8_t map(uint8_t physical, uint16_t page, uint16_t handle) {
        auto it = handles.find(handle);
        if (it == handles.end()) return EMS_INVALID_HANDLE;
        if (physical >= PHYSICAL_PAGES) return EMS_PHYSICAL_PAGE_RANGE;
        if (page != NOT_MAPPED && page >= it->second.size()) return EMS_LOGICAL_PAGE_RANGE;
        // The checks come before this, so a refused call leaves the frame as it was.
        unmap(physical);
        if (page == NOT_MAPPED) return EMS_OK;
        // A page shown in another physical page too is taken from there first.
        for (int p = 0; p < PHYSICAL_PAGES; ++p)
            if (frame[p].handle == handle && frame[p].page == page) unmap(p);
        // Has to come after the write-back above, so that it picks up what was last written
        // through the other physical page.
        std::memcpy(frame_page(physical), it->second[page].data(), PAGE_BYTES);
        frame[physical] = Mapping{handle, page};
        return EMS_OK;
    }

    uint8_t release(uint16_t handle) {
        auto it = handles.find(handle);
        if (it == handles.end()) return EMS_INVALID_HANDLE;
        // The pages are about to go, so nothing is copied back. Clearing the mappings keeps a
        // later handle with the same number from receiving these frame bytes.
        for (Mapping& m : frame)
            if (m.handle == handle && m.page != NOT_MAPPED) m = Mapping{};
        used = static_cast<uint16_t>(used - it->second.size());
        handles.erase(it);
        return EMS_OK;
    }

    void service(Regs& r) {
        uint8_t status = EMS_OK;
        switch (r.ah()) {
            case 0x40:   // status
                break;
            case 0x41:   // page frame segment
                r.bx = PAGE_FRAME_SEGMENT;
                break;
            case 0x42:   // free and total pages
                r.bx = static_cast<uint16_t>(TOTAL_PAGES - used);
                r.dx = TOTAL_PAGES;
                break;
            case 0x43: {   // allocate BX pages
                uint16_t handle = 0;
                status = allocate(r.bx, handle);
                if (status == EMS_OK) r.dx = handle;
                break;
            }
            case 0x44:   // map logical page BX of handle DX into physical page AL
                status = map(r.al(), r.bx, r.dx);
                break;
            case 0x45:   // release handle DX
                status = release(r.dx);
                break;
            case 0x46:   // version 4.0
                r.set_al(0x40);
                break;
            case 0x4B:   // handles in use
                r.bx = static_cast<uint16_t>(handles.size());
                break;
            case 0x4C: {   // pages of handle DX
                auto it = handles.find(r.dx);
                if (it == handles.end())
                    status = EMS_INVALID_HANDLE;
                else
                    r.bx = static_cast<uint16_t>(it->second.size());
                break;
            }
            default:
                status = EMS_UNDEFINED_FUNCTION;
        }
        // Each case ends up here, so AH carries the status whichever function was asked for.
        r.set_ah(status);
    }
};

Manager& manager() { return machine_part<Manager>(); }

}  // namespace

void install() {
    // The device header of the driver: next driver, attributes, entry points, name.
    uint8_t* header = mem_ptr(DEVICE_SEGMENT, 0);
    // The header is 18 bytes (4 + 2 + 2 + 2 + 8), which puts the handler at 0x12, right behind the
    // name.
    std::memset(header, 0, HANDLER_OFFSET);
    pokel(DEVICE_SEGMENT, 0, 0xFFFFFFFF);
    pokew(DEVICE_SEGMENT, 4, 0xC000);   // a character device with IOCTL
    // Programs look for this name at offset 10 of the segment in the INT 67h vector, so the
    // handler has to share the header's segment.
    std::memcpy(header + 10, "EMMXXXX0", 8);
    poke(DEVICE_SEGMENT, HANDLER_OFFSET, 0xCF);   // IRET, for anyone who reads the bytes
    // The manager is looked up at each call, not when the handler is installed.
    set_vector(0x67, register_handler_at(FarPtr{HANDLER_OFFSET, DEVICE_SEGMENT}, [](Regs& r) { manager().service(r); }));
}

uint16_t pages_in_use() { return manager().used; }

// Works page by page: from at_para 2 * PAGE_PARAS - 3, five paragraphs go as 3 on page 1 and 2 on
// page 2. A refused mapping returns false with the earlier pieces already copied. Physical page 0
// is left showing the last page, and paras 0 maps nothing and returns true.
bool copy_pages(uint16_t frame, uint16_t handle, uint32_t at_para, uint16_t segment, uint32_t paras, bool to_pages) {
    while (paras > 0) {
        const uint32_t within = at_para % PAGE_PARAS;
        Regs r;
        r.ax = 0x4400;   // the logical page into physical page 0
        r.bx = static_cast<uint16_t>(at_para / PAGE_PARAS);
        r.dx = handle;
        intr(0x67, r);
        if (r.ah() != EMS_OK) return false;
        const uint32_t n = std::min<uint32_t>(paras, PAGE_PARAS - within);
        uint8_t* page = mem_ptr(frame, static_cast<uint16_t>(within * 16));
        uint8_t* memory = mem_ptr(segment, 0);
        if (to_pages)
            std::memmove(page, memory, n * 16);
        else
            std::memmove(memory, page, n * 16);
        segment = static_cast<uint16_t>(segment + n);
        paras -= n;
        at_para += n;
    }
    return true;
}

}  // namespace ems
