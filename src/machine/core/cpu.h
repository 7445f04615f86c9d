// The CPU's interrupt flag, the vector table, software interrupts and
// hardware interrupt delivery. There is no CPU: door code is native, and
// "interrupts" are native handlers reached through far pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "machine/core/machine.h"

struct FarPtr {
    uint16_t offset = 0;
    uint16_t segment = 0;
    bool is_null() const { return offset == 0 && segment == 0; }
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// Register set for software interrupts.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;
    uint8_t al() const { return ax & 0xFF; }
    uint8_t ah() const { return ax >> 8; }
    uint8_t bl() const { return bx & 0xFF; }
    uint8_t bh() const { return bx >> 8; }
    uint8_t cl() const { return cx & 0xFF; }
    uint8_t ch() const { return cx >> 8; }
    uint8_t dl() const { return dx & 0xFF; }
    uint8_t dh() const { return dx >> 8; }
    void set_al(uint8_t v) { ax = (ax & 0xFF00) | v; }
    void set_ah(uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
    void set_bl(uint8_t v) { bx = (bx & 0xFF00) | v; }
    void set_bh(uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
    void set_cl(uint8_t v) { cx = (cx & 0xFF00) | v; }
    void set_ch(uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
    void set_dl(uint8_t v) { dx = (dx & 0xFF00) | v; }
    void set_dh(uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
    static constexpr uint16_t carry_flag = 0x0001;
    static constexpr uint16_t zero_flag = 0x0040;
    static constexpr uint16_t interrupt_flag = 0x0200;
    bool carry() const { return flags & carry_flag; }
};

using InterruptHandler = std::function<void(Regs&)>;
// A native handler as a plain function and its object (no allocation, no
// indirection beyond the call when the interrupt is taken).
using NativeHandler = void (*)(Regs& r, void* self);
// A native handler's form for calls that load AX and DX only (every other
// register 0) and read back AX only, in registers: does exactly what the
// handler would with such a register set, and returns the new AX (the
// registers as 16-bit values in wider integers, as the CPU holds them).
using QuickHandler = uint32_t (*)(void* self, uint32_t ax, uint32_t dx);

// Vector table at 0000:0000, as far pointers.
FarPtr get_vector(uint8_t n);
void set_vector(uint8_t n, FarPtr p);

// Registers a native handler behind a new address in the thunk segment.
// Handlers stand in a flat table by thunk offset; a handler may unregister
// itself while it runs.
FarPtr register_handler(NativeHandler handler, void* self);
FarPtr register_handler(NativeHandler handler, void* self, QuickHandler quick);
FarPtr register_handler(InterruptHandler handler);
// Registers a native handler at a chosen far address (a driver's own segment).
FarPtr register_handler_at(FarPtr at, InterruptHandler handler);
void unregister_handler(FarPtr p);

// Code the machine carries out natively wherever its bytes stand: a far
// call or interrupt that reaches an address with no registered handler,
// whose bytes begin with signature, runs handler with that address.
using NativeCode = std::function<void(FarPtr at, Regs&)>;
void register_native_code(const uint8_t* signature, std::size_t length, NativeCode handler);

// Calls the handler at a far address (a far call into a registered thunk).
void far_call(FarPtr p, Regs& r);

// Hardware interrupt sources (the 8259 pair). pending_vector returns the
// vector of the highest-priority pending unmasked request, or -1; acknowledge
// marks it in service (the handler sends EOI itself).
class InterruptController {
public:
    virtual ~InterruptController() = default;
    virtual int pending_vector() = 0;
    virtual void acknowledge(int vector) = 0;
    // A controller that calls request() whenever a request may have become
    // deliverable (a new request, a mask or in-service change) is asked only
    // then; the CPU clears `requested` once nothing is pending.
    bool signals_requests = false;
    bool requested = false;
    void request() {
        requested = true;
        if (cpu_waiting_) *cpu_waiting_ = true;   // the CPU's own copy, for its entries
    }

private:
    friend void set_interrupt_controller(InterruptController* pic);
    bool* cpu_waiting_ = nullptr;
};
void set_interrupt_controller(InterruptController* pic);

// Devices that move bytes between host descriptors and their chips. A pump
// added with add_pump runs at every machine entry; a device pump runs only
// when one was asked for (pump_at), and then says itself when it wants to
// run next. All pumps run together when any is due.
using PumpFn = std::function<void()>;
int add_pump(PumpFn fn);          // returns an id
int add_device_pump(PumpFn fn);   // returns an id
void remove_pump(int id);
// Test hook called at every machine entry (before pumping); may be null.
void set_entry_hook(std::function<void()> hook);

// What every flag change, machine entry and software interrupt looks at,
// kept where the code that enters the machine can reach it in a few
// instructions (one compare finds it while the machine stays the same).
namespace cpu_detail {
struct Handler {
    NativeHandler fn = nullptr;
    void* self = nullptr;
    QuickHandler quick = nullptr;   // null: the handler has no register form
};
// A vector as the table last held it, and the registered handler it reached.
// intr_ax calls `quick` with `quick_self`: the handler's register form, or
// (for a handler without one, and an empty entry) the whole interrupt with
// a register set.
struct CachedVector {
    uint32_t at = 0;   // segment:offset, as the four bytes of the table read
    Handler handler;
    QuickHandler quick = nullptr;
    void* quick_self = nullptr;
    uint8_t vector = 0;
};
struct Core {
    bool interrupt_flag = true;
    bool pumping = false;
    bool entry_hook = false;
    int delivering = 0;        // > 0 while a hardware interrupt handler runs
    uint64_t delivered = 0;    // hardware interrupts taken so far
    uint64_t entries = 0;
    uint64_t pumps_due = UINT64_MAX;
    // The first entry that does the entry's work: pumps_due, or 0 while the
    // test hook is set.
    uint64_t attention = 0;
    // An interrupt may be pending: the controller asked to be looked at (or
    // is one that never says).
    bool irq_waiting = false;
    InterruptController* pic = nullptr;
    const Handler* handlers = nullptr;   // by thunk offset
    std::size_t handler_count = 0;
    const uint8_t* vectors = nullptr;    // 0000:0000
    void* owner = nullptr;               // the machine's CPU part
    bool elsewhere = false;              // handlers outside the thunk segment, or native code, exist
    // Software interrupts: the handler each vector reached, while the vector
    // holds the same address (emptied whenever a handler goes).
    CachedVector vector_cache[256];
};
struct Cache {
    const void* machine = &no_machine;
    Core* core = nullptr;
};
extern Cache cache;
constexpr uint16_t THUNK_SEGMENT = 0xF800;
Core& core_of_machine();
inline Core& core() {
    return Machine::current_or_null() == cache.machine ? *cache.core : core_of_machine();
}
// The entry's work when something is due: the test hook, the pumps, the
// interrupts; it sets the next `attention`.
void entry_work(Core& c);
inline bool interrupt_may_come(const Core& c) { return c.irq_waiting && c.interrupt_flag && c.delivering == 0; }
inline void entry(Core& c) {
    if (++c.entries >= c.attention || interrupt_may_come(c)) [[unlikely]] entry_work(c);
}
// A handler at a driver's own address, or native code by its bytes.
void call_elsewhere(const Core& c, FarPtr p, Regs& r);
// A software interrupt whose vector is not in the cache: looks it up, notes
// it there when it reaches a registered handler, and calls it.
void call_vector(Core& c, uint8_t n, uint32_t at, Regs& r);
inline void call_at(const Core& c, FarPtr p, Regs& r) {
    if (p.segment == THUNK_SEGMENT && p.offset < c.handler_count) {
        const Handler h = c.handlers[p.offset];
        if (h.fn) {
            h.fn(r, h.self);
            return;
        }
    }
    if (c.elsewhere) [[unlikely]] call_elsewhere(c, p, r);
}
}  // namespace cpu_detail

// A machine entry: runs the pumps that are due and, while IF is set, every
// pending interrupt (the handler runs with IF clear; IF is set again after).
// Port I/O, clock reads, idle calls and sti call this.
inline void machine_entry() { cpu_detail::entry(cpu_detail::core()); }
// A machine entry that finds nothing due, counted: true. False, counting
// nothing, when the entry has work (or the machine is not looked up yet):
// the caller then makes it with machine_entry. For code that calls nothing
// before its own work on the usual way.
inline bool quiet_machine_entry() {
    if (Machine::current_or_null() != cpu_detail::cache.machine) [[unlikely]] return false;
    cpu_detail::Core& c = *cpu_detail::cache.core;
    if (c.entries + 1 >= c.attention || cpu_detail::interrupt_may_come(c)) [[unlikely]] return false;
    ++c.entries;
    return true;
}

// The device pumps run at the first machine entry numbered entry or later.
inline void pump_at(uint64_t entry) {
    cpu_detail::Core& c = cpu_detail::core();
    if (entry < c.pumps_due) c.pumps_due = entry;
    if (entry < c.attention) c.attention = entry;
}
// Machine entries so far (devices count their gathering times in them).
inline uint64_t machine_entries() { return cpu_detail::core().entries; }
// Hardware interrupts taken so far.
inline uint64_t interrupts_taken() { return cpu_detail::core().delivered; }

// Interrupt flag. cli/sti are machine entries; sti delivers what is pending.
inline void cli() { cpu_detail::core().interrupt_flag = false; }
inline void sti() {
    cpu_detail::Core& c = cpu_detail::core();
    c.interrupt_flag = true;
    cpu_detail::entry(c);
}
inline bool interrupts_enabled() { return cpu_detail::core().interrupt_flag; }
// Saves the flags and clears IF; restore_flags puts IF back as it was (nests).
// The forms with the CPU of the current machine (cpu_core(), looked up once)
// serve code that changes the flags several times in a row.
using CpuCore = cpu_detail::Core;
inline CpuCore& cpu_core() { return cpu_detail::core(); }
inline uint16_t save_flags_cli(CpuCore& c) {
    const uint16_t saved = c.interrupt_flag ? Regs::interrupt_flag : 0;
    c.interrupt_flag = false;
    return saved;
}
inline void restore_flags(CpuCore& c, uint16_t saved) {
    if (saved & Regs::interrupt_flag) {
        c.interrupt_flag = true;
        cpu_detail::entry(c);
    } else {
        c.interrupt_flag = false;
    }
}
inline uint16_t save_flags_cli() { return save_flags_cli(cpu_core()); }
inline void restore_flags(uint16_t saved) { restore_flags(cpu_core(), saved); }

// Software interrupt: calls the handler whose address stands in vector n.
// A vector that points at no registered handler returns at once (an IRET stub).
inline void intr(uint8_t n, Regs& r) {
    cpu_detail::Core& c = cpu_detail::core();
    uint32_t at;
    std::memcpy(&at, c.vectors + n * 4, sizeof at);
    const cpu_detail::CachedVector& v = c.vector_cache[n];
    if (v.at == at && v.handler.fn) [[likely]] {
        v.handler.fn(r, v.handler.self);
        return;
    }
    cpu_detail::call_vector(c, n, at, r);
}

namespace cpu_detail {
// intr_ax through a register set.
[[gnu::noinline]] uint16_t intr_ax_full(uint8_t n, uint16_t ax, uint16_t dx);
}  // namespace cpu_detail

// Software interrupt with AX and DX loaded, every other register 0, for a
// caller that reads back AX only: the handler's register form where it has
// one, called last (the caller keeps what it holds in registers); the
// interrupt as intr makes it otherwise.
inline uint16_t intr_ax(uint8_t n, uint16_t ax, uint16_t dx = 0) {
    if (Machine::current_or_null() == cpu_detail::cache.machine) [[likely]] {
        const cpu_detail::Core& c = *cpu_detail::cache.core;
        uint32_t at;
        std::memcpy(&at, c.vectors + n * 4, sizeof at);
        const cpu_detail::CachedVector& v = c.vector_cache[n];
        if (v.at == at) [[likely]] return static_cast<uint16_t>(v.quick(v.quick_self, ax, dx));
    }
    return cpu_detail::intr_ax_full(n, ax, dx);
}
