#include "machine/core/cpu.h"

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "machine/core/bios.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace {

constexpr uint16_t thunk_segment = 0xF800;

uint64_t cached_serial = 0;
struct Cpu* cached = nullptr;

struct Cpu {
    explicit Cpu(Machine& m) : serial(m.serial()) {}
    ~Cpu() {
        if (cached_serial == serial) cached_serial = 0;
    }
    uint64_t serial;
    bool interrupt_flag = true;
    bool services_installed = false;
    int delivering = 0;        // > 0 while a hardware interrupt handler runs
    bool pumping = false;
    std::map<uint32_t, std::shared_ptr<InterruptHandler>> handlers;  // by segment:offset
    uint16_t next_offset = 0;
    struct Code {
        std::vector<uint8_t> signature;
        std::shared_ptr<NativeCode> handler;
    };
    std::vector<Code> native_code;
    InterruptController* pic = nullptr;
    struct Pump {
        int id;
        std::unique_ptr<PumpFn> fn;
        bool removed = false;
    };
    std::vector<Pump> pumps;   // removal while pumping is deferred to the loop's end
    bool pumps_removed = false;
    int next_pump_id = 1;
    std::function<void()> entry_hook;
};

Cpu& cpu() {
    // Every port access is a machine entry: keep the part lookup off that path.
    Machine& m = machine();
    if (m.serial() == cached_serial && cached->services_installed) return *cached;
    Cpu& c = m.part<Cpu>();
    cached_serial = m.serial();
    cached = &c;
    if (!c.services_installed) {
        c.services_installed = true;
        install_bios_services();
    }
    return c;
}

uint32_t key_of(FarPtr p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }

// Runs a registered handler, or native code whose bytes stand at p; a copy
// of the function is kept alive while it runs, so a handler may unregister itself.
void call_at(Cpu& c, FarPtr p, Regs& r) {
    auto it = c.handlers.find(key_of(p));
    if (it != c.handlers.end()) {
        std::shared_ptr<InterruptHandler> h = it->second;
        (*h)(r);
        return;
    }
    if (p.is_null()) return;
    for (const Cpu::Code& code : c.native_code) {
        if (static_cast<uint32_t>(p.offset) + code.signature.size() > 0x10000) continue;
        if (std::memcmp(mem_ptr(p.segment, p.offset), code.signature.data(), code.signature.size()) != 0) continue;
        std::shared_ptr<NativeCode> h = code.handler;
        (*h)(p, r);
        return;
    }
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

void deliver_pending(Cpu& c) {
    if (c.delivering > 0) return;
    while (c.interrupt_flag && c.pic) {
        int v = c.pic->pending_vector();
        if (v < 0) break;
        c.pic->acknowledge(v);
        Delivery d(c);
        Regs r;
        r.flags = Regs::interrupt_flag;
        call_at(c, get_vector(static_cast<uint8_t>(v)), r);
    }
}

struct Pumping {
    explicit Pumping(Cpu& c) : cpu_(c) { cpu_.pumping = true; }
    ~Pumping() {
        cpu_.pumping = false;
        if (!cpu_.pumps_removed) return;
        cpu_.pumps_removed = false;
        std::erase_if(cpu_.pumps, [](const Cpu::Pump& p) { return p.removed; });
    }
    Cpu& cpu_;
};

}  // namespace

void cli() { cpu().interrupt_flag = false; }

void sti() {
    cpu().interrupt_flag = true;
    machine_entry();
}

bool interrupts_enabled() { return cpu().interrupt_flag; }

uint16_t save_flags_cli() {
    Cpu& c = cpu();
    uint16_t saved = c.interrupt_flag ? Regs::interrupt_flag : 0;
    c.interrupt_flag = false;
    return saved;
}

void restore_flags(uint16_t saved) {
    if (saved & Regs::interrupt_flag) {
        sti();
    } else {
        cpu().interrupt_flag = false;
    }
}

FarPtr get_vector(uint8_t n) {
    cpu();
    return FarPtr{peekw(0, n * 4), peekw(0, n * 4 + 2)};
}

void set_vector(uint8_t n, FarPtr p) {
    cpu();
    pokew(0, n * 4, p.offset);
    pokew(0, n * 4 + 2, p.segment);
}

FarPtr register_handler(InterruptHandler handler) {
    Cpu& c = cpu();
    uint16_t off = c.next_offset;
    while (c.handlers.count(key_of(FarPtr{off, thunk_segment}))) ++off;   // 65536 live handlers are never reached
    c.next_offset = static_cast<uint16_t>(off + 1);
    return register_handler_at(FarPtr{off, thunk_segment}, std::move(handler));
}

FarPtr register_handler_at(FarPtr at, InterruptHandler handler) {
    cpu().handlers[key_of(at)] = std::make_shared<InterruptHandler>(std::move(handler));
    return at;
}

void unregister_handler(FarPtr p) { cpu().handlers.erase(key_of(p)); }

void register_native_code(const uint8_t* signature, std::size_t length, NativeCode handler) {
    Cpu& c = cpu();
    Cpu::Code code{std::vector<uint8_t>(signature, signature + length), std::make_shared<NativeCode>(std::move(handler))};
    for (Cpu::Code& old : c.native_code)
        if (old.signature == code.signature) {
            old = std::move(code);
            return;
        }
    c.native_code.push_back(std::move(code));
}

void intr(uint8_t n, Regs& r) {
    Cpu& c = cpu();
    call_at(c, get_vector(n), r);
}

void far_call(FarPtr p, Regs& r) { call_at(cpu(), p, r); }

void set_interrupt_controller(InterruptController* pic) { cpu().pic = pic; }

int add_pump(PumpFn fn) {
    Cpu& c = cpu();
    int id = c.next_pump_id++;
    c.pumps.push_back(Cpu::Pump{id, std::make_unique<PumpFn>(std::move(fn))});
    return id;
}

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

void machine_entry() {
    Cpu& c = cpu();
    if (c.delivering == 0 && c.entry_hook) {
        auto hook = c.entry_hook;   // the hook may replace itself
        hook();
    }
    if (!c.pumping) {
        Pumping guard(c);
        // A pump may add pumps (appended, run in this pass) or remove them (deferred).
        for (std::size_t i = 0; i < c.pumps.size(); ++i) {
            if (c.pumps[i].removed) continue;
            PumpFn& fn = *c.pumps[i].fn;
            fn();
        }
    }
    deliver_pending(c);
}

void set_entry_hook(std::function<void()> hook) { cpu().entry_hook = std::move(hook); }
