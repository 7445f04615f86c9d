/*
 * Holds the CPU side of a machine: the handlers that interrupts reach, the pumps and the hook that
 * run at machine entries, and the delivery of hardware interrupts. A vector read from machine
 * memory leads to a slot in the thunk segment, to a handler registered at another address, or to
 * native code recognized by its bytes; thunk targets are cached per vector. entry_work runs the
 * hook, the pumps and then pending interrupts, and works out when attention is needed next. Public
 * functions go through cpu(), which installs the BIOS services on first use.
 */
#include "machine/core/cpu.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "machine/core/bios.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace cpu_detail {
Cache cache;
}

namespace {

using cpu_detail::Core;
using cpu_detail::Handler;

constexpr uint64_t never = UINT64_MAX;

// A handler registered as std::function. The call holds it, so one that
// unregisters itself lives until it returns.
struct Function : std::enable_shared_from_this<Function> {
    explicit Function(InterruptHandler f) : fn(std::move(f)) {}
    InterruptHandler fn;
};

// A cached vector's register calls without a register form of the handler:
// the whole interrupt.
uint32_t interrupt_with_registers(void* entry, uint32_t ax, uint32_t dx) {
    return cpu_detail::intr_ax_full(static_cast<const cpu_detail::CachedVector*>(entry)->vector,
                                    static_cast<uint16_t>(ax), static_cast<uint16_t>(dx));
}

// quick_self points at the entry about to be overwritten, not at the local v, so a result may only
// be stored in the entry it was made from.
cpu_detail::CachedVector empty_entry(cpu_detail::CachedVector& entry, uint8_t n) {
    cpu_detail::CachedVector v;
    v.quick = interrupt_with_registers;
    v.quick_self = &entry;
    v.vector = n;
    return v;
}

void forget_vectors(Core& core) {
    for (int n = 0; n < 256; ++n) core.vector_cache[n] = empty_entry(core.vector_cache[n], static_cast<uint8_t>(n));
}

struct Pump {
    int id;
    // Held by pointer, so a running pump that adds another may make the vector reallocate without
    // moving the function being executed.
    std::unique_ptr<PumpFn> fn;
    // True makes each pass schedule another at the next entry; false leaves that to whatever else
    // lowers pumps_due. A pass runs both kinds.
    bool every_entry;
    bool removed = false;
};

struct Cpu {
    // The address space first, so that it outlives the vector table's reader.
    explicit Cpu(Machine&) {
        core.vectors = mem_ptr(0, 0);
        core.owner = this;
        forget_vectors(core);
    }
    ~Cpu() {
        if (cpu_detail::cache.core == &core) cpu_detail::cache = cpu_detail::Cache{};
    }
    Core core;
    bool services_installed = false;
    std::vector<Handler> handlers;   // by thunk offset
    // The functions behind handlers registered as std::function, by thunk offset.
    std::vector<std::shared_ptr<Function>> functions;
    // Where the search for a free slot starts. It moves on past each slot given out, so a freed
    // offset is not reused at once.
    uint16_t next_offset = 0;
    // Handlers at other addresses (by segment:offset), and native code by its
    // bytes; kept alive while they run, so one may unregister itself.
    std::map<uint32_t, std::shared_ptr<InterruptHandler>> far_handlers;
    struct Code {
        std::vector<uint8_t> signature;
        std::shared_ptr<NativeCode> handler;
    };
    std::vector<Code> native_code;
    std::vector<Pump> pumps;   // removal while pumping is deferred to the loop's end
    bool pumps_removed = false;
    int next_pump_id = 1;
    std::function<void()> entry_hook;
};

Cpu& cpu() {
    Machine& m = machine();
    Cpu& c = m.part<Cpu>();
    if (!c.services_installed) {
        // Set before the installation, because the services register handlers and set vectors
        // through cpu() again; set afterwards, this would recurse without end.
        c.services_installed = true;
        install_bios_services();
    }
    cpu_detail::cache = cpu_detail::Cache{&m, &c.core};
    return c;
}

Cpu& cpu_of(Core& core) { return *static_cast<Cpu*>(core.owner); }

// The core keeps a bare pointer and count of the handler vector, so this must follow any change
// that may resize it.
void handlers_moved(Cpu& c) {
    c.core.handlers = c.handlers.data();
    c.core.handler_count = c.handlers.size();
}

void call_function(Regs& r, void* f) {
    const std::shared_ptr<Function> held = static_cast<Function*>(f)->shared_from_this();
    held->fn(r);
}

// Distinct pairs for one linear address are distinct keys: 0040:0000 does not find a handler
// registered at 0000:0400.
uint32_t key_of(FarPtr p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }

void elsewhere_changed(Cpu& c) { c.core.elsewhere = !c.far_handlers.empty() || !c.native_code.empty(); }

FarPtr vector_at(const Core& c, uint8_t n) {
    const uint8_t* v = c.vectors + n * 4;
    return FarPtr{static_cast<uint16_t>(v[0] | v[1] << 8), static_cast<uint16_t>(v[2] | v[3] << 8)};
}

// Marks a handler as running; also when it leaves by a test's halt hook.
struct Delivery {
    explicit Delivery(Core& c) : core_(c) {
        core_.interrupt_flag = false;
        ++core_.delivering;
    }
    ~Delivery() {
        --core_.delivering;
        core_.interrupt_flag = true;   // IRET restores the flags of the interrupted code
    }
    Core& core_;
};

// Delivers one interrupt after another until the controller has none. irq_waiting then stays set
// for a controller that does not signal its requests, since nothing would set it again.
void deliver_pending(Core& c) {
    while (c.interrupt_flag && c.pic) {
        int v = c.pic->pending_vector();
        if (v < 0) {
            c.pic->requested = false;
            c.irq_waiting = !c.pic->signals_requests;
            break;
        }
        c.pic->acknowledge(v);
        ++c.delivered;
        Delivery d(c);
        Regs r;
        r.flags = Regs::interrupt_flag;
        cpu_detail::call_at(c, vector_at(c, static_cast<uint8_t>(v)), r);
    }
}

// While this stands, entry_work starts no nested pass and remove_pump only marks. The destructor
// erases the marked pumps, also when a pump leaves by an exception.
struct Pumping {
    explicit Pumping(Cpu& c) : cpu_(c) { cpu_.core.pumping = true; }
    ~Pumping() {
        cpu_.core.pumping = false;
        if (!cpu_.pumps_removed) return;
        cpu_.pumps_removed = false;
        std::erase_if(cpu_.pumps, [](const Pump& p) { return p.removed; });
    }
    Cpu& cpu_;
};

void run_pumps(Cpu& c) {
    Pumping guard(c);
    // Cleared before the pass, so that a pump can lower it to the entry it needs; clearing it
    // afterwards would lose those requests.
    c.core.pumps_due = never;
    // A pump may add pumps (appended, run in this pass) or remove them (deferred).
    for (std::size_t i = 0; i < c.pumps.size(); ++i) {
        if (c.pumps[i].removed) continue;
        if (c.pumps[i].every_entry) c.core.pumps_due = std::min(c.core.pumps_due, c.core.entries + 1);
        PumpFn& fn = *c.pumps[i].fn;
        fn();
    }
}

int add_pump_of(PumpFn fn, bool every_entry) {
    Cpu& c = cpu();
    int id = c.next_pump_id++;
    c.pumps.push_back(Pump{id, std::make_unique<PumpFn>(std::move(fn)), every_entry});
    // Either kind is due at the next entry, so a device pump gets a first run too. With entries at
    // 100, both limits fall to 101 at most; attention must follow, or the pass could be noticed
    // late.
    c.core.pumps_due = std::min(c.core.pumps_due, c.core.entries + 1);
    c.core.attention = std::min(c.core.attention, c.core.pumps_due);
    return id;
}

}  // namespace

namespace cpu_detail {

Core& core_of_machine() { return cpu().core; }

// An exact address wins over a signature, and is looked up before the null check. Where nothing
// matches, the call returns with the registers unchanged.
void call_elsewhere(const Core& core, FarPtr p, Regs& r) {
    Cpu& c = *static_cast<Cpu*>(core.owner);
    auto it = c.far_handlers.find(key_of(p));
    if (it != c.far_handlers.end()) {
        const std::shared_ptr<InterruptHandler> h = it->second;
        (*h)(r);
        return;
    }
    if (p.is_null()) return;
    for (const Cpu::Code& code : c.native_code) {
        // A signature must fit inside the segment: 16 bytes at offset FFF8h would end at 10008h,
        // so that code is skipped.
        if (static_cast<uint32_t>(p.offset) + code.signature.size() > 0x10000) continue;
        if (std::memcmp(mem_ptr(p.segment, p.offset), code.signature.data(), code.signature.size()) != 0) continue;
        const std::shared_ptr<NativeCode> h = code.handler;
        (*h)(p, r);
        return;
    }
}

void call_vector(Core& c, uint8_t n, uint32_t at, Regs& r) {
    // Offset, segment: little-endian words, as the vector table holds them.
    const FarPtr p{static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16)};
    // Only a live thunk handler is cached. Other addresses are resolved on every call, as the
    // bytes or registrations there may change.
    if (p.segment == THUNK_SEGMENT && p.offset < c.handler_count && c.handlers[p.offset].fn) {
        CachedVector& v = c.vector_cache[n];
        v.at = at;
        v.handler = c.handlers[p.offset];
        if (v.handler.quick) {
            v.quick = v.handler.quick;
            v.quick_self = v.handler.self;
        } else {
            v.quick = interrupt_with_registers;
            v.quick_self = &v;
        }
    }
    call_at(c, p, r);
}

uint16_t intr_ax_full(uint8_t n, uint16_t ax, uint16_t dx) {
    Regs r;
    r.ax = ax;
    r.dx = dx;
    intr(n, r);
    return r.ax;
}

void entry_work(Core& core) {
    Cpu& c = cpu_of(core);
    if (core.entry_hook && core.delivering == 0) {
        auto hook = c.entry_hook;   // the hook may replace itself
        hook();
    }
    // Pumps come before delivery, so an interrupt that a pump raises can be delivered within this
    // same entry.
    if (core.entries >= core.pumps_due && !core.pumping) run_pumps(c);
    if (interrupt_may_come(core)) deliver_pending(core);
    // Computed last, since the hook, pumps and handlers may all have changed it. With a hook set,
    // 0 keeps every entry coming here.
    core.attention = core.entry_hook ? 0 : core.pumps_due;
}

}  // namespace cpu_detail

FarPtr get_vector(uint8_t n) { return vector_at(cpu().core, n); }

void set_vector(uint8_t n, FarPtr p) {
    // Forces the first-use installation before the write; otherwise the BIOS could later put its
    // own vector over this one.
    cpu();
    pokew(0, n * 4, p.offset);
    pokew(0, n * 4 + 2, p.segment);
}

FarPtr register_handler(NativeHandler handler, void* self) { return register_handler(handler, self, nullptr); }

FarPtr register_handler(NativeHandler handler, void* self, QuickHandler quick) {
    Cpu& c = cpu();
    uint16_t off = c.next_offset;
    while (off < c.handlers.size() && c.handlers[off].fn) ++off;   // 65536 live handlers are never reached
    c.next_offset = static_cast<uint16_t>(off + 1);
    if (c.handlers.size() <= off) c.handlers.resize(off + 1u);
    c.handlers[off] = Handler{handler, self, quick};
    handlers_moved(c);
    return FarPtr{off, cpu_detail::THUNK_SEGMENT};
}

FarPtr register_handler(InterruptHandler handler) {
    Cpu& c = cpu();
    auto f = std::make_shared<Function>(std::move(handler));
    // The slot holds only the bare pointer; functions owns the object at the same offset until
    // unregister_handler releases it.
    const FarPtr p = register_handler(call_function, f.get());
    if (c.functions.size() <= p.offset) c.functions.resize(p.offset + 1u);
    c.functions[p.offset] = std::move(f);
    return p;
}

FarPtr register_handler_at(FarPtr at, InterruptHandler handler) {
    Cpu& c = cpu();
    c.far_handlers[key_of(at)] = std::make_shared<InterruptHandler>(std::move(handler));
    elsewhere_changed(c);
    return at;
}

void register_native_code(const uint8_t* signature, std::size_t length, NativeCode handler) {
    Cpu& c = cpu();
    Cpu::Code code{std::vector<uint8_t>(signature, signature + length), std::make_shared<NativeCode>(std::move(handler))};
    // The same bytes registered again replace the old handler in its place. Order matters:
    // call_elsewhere takes the first match, so an earlier signature that is a prefix of a later
    // one hides it.
    for (Cpu::Code& old : c.native_code)
        if (old.signature == code.signature) {
            old = std::move(code);
            return;
        }
    c.native_code.push_back(std::move(code));
    elsewhere_changed(c);
}

void unregister_handler(FarPtr p) {
    Cpu& c = cpu();
    if (p.segment != cpu_detail::THUNK_SEGMENT) {
        c.far_handlers.erase(key_of(p));
        elsewhere_changed(c);
        return;
    }
    if (p.offset >= c.handlers.size()) return;
    c.handlers[p.offset] = Handler{};
    // Cached entries hold copies of the handler and its self pointer, which would outlive the slot
    // just emptied.
    forget_vectors(c.core);
    if (p.offset < c.functions.size()) c.functions[p.offset].reset();
}

void far_call(FarPtr p, Regs& r) { cpu_detail::call_at(cpu().core, p, r); }

void set_interrupt_controller(InterruptController* pic) {
    Core& core = cpu().core;
    // The old controller is detached first, so that it no longer holds a pointer to this core's
    // flag.
    if (core.pic) core.pic->cpu_waiting_ = nullptr;
    core.pic = pic;
    if (pic) pic->cpu_waiting_ = &core.irq_waiting;
    // Requests raised before the controller was installed count as well.
    core.irq_waiting = pic && (pic->requested || !pic->signals_requests);
}

int add_pump(PumpFn fn) { return add_pump_of(std::move(fn), true); }

int add_device_pump(PumpFn fn) { return add_pump_of(std::move(fn), false); }

void remove_pump(int id) {
    Cpu& c = cpu();
    for (auto it = c.pumps.begin(); it != c.pumps.end(); ++it)
        if (it->id == id && !it->removed) {
            if (c.core.pumping) {
                it->removed = true;   // it may be the pump that runs now
                c.pumps_removed = true;
            } else {
                c.pumps.erase(it);
            }
            return;
        }
}

void set_entry_hook(std::function<void()> hook) {
    Cpu& c = cpu();
    c.entry_hook = std::move(hook);
    c.core.entry_hook = static_cast<bool>(c.entry_hook);
    // Sends the next entry into entry_work, which then sets the lasting value, also after the hook
    // was removed.
    c.core.attention = 0;
}
