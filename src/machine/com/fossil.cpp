#include "machine/com/fossil.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/com/hang_up.h"
#include "machine/com/line_pace.h"
#include "machine/core/byte_ring.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/settings.h"
#include "machine/lines/line.h"
#include "machine/lines/line_setting.h"

namespace {

constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;

// Line status bits (AH).
constexpr uint8_t ST_DATA = 0x01;
constexpr uint8_t ST_ROOM = 0x20;
constexpr uint8_t ST_EMPTY = 0x40;
constexpr uint8_t ST_TIMEOUT = 0x80;

// Flow-control bits of function 0Fh.
constexpr uint8_t FLOW_OBEY_XON = 0x01;
constexpr uint8_t FLOW_CTS_RTS = 0x02;
constexpr uint8_t FLOW_SEND_XON = 0x08;

constexpr uint8_t DEFAULT_LINE_SETTING = 0x23;   // 38400 bit/s, no parity, 1 stop bit, 8 data bits

const char ID_TEXT[] = "Vexlor machine FOSSIL, revision 5";

// What a port without a line's count of modem changes compares with.
const std::atomic<uint64_t> no_count{0};
constexpr uint64_t NEVER_SEEN = 1;

struct FossilPort {
    Line* line = nullptr;
    bool active = false;
    ByteRing in{FOSSIL_INPUT_SIZE};
    ByteRing out{FOSSIL_OUTPUT_SIZE};
    uint8_t setting = DEFAULT_LINE_SETTING;
    uint8_t flow = 0;
    bool held = false;        // the remote sent XOFF
    bool xoff_sent = false;   // we sent XOFF
    bool rts_low = false;     // we dropped RTS to hold the remote
    int wake_calls = 0;       // idle calls that skip their sleep for input not yet looked at
    uint8_t modem = 0;        // the line's modem status (AL), as last looked at
    // The line's count of changes, or one that never matches (an inactive
    // port, a line that has none: look every time).
    const std::atomic<uint64_t>* modem_changes = &no_count;
    uint64_t modem_seen = NEVER_SEEN;   // its value then
    std::size_t pumped_count = 0;   // bytes in the output buffer when the pump last looked
    // Paced: output leaves at the line's rate (the host's rate of a serial
    // device, else the one function 00h set), 10 bits a character.
    bool paced = false;
    int64_t char_us = 0;
    LinePace pace;
    bool line_full = false;   // the line took less than the last write offered
};

int64_t now_us() { return clock_source().monotonic_ms() * 1000; }

// Output is handed to the line in pieces this large as it comes, and what
// is left after this many machine entries without a new byte (or at an idle call).
constexpr std::size_t WRITE_AT = FOSSIL_OUTPUT_SIZE / 2;
constexpr uint64_t QUIET_ENTRIES = 256;

class Fossil : public IdleClient {
public:
    explicit Fossil(Machine&) {
        pump_id_ = add_device_pump([this] { pump(); });
        add_idle_client(this);
        const std::size_t id_len = sizeof ID_TEXT;   // with its terminating 0
        std::memcpy(mem_ptr(FOSSIL_ID_SEGMENT, FOSSIL_ID_OFFSET), ID_TEXT, id_len);
    }
    ~Fossil() override {
        remove_pump(pump_id_);
        remove_idle_client(this);
        if (handler_.segment != 0) unregister_handler(handler_);
    }
    Fossil(const Fossil&) = delete;
    Fossil& operator=(const Fossil&) = delete;

    bool loaded() const { return loaded_; }

    void load(bool on) {
        if (on == loaded_) return;
        if (on) {
            previous_ = get_vector(0x14);
            handler_ = register_handler([](Regs& r, void* self) { static_cast<Fossil*>(self)->service(r); }, this, quick);
            set_vector(0x14, handler_);
        } else {
            if (get_vector(0x14) == handler_) set_vector(0x14, previous_);
            unregister_handler(handler_);
            handler_ = FarPtr{};
            for (auto& p : ports_) deactivate(p);
        }
        loaded_ = on;
    }

private:
    // What a sending program calls for every byte is served with little code
    // and no call: the status (03h) and a byte to send (01h) while the buffer
    // holds others, no input waits and the modem status stands as it was
    // looked at. Everything else, and these calls otherwise, in service_all,
    // its twin: both give the same registers and leave the same state.
    [[gnu::always_inline]] bool served_short(uint32_t ax, uint32_t dx, uint32_t& result) {
        if (dx >= FOSSIL_PORT_COUNT) [[unlikely]] return false;
        FossilPort& p = ports_[dx];
        // An inactive port's count never matches. Input waiting (the program
        // is told, and may have to stop waking idle calls) takes the long way.
        if (p.modem_changes->load(std::memory_order_relaxed) != p.modem_seen || !p.in.empty()) [[unlikely]]
            return false;
        const std::size_t out = p.out.count();
        const uint32_t modem = p.modem;
        const uint32_t fn = ax >> 8;
        if (fn == 0x03) {
            const uint32_t line =
                static_cast<uint32_t>(out != p.out.capacity()) * ST_ROOM | static_cast<uint32_t>(out == 0) * ST_EMPTY;
            result = line << 8 | modem;
            return true;
        }
        // The buffer, below half full and not empty, has room after the byte.
        if (fn == 0x01 && out - 1 < WRITE_AT - 2) {
            p.out.push(static_cast<uint8_t>(ax));
            result = ST_ROOM << 8 | modem;
            return true;
        }
        return false;
    }

    // The register form (INT 14h with AX and DX only): served_short where it
    // serves, else the full form's service_all.
    static uint32_t quick(void* self, uint32_t ax, uint32_t dx) {
        Fossil& f = *static_cast<Fossil*>(self);
        uint32_t result;
        if (f.served_short(ax, dx, result)) [[likely]] return result;
        return f.service_registers(ax, dx);
    }

    [[gnu::noinline]] uint32_t service_registers(uint32_t ax, uint32_t dx) {
        Regs r;
        r.ax = static_cast<uint16_t>(ax);
        r.dx = static_cast<uint16_t>(dx);
        service_all(r);
        return r.ax;
    }

    // The full form (INT 14h with a register set); its twin is quick.
    void service(Regs& r) { service_all(r); }

    // Every function; the twin of served_short for what that serves.
    [[gnu::noinline]] void service_all(Regs& r) {
        const uint8_t fn = r.ah();
        if (r.dx >= FOSSIL_PORT_COUNT) return;
        FossilPort& p = ports_[r.dx];
        if (fn == 0x04) {
            activate(p, static_cast<int>(r.dx) + 1, r);
            return;
        }
        if (!p.active || !p.line) return;
        switch (fn) {
            case 0x00: set_line(p, r.al()); r.ax = status(p); break;
            case 0x01: transmit_waiting(p, r); break;
            case 0x02: receive_waiting(p, r); break;
            case 0x03:
                r.ax = status(p);
                if (r.ah() & ST_DATA) p.wake_calls = 0;   // the program has seen it
                break;
            case 0x05: deactivate(p); break;
            case 0x06:
                set_dtr(p, r.al() != 0);
                look_at_modem(p);
                break;
            case 0x09:
                p.out.clear();
                p.line->discard_output();
                break;
            case 0x0A: p.in.clear(); update_receive_flow(p); break;
            case 0x0B: r.ax = transmit_now(p, r.al()) ? 1 : 0; break;
            case 0x0C: peek(p, r); break;
            case 0x0F: set_flow(p, r.al()); break;
            case 0x19: r.ax = write_block(p, r); break;
            case 0x1B: r.ax = information(p, r); break;
            default: break;
        }
    }

    void activate(FossilPort& p, int com, Regs& r) {
        if (r.bx != 0) return;   // only the plain form of the call is served
        Line* line = com_line(com);
        if (!line) return;       // no line: this port is not the FOSSIL's
        if (!p.active || p.line != line) {
            p.line = line;
            p.in.clear();
            p.out.clear();
            p.flow = 0;
            p.held = p.xoff_sent = p.rts_low = false;
            p.wake_calls = 0;
            p.line_full = false;
            if (!p.active) ++active_ports_;
            p.active = true;
            p.paced = com_port_paced(com);
            LineSettings host;
            set_rate(p, line->host_settings(host) && host.bps > 0
                            ? host.bps
                            : static_cast<uint32_t>(fossil_code_rate(static_cast<uint8_t>(p.setting >> 5))));
        }
        p.line->set_dtr(true);
        look_at_modem(p);
        r.ax = FOSSIL_SIGNATURE;
        r.bx = static_cast<uint16_t>((FOSSIL_REVISION << 8) | FOSSIL_HIGHEST_FUNCTION);
    }

    // What is still buffered goes out before the port lets go (a resident
    // FOSSIL would send it after the program ended). DTR stays as it is.
    void deactivate(FossilPort& p) {
        if (!p.active) return;
        p.paced = false;   // what is left goes as fast as the line takes it
        send_before_letting_go(*p.line, [&] {
            move_output(p);
            return p.out.empty();
        });
        p.line->flush();
        p.out.clear();
        p.in.clear();
        if (p.rts_low) p.line->set_rts(true);
        p.active = false;
        p.modem_changes = &no_count;
        p.modem_seen = NEVER_SEEN;
        --active_ports_;
    }

    // Lowering DTR hangs up: what the output buffer holds goes out first.
    void set_dtr(FossilPort& p, bool on) {
        if (!on) send_before_hang_up(*p.line, [&] {
            move_output(p);
            return p.out.empty();
        });
        p.line->set_dtr(on);
    }

    static void set_rate(FossilPort& p, uint32_t bps) { p.char_us = 10'000'000 / static_cast<int64_t>(bps); }

    void set_line(FossilPort& p, uint8_t al) {
        p.setting = al;
        set_rate(p, static_cast<uint32_t>(fossil_code_rate(static_cast<uint8_t>(al >> 5))));
        static constexpr char parity_of[4] = {'N', 'O', 'N', 'E'};
        p.line->set_speed(static_cast<uint32_t>(fossil_code_rate(static_cast<uint8_t>(al >> 5))),
                          parity_of[(al >> 3) & 3], (al & 3) + 5, ((al >> 2) & 1) + 1);
    }

    // The modem status is read from the line when it can have changed: at
    // activation, DTR changes, idle calls and whenever bytes move.
    [[gnu::noinline]] void look_at_modem(FossilPort& p) {
        p.modem_changes = p.line->modem_changes();
        if (p.modem_changes) {
            p.modem_seen = p.modem_changes->load(std::memory_order_relaxed);
        } else {
            p.modem_changes = &no_count;
            p.modem_seen = NEVER_SEEN;
        }
        uint8_t v = 0;
        if (p.line->cts()) v |= 0x10;
        if (p.line->dsr()) v |= 0x20;
        if (p.line->ri()) v |= 0x40;
        if (p.line->dcd()) v |= 0x80;
        p.modem = v;
    }

    // The line's modem signals have not changed since they were looked at.
    static bool modem_unchanged(const FossilPort& p) {
        return p.modem_changes->load(std::memory_order_relaxed) == p.modem_seen;
    }

    uint8_t modem_status(FossilPort& p) {
        if (!modem_unchanged(p)) [[unlikely]] look_at_modem(p);
        return p.modem;
    }

    uint8_t line_status(const FossilPort& p) const {
        uint8_t v = 0;
        if (!p.in.empty()) v |= ST_DATA;
        if (p.out.room() > 0) v |= ST_ROOM;
        if (p.out.empty()) v |= ST_EMPTY;
        return v;
    }

    uint16_t status(FossilPort& p) {
        const uint8_t modem = modem_status(p);   // first: it may look at the line
        return static_cast<uint16_t>((line_status(p) << 8) | modem);
    }

    bool may_send(FossilPort& p) { return !p.held && (!(p.flow & FLOW_CTS_RTS) || p.line->cts()); }

    // Hands buffered output to the line, as much as it takes (paced: the
    // characters whose time has come; those the line refuses keep their slots).
    void move_output(FossilPort& p) {
        const bool pacing = p.paced && may_send(p);
        std::size_t allowed = pacing ? p.pace.claim(now_us(), p.char_us, p.out.count()) : SIZE_MAX;
        while (!p.out.empty() && may_send(p) && allowed > 0) {
            const std::size_t offered = std::min(p.out.piece(), allowed);
            const std::size_t n = p.line->write(p.out.data(), offered);
            p.line_full = n < offered;
            p.out.drop(n);
            allowed -= n;
            if (p.line_full) break;
        }
        if (pacing) p.pace.unclaim(p.char_us, allowed);
        look_at_modem(p);
    }

    // Takes what the line has, as far as the input buffer has room; bytes
    // that do not fit wait on the line. Returns whether anything came.
    bool move_input(FossilPort& p) {
        bool came = false;
        while (p.in.room() > 0) {
            std::size_t n = p.line->read(p.in.space(), p.in.space_piece());
            if (n == 0) break;
            came = true;
            if (p.flow & FLOW_OBEY_XON) {
                take_flow_bytes(p, n);
            } else {
                p.in.commit(n);
            }
        }
        update_receive_flow(p);
        if (came) look_at_modem(p);
        return came;
    }

    // XON and XOFF from the remote steer our output and are not input.
    void take_flow_bytes(FossilPort& p, std::size_t n) {
        uint8_t* s = p.in.space();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] == XOFF) {
                p.held = true;
            } else if (s[i] == XON) {
                p.held = false;
            } else {
                s[kept++] = s[i];
            }
        }
        p.in.commit(kept);
    }

    // Holds the remote while the input buffer is three quarters full.
    void update_receive_flow(FossilPort& p) {
        const std::size_t high = p.in.capacity() * 3 / 4, low = p.in.capacity() / 4;
        const bool full = p.in.count() >= high, drained = p.in.count() < low;
        if ((p.flow & FLOW_CTS_RTS) && full && !p.rts_low) {
            p.line->set_rts(false);
            p.rts_low = true;
        } else if (p.rts_low && (drained || !(p.flow & FLOW_CTS_RTS))) {
            p.line->set_rts(true);
            p.rts_low = false;
        }
        if ((p.flow & FLOW_SEND_XON) && full && !p.xoff_sent) {
            p.xoff_sent = p.line->write(&XOFF, 1) == 1;
        } else if (p.xoff_sent && (drained || !(p.flow & FLOW_SEND_XON))) {
            p.xoff_sent = p.line->write(&XON, 1) != 1;
        }
    }

    // The ring goes to the line in pieces as it fills, and what is left
    // once the program stops sending for a while (or at the next idle call).
    bool transmit_now(FossilPort& p, uint8_t b) {
        if (p.out.room() == 0) move_output(p);
        if (p.out.room() == 0) return false;
        p.out.push(b);
        after_push(p);
        return true;
    }

    void after_push(FossilPort& p) { after_adding(p, p.out.count() - 1); }

    // What was added to the output buffer (held before it) goes on as a
    // byte's would: at once once the buffer is half full, else soon.
    void after_adding(FossilPort& p, std::size_t held) {
        if (p.out.count() >= WRITE_AT)
            move_output(p);
        else if (held == 0)
            pump_soon();
    }

    // 19h: as many of the CX bytes at ES:DI as the output buffer has room
    // for, without waiting (the offset wraps within the segment).
    uint16_t write_block(FossilPort& p, const Regs& r) {
        if (p.out.room() < r.cx) move_output(p);
        const std::size_t held = p.out.count();
        const std::size_t n = std::min<std::size_t>(r.cx, p.out.room());
        if (n == 0) return 0;
        const std::size_t first = std::min<std::size_t>(n, 0x10000u - r.di);
        p.out.put(mem_ptr(r.es, r.di), first);
        p.out.put(mem_ptr(r.es, 0), n - first);
        after_adding(p, held);
        return static_cast<uint16_t>(n);
    }

    static void pump_soon() { pump_at(machine_entries() + QUIET_ENTRIES); }

    // Waits (sleeping in idle calls until the line can move bytes) until
    // done() holds, the carrier is gone or the wait is over.
    template <class Done>
    bool wait_for(FossilPort& p, Done done) {
        const int64_t end = monotonic_ms() + FOSSIL_WAIT_MS;
        while (!done()) {
            if (!p.line->dcd() || monotonic_ms() >= end) return false;
            machine_idle_until(end);
        }
        return true;
    }

    void transmit_waiting(FossilPort& p, Regs& r) {
        bool sent = transmit_now(p, r.al());
        if (!sent && p.line->dcd()) {
            sent = wait_for(p, [&] {
                move_output(p);
                return p.out.room() > 0;
            });
            if (sent) {
                p.out.push(r.al());
                after_push(p);
            }
        }
        // A line without carrier takes the byte and loses it, as a wire would.
        uint8_t st = line_status(p);
        if (!sent && p.line->dcd()) st |= ST_TIMEOUT;
        r.ax = static_cast<uint16_t>((st << 8) | modem_status(p));
    }

    void receive_waiting(FossilPort& p, Regs& r) {
        if (p.in.empty()) move_input(p);
        bool got = !p.in.empty() || wait_for(p, [&] {
            move_input(p);
            return !p.in.empty();
        });
        if (!got) {
            r.ax = static_cast<uint16_t>(FOSSIL_RX_FAILED << 8);
            return;
        }
        uint8_t b = p.in.pop();
        update_receive_flow(p);
        r.ax = static_cast<uint16_t>((line_status(p) << 8) | b);
    }

    void peek(FossilPort& p, Regs& r) {
        if (p.in.empty()) move_input(p);
        r.ax = p.in.empty() ? 0xFFFF : p.in.front();
    }

    void set_flow(FossilPort& p, uint8_t al) {
        p.flow = al & (FLOW_OBEY_XON | FLOW_CTS_RTS | FLOW_SEND_XON);
        if (!(p.flow & FLOW_OBEY_XON)) p.held = false;
        update_receive_flow(p);
    }

    // Fills the caller's block at ES:DI with up to CX bytes of the
    // information block; returns the number of bytes written.
    uint16_t information(FossilPort& p, const Regs& r) {
        uint8_t block[FOSSIL_INFO_SIZE] = {};
        auto word = [&](int at, uint16_t v) {
            block[at] = static_cast<uint8_t>(v & 0xFF);
            block[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        word(0, FOSSIL_INFO_SIZE);
        block[2] = FOSSIL_REVISION;
        block[3] = 0;   // revision of this driver
        word(4, FOSSIL_ID_OFFSET);
        word(6, FOSSIL_ID_SEGMENT);
        word(8, static_cast<uint16_t>(p.in.capacity()));
        word(10, static_cast<uint16_t>(p.in.room()));
        word(12, static_cast<uint16_t>(p.out.capacity()));
        word(14, static_cast<uint16_t>(p.out.room()));
        block[16] = 80;   // screen width
        block[17] = 25;   // screen height
        block[18] = p.setting;
        const uint16_t n = std::min<uint16_t>(r.cx, FOSSIL_INFO_SIZE);
        for (uint16_t i = 0; i < n; ++i) poke(r.es, static_cast<uint16_t>(r.di + i), block[i]);
        return n;
    }

    // Idle calls: the buffers' output onto the lines and the lines' input
    // into the buffers, in whole pieces. Input taken off a line no longer
    // wakes the idle sleep, so it keeps the next two idle calls (one pass of
    // a key wait) from sleeping until the program asks for the status.
    void idle_io(bool after_sleep) override {
        for (auto& p : ports_) {
            if (!p.active || !p.line) continue;
            move_output(p);
            if (!after_sleep) continue;
            if (p.in.room() > 0 && idle_fd_ready(p.line->poll_fd()) && move_input(p)) p.wake_calls = 2;
            look_at_modem(p);
        }
    }

    void idle_waits(IdleWaits& w) override {
        for (auto& p : ports_) {
            if (!p.active || !p.line) continue;
            if (p.wake_calls > 0) {
                --p.wake_calls;
                w.now();
            }
            if (p.in.room() > 0) w.input(p.line->poll_fd());
            if (p.out.empty() || !may_send(p)) continue;
            if (p.paced && !p.line_full)   // the next character's time, as the pace's wakes come
                w.at(p.pace.wake_ms(now_us()));
            else
                w.output(p.line->output_fd());
        }
    }

    // What is left in the buffers goes out once the program stops sending.
    // Looked at every so many machine entries while the buffer holds bytes:
    // when none came since the last look, they go.
    void pump() {
        if (active_ports_ == 0) return;   // the machine pumps for its other devices too
        for (auto& p : ports_) {
            if (!p.active || !p.line || p.out.empty()) continue;
            if (p.out.count() == p.pumped_count) {
                move_output(p);
                p.pumped_count = 0;
            } else {
                p.pumped_count = p.out.count();
                pump_soon();
            }
        }
    }

    std::array<FossilPort, FOSSIL_PORT_COUNT> ports_;
    bool loaded_ = false;
    FarPtr handler_{};
    FarPtr previous_{};
    int pump_id_ = 0;
    int active_ports_ = 0;
};

Fossil& fossil() { return machine_part<Fossil>(); }

// A COM line is configured: by its setting, or put in place by a test
// (looked at only where no setting would open a line).
bool com_line_configured() {
    for (int n = 1; n <= FOSSIL_PORT_COUNT; ++n) {
        if (settings::get(com_setting_name(n).c_str()) || com_line(n)) return true;
    }
    return false;
}

const settings::Check fossil_check{"VEXLOR_FOSSIL", settings::check_flag};

}  // namespace

int32_t fossil_code_rate(uint8_t code) {
    static constexpr int32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    return rates[code & 7];
}

void install_fossil() {
    const bool loaded = settings::flag("VEXLOR_FOSSIL", com_line_configured());
    set_fossil_loaded(loaded);
}

void set_fossil_loaded(bool loaded) { fossil().load(loaded); }

bool fossil_loaded() { return machine().has_part<Fossil>() && fossil().loaded(); }
