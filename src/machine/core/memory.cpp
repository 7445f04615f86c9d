/*
 * Holds the address space as a part of its machine, zeroed and then set up by the BIOS code, and
 * refills the cache that the inline peeks and pokes go through.
 */
#include "machine/core/memory.h"

#include <vector>

#include "machine/core/bios.h"
#include "machine/core/clock.h"
#include "machine/core/machine.h"

namespace {

constexpr uint32_t address_space_size = 0x110000;  // 1 MiB + 64 KiB (the HMA)

struct Memory {
    explicit Memory(Machine&) : bytes(address_space_size, 0) { bios_init_memory(bytes.data()); }
    ~Memory() {
        // A later machine at the same address would otherwise match the cache and reach freed
        // bytes.
        if (memory_detail::cache.base == bytes.data()) memory_detail::cache = memory_detail::Cache{};
    }
    std::vector<uint8_t> bytes;
};

}  // namespace

namespace memory_detail {

Cache cache;

uint8_t* base_of_machine() {
    Machine& m = machine();
    uint8_t* b = m.part<Memory>().bytes.data();
    cache = Cache{&m, b};
    return b;
}

uint32_t refresh_ticks() { return bios_ticks(); }

}  // namespace memory_detail
