#include "machine/core/cpu.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "machine/core/bios.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace {

constexpr uint16_t thunk_segment = 0xF800;
constexpr uint64_t never = UINT64_MAX;

struct Handler {
    NativeHandler fn = nullptr;
    void* self = nullptr;
};

struct Pump {
    int id;
    std::unique_ptr<PumpFn> fn;
    bool every_entry;
    bool removed = false;
};

struct Cpu {
    explicit Cpu(Machine&) {}
    ~Cpu();
    bool interrupt_flag = true;
    bool services_installed = false;
    int delivering = 0;        // > 0 while a hardware interrupt handler runs
    bool pumping = false;
    std::vector<Handler> handlers;   // by thunk offset
    // The functions behind handlers registered as std::function, by thunk offset.
    std::vector<std::unique_ptr<InterruptHandler>> functions;
    // Unregistered functions live on a while (one may be running: a handler
    // may unregister itself); the oldest go once there are many.
    std::vector<std::unique_ptr<InterruptHandler>> retired;
    uint16_t next_offset = 0;
    InterruptController* pic = nullptr;
    std::vector<Pump> pumps;   // removal while pumping is deferred to the loop's end
    bool pumps_removed = false;
    int next_pump_id = 1;
    uint64_t entries = 0;
    uint64_t pumps_due = never;
    std::function<void()> entry_hook;
};

// Every port access, flag change and software interrupt needs the CPU: one
// compare while the machine stays the same.
struct CpuCache {
    uint64_t serial = 0;
    Cpu* cpu = nullptr;
} cpu_cache;

Cpu::~Cpu() {
    if (cpu_cache.cpu == this) cpu_cache = CpuCache{};
}

[[gnu::noinline]] Cpu& cpu_of_machine() {
    Machine& m = machine();
    Cpu& c = m.part<Cpu>();
    if (!c.services_installed) {
        c.services_installed = true;
        install_bios_services();
    }
    cpu_cache = CpuCache{m.serial(), &c};
    return c;
}

inline Cpu& cpu() {
    if (machine().serial() == cpu_cache.serial) return *cpu_cache.cpu;
    return cpu_of_machine();
}

constexpr std::size_t RETIRED_KEPT = 64;

inline void call_at(Cpu& c, FarPtr p, Regs& r) {
    if (p.segment != thunk_segment || p.offset >= c.handlers.size()) return;
    const Handler h = c.handlers[p.offset];
    if (h.fn) h.fn(r, h.self);
}

void call_function(Regs& r, void* f) { (*static_cast<InterruptHandler*>(f))(r); }

FarPtr vector_at(uint8_t n) {
    const uint8_t* v = mem_ptr(0, static_cast<uint16_t>(n * 4));
    return FarPtr{static_cast<uint16_t>(v[0] | v[1] << 8), static_cast<uint16_t>(v[2] | v[3] << 8)};
}

// Marks a handler as running; also when it leaves by a test's halt hook.
struct Delivery {
    explicit Delivery(Cpu& c) : cpu_(c) {
        cpu_.interrupt_flag = false;
        ++cpu_.delivering;
    }
    ~Delivery() {
        --cpu_.delivering;
        cpu_.interrupt_flag = true;   // IRET restores the flags of the interrupted code
    }
    Cpu& cpu_;
};

[[gnu::noinline]] void deliver_pending(Cpu& c) {
    while (c.interrupt_flag && c.pic) {
        int v = c.pic->pending_vector();
        if (v < 0) {
            c.pic->requested = false;
            break;
        }
        c.pic->acknowledge(v);
        Delivery d(c);
        Regs r;
        r.flags = Regs::interrupt_flag;
        call_at(c, vector_at(static_cast<uint8_t>(v)), r);
    }
}

struct Pumping {
    explicit Pumping(Cpu& c) : cpu_(c) { cpu_.pumping = true; }
    ~Pumping() {
        cpu_.pumping = false;
        if (!cpu_.pumps_removed) return;
        cpu_.pumps_removed = false;
        std::erase_if(cpu_.pumps, [](const Pump& p) { return p.removed; });
    }
    Cpu& cpu_;
};

[[gnu::noinline]] void run_pumps(Cpu& c) {
    Pumping guard(c);
    c.pumps_due = never;
    // A pump may add pumps (appended, run in this pass) or remove them (deferred).
    for (std::size_t i = 0; i < c.pumps.size(); ++i) {
        if (c.pumps[i].removed) continue;
        if (c.pumps[i].every_entry) c.pumps_due = std::min(c.pumps_due, c.entries + 1);
        PumpFn& fn = *c.pumps[i].fn;
        fn();
    }
}

int add_pump_of(PumpFn fn, bool every_entry) {
    Cpu& c = cpu();
    int id = c.next_pump_id++;
    c.pumps.push_back(Pump{id, std::make_unique<PumpFn>(std::move(fn)), every_entry});
    c.pumps_due = std::min(c.pumps_due, c.entries + 1);
    return id;
}

[[gnu::noinline]] void run_entry_hook(Cpu& c) {
    auto hook = c.entry_hook;   // the hook may replace itself
    hook();
}

inline void entry(Cpu& c) {
    if (c.entry_hook && c.delivering == 0) [[unlikely]] run_entry_hook(c);
    if (++c.entries >= c.pumps_due && !c.pumping) run_pumps(c);
    if (c.interrupt_flag && c.delivering == 0 && c.pic && (c.pic->requested || !c.pic->signals_requests))
        deliver_pending(c);
}

}  // namespace

void cli() { cpu().interrupt_flag = false; }

void sti() {
    Cpu& c = cpu();
    c.interrupt_flag = true;
    entry(c);
}

bool interrupts_enabled() { return cpu().interrupt_flag; }

uint16_t save_flags_cli() {
    Cpu& c = cpu();
    uint16_t saved = c.interrupt_flag ? Regs::interrupt_flag : 0;
    c.interrupt_flag = false;
    return saved;
}

void restore_flags(uint16_t saved) {
    Cpu& c = cpu();
    if (saved & Regs::interrupt_flag) {
        c.interrupt_flag = true;
        entry(c);
    } else {
        c.interrupt_flag = false;
    }
}

FarPtr get_vector(uint8_t n) {
    cpu();
    return vector_at(n);
}

void set_vector(uint8_t n, FarPtr p) {
    cpu();
    pokew(0, n * 4, p.offset);
    pokew(0, n * 4 + 2, p.segment);
}

FarPtr register_handler(NativeHandler handler, void* self) {
    Cpu& c = cpu();
    uint16_t off = c.next_offset;
    while (off < c.handlers.size() && c.handlers[off].fn) ++off;   // 65536 live handlers are never reached
    c.next_offset = static_cast<uint16_t>(off + 1);
    if (c.handlers.size() <= off) c.handlers.resize(off + 1u);
    c.handlers[off] = Handler{handler, self};
    return FarPtr{off, thunk_segment};
}

FarPtr register_handler(InterruptHandler handler) {
    Cpu& c = cpu();
    auto f = std::make_unique<InterruptHandler>(std::move(handler));
    const FarPtr p = register_handler(call_function, f.get());
    if (c.functions.size() <= p.offset) c.functions.resize(p.offset + 1u);
    c.functions[p.offset] = std::move(f);
    return p;
}

void unregister_handler(FarPtr p) {
    if (p.segment != thunk_segment) return;
    Cpu& c = cpu();
    if (p.offset >= c.handlers.size()) return;
    c.handlers[p.offset] = Handler{};
    if (p.offset < c.functions.size() && c.functions[p.offset]) {
        if (c.retired.size() >= RETIRED_KEPT) c.retired.erase(c.retired.begin());
        c.retired.push_back(std::move(c.functions[p.offset]));
    }
}

void intr(uint8_t n, Regs& r) {
    Cpu& c = cpu();
    call_at(c, vector_at(n), r);
}

void far_call(FarPtr p, Regs& r) { call_at(cpu(), p, r); }

void set_interrupt_controller(InterruptController* pic) { cpu().pic = pic; }

int add_pump(PumpFn fn) { return add_pump_of(std::move(fn), true); }

int add_device_pump(PumpFn fn) { return add_pump_of(std::move(fn), false); }

void remove_pump(int id) {
    Cpu& c = cpu();
    for (auto it = c.pumps.begin(); it != c.pumps.end(); ++it)
        if (it->id == id && !it->removed) {
            if (c.pumping) {
                it->removed = true;   // it may be the pump that runs now
                c.pumps_removed = true;
            } else {
                c.pumps.erase(it);
            }
            return;
        }
}

void pump_at(uint64_t entry) {
    Cpu& c = cpu();
    if (entry < c.pumps_due) c.pumps_due = entry;
}

uint64_t machine_entries() { return cpu().entries; }

void machine_entry() { entry(cpu()); }

void set_entry_hook(std::function<void()> hook) { cpu().entry_hook = std::move(hook); }
