#include "machine/com/ports.h"

#include <array>
#include <memory>

#include "machine/com/com_ports.h"
#include "machine/com/pic.h"
#include "machine/core/cpu.h"
#include "machine/core/machine.h"

namespace {

// Two-level table: 256 pages of 256 ports, a page made when first mapped.
struct PortBus {
    explicit PortBus(Machine&) {}
    ~PortBus();
    using Page = std::array<PortDevice*, 256>;
    std::array<std::unique_ptr<Page>, 256> pages;
    PortDevice** page_at[256] = {};   // the pages' slots, for the lookup on every access
    bool populated = false;

    PortDevice* find(uint16_t port) const {
        PortDevice** p = page_at[port >> 8];
        return p ? p[port & 0xFF] : nullptr;
    }
};

// Every port access looks the bus up: one compare while the machine stays
// the same. The cache names a machine only once its bus is populated, and
// is cleared when that bus goes.
uint64_t bus_serial = 0;
PortBus* bus_part = nullptr;
const void* populated_for = &no_machine;

PortBus::~PortBus() {
    if (bus_part == this) {
        bus_part = nullptr;
        bus_serial = 0;
        populated_for = &no_machine;
    }
}

PortBus& bus_of_current_machine() {
    Machine& m = machine();
    if (m.serial() != bus_serial || !bus_part) {
        bus_part = &m.part<PortBus>();
        bus_serial = m.serial();
        populated_for = &no_machine;
    }
    return *bus_part;
}

// The bus of the current machine, with its fixed devices (the interrupt
// controllers, the COM ports) put on it at first use.
[[gnu::noinline]] PortBus& populated_bus() {
    PortBus& b = bus_of_current_machine();
    if (!b.populated) {
        b.populated = true;
        Pic& pic = machine_part<Pic>();
        map_ports(0x20, 2, &pic);
        map_ports(0xA0, 2, &pic);
        install_com_ports();
    }
    if (&b == bus_part) populated_for = &machine();
    return b;
}

inline PortBus& bus() {
    if (Machine::current_or_null() == populated_for) [[likely]] return *bus_part;
    return populated_bus();
}

// The bus when it is at hand, else null.
inline PortBus* bus_held() { return Machine::current_or_null() == populated_for ? bus_part : nullptr; }

[[gnu::noinline]] uint8_t inb_entering(uint16_t port) {
    machine_entry();
    PortDevice* d = bus().find(port);
    return d ? d->port_in(port) : 0xFF;
}

[[gnu::noinline]] void outb_entering(uint16_t port, uint8_t value) {
    machine_entry();
    PortDevice* d = bus().find(port);
    if (d) d->port_out(port, value);
}

[[gnu::noinline]] void outsb_entering(uint16_t port, const uint8_t* data, std::size_t n) {
    machine_entry();
    PortDevice* d = bus().find(port);
    if (d && n > 0) d->port_out_block(port, data, n);
}

}  // namespace

// An access whose entry finds nothing due goes straight to its device;
// every other one takes the long way.
uint8_t inb(uint16_t port) {
    PortBus* b = bus_held();
    if (b && quiet_machine_entry()) [[likely]] {
        PortDevice* d = b->find(port);
        return d ? d->port_in(port) : 0xFF;
    }
    return inb_entering(port);
}

void outb(uint16_t port, uint8_t value) {
    PortBus* b = bus_held();
    if (b && quiet_machine_entry()) [[likely]] {
        if (PortDevice* d = b->find(port)) d->port_out(port, value);
        return;
    }
    outb_entering(port, value);
}

void outsb(uint16_t port, const uint8_t* data, std::size_t n) {
    PortBus* b = bus_held();
    if (b && quiet_machine_entry()) [[likely]] {
        PortDevice* d = b->find(port);
        if (d && n > 0) d->port_out_block(port, data, n);
        return;
    }
    outsb_entering(port, data, n);
}

uint16_t inw(uint16_t port) {
    uint8_t lo = inb(port);
    uint8_t hi = inb(static_cast<uint16_t>(port + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

void outw(uint16_t port, uint16_t value) {
    outb(port, static_cast<uint8_t>(value & 0xFF));
    outb(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void map_ports(uint16_t first, uint16_t count, PortDevice* device) {
    PortBus& b = bus();
    for (uint32_t p = first; p < static_cast<uint32_t>(first) + count && p <= 0xFFFF; ++p) {
        auto& page = b.pages[p >> 8];
        if (!page) {
            if (!device) continue;
            page = std::make_unique<PortBus::Page>();
            page->fill(nullptr);
            b.page_at[p >> 8] = page->data();
        }
        (*page)[p & 0xFF] = device;
    }
}

void unmap_ports(PortDevice* device) {
    // Called from device destructors: no new bus is made for it.
    Machine& m = machine();
    if (!m.has_part<PortBus>()) return;
    PortBus& b = bus_of_current_machine();
    for (auto& page : b.pages)
        if (page)
            for (auto& d : *page)
                if (d == device) d = nullptr;
}

PortDevice* port_device(uint16_t port) { return bus().find(port); }
