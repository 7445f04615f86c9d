#include "machine/com/com_ports.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <strings.h>

#include "machine/com/pic.h"
#include "machine/core/bios.h"
#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/lines/line.h"
#include "machine/lines/line_setting.h"

namespace {

constexpr int COM_COUNT = 8;

struct Placement {
    uint16_t base;
    uint8_t irq;
};

Placement standard_placement(int n) {
    static constexpr Placement at[COM_COUNT] = {
        {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
    };
    if (bios_is_ps2()) {
        if (n == 3) return {0x3220, 3};
        if (n == 4) return {0x3228, 3};
    }
    return at[n - 1];
}

// Where COM n's chip sits: its line setting's irq= and base=, else the standard.
Placement placement_of(int n) {
    Placement p = standard_placement(n);
    LineSetting line;
    if (auto v = settings::get(com_setting_name(n).c_str()); v && parse_line_setting(*v, line)) {
        if (line.base != 0) p.base = line.base;
        if (line.irq != 0) p.irq = line.irq;
    }
    return p;
}

// Says once that a program opened an IRQ line no chip raises, and how a
// COM port's line setting puts one there.
void report_undriven_irq(int irq) {
    std::string example = "VEXLOR_COMn=LINE";
    for (int n = 1; n <= COM_COUNT; ++n) {
        if (auto v = settings::get(com_setting_name(n).c_str())) {
            example = com_setting_name(n) + "=" + v->substr(0, v->find(','));
            break;
        }
    }
    const std::string n = std::to_string(irq);
    say_on_stderr("IRQ " + n + " has a handler but no device of the machine raises it; the line setting of the COM "
                  "port puts its chip there: " + example + ",irq=" + n + " (and ,base=ADDRESS for another address)");
}

// The chips are pumped when one of them is due, and at idle calls they
// talk to their lines (host I/O) and name what must end the sleep.
struct ComPorts : IdleClient {
    explicit ComPorts(Machine&)
        : model(uart_model_setting()), pic(machine_part<Pic>()) {
        for (int n = 1; n <= COM_COUNT; ++n) placement[n - 1] = placement_of(n);
        pic.set_undriven_hook(report_undriven_irq);
        scan();
        pump_id = add_device_pump([this] { pump(false); });
        add_idle_client(this);
    }

    // At program end the chips hand over what they hold before the lines
    // close: registered again whenever a line opens, so it stays the newer
    // of the two clean-ups (they run newest first).
    static void line_opened() { add_final_cleanup([] { flush_com_ports(); }); }
    ~ComPorts() override {
        pic.set_undriven_hook(nullptr);
        remove_pump(pump_id);
        remove_idle_client(this);
        for (auto& u : uarts) u.reset();
    }

    void pump(bool host_io, bool after_sleep = false) {
        uint64_t next = UINT64_MAX;
        for (int i = 0; i < count; ++i) {
            active[i]->pump(host_io, after_sleep);
            next = std::min(next, active[i]->next_pump());
        }
        pump_at(next);
    }

    void idle_io(bool after_sleep) override { pump(true, after_sleep); }

    void idle_waits(IdleWaits& w) override {
        for (int i = 0; i < count; ++i) active[i]->idle_waits(w);
    }

    // Makes the UART set match the configured lines and placements. A line
    // from a setting is not opened here (a listen line would wait for its
    // caller): its chip opens it when first used.
    void scan() {
        for (int n = 1; n <= COM_COUNT; ++n) {
            auto& u = uarts[n - 1];
            const Placement& p = placement[n - 1];
            const bool configured = settings::get(com_setting_name(n).c_str()).has_value();
            bool present = configured;
            if (!configured || (u && u->attached())) {
                Line* line = com_line(n);   // nothing that waits: no setting, or opened already
                if (!configured) present = line != nullptr;
                if (u && u->attached() && u->line() != line) u->detach_line();   // the line was replaced
            }
            if (u && (!present || u->detached() || u->base() != p.base || u->irq() != p.irq)) {
                u->finish();
                u.reset();
            }
            if (present && !u) u = std::make_unique<Uart>(n, p.base, p.irq, model, com_port_paced(n), pic, line_opened);
        }
        count = 0;
        for (auto& u : uarts)
            if (u) active[count++] = u.get();
        pump_at(0);
        // The BIOS lists the ports it found, COM1 to COM4.
        for (int n = 1; n <= 4; ++n) pokew(0x40, static_cast<uint16_t>(BDA_COM_BASES + 2 * (n - 1)),
                                           uarts[n - 1] ? uarts[n - 1]->base() : 0);
    }

    UartModel model;
    Pic& pic;
    std::array<Placement, COM_COUNT> placement{};
    std::array<std::unique_ptr<Uart>, COM_COUNT> uarts;
    std::array<Uart*, COM_COUNT> active{};
    int count = 0;
    int pump_id = 0;
};

ComPorts& com_ports() { return machine_part<ComPorts>(); }

const settings::Check uart_check{"VEXLOR_UART", [](const char*) { (void)uart_model_setting(); }};
const settings::Check pace_check{"VEXLOR_PACE", settings::check_flag};

}  // namespace

UartModel uart_model_setting() {
    auto v = settings::get("VEXLOR_UART");
    if (!v) return UartModel::U16550A;
    static constexpr struct {
        const char* name;
        UartModel model;
    } names[] = {
        {"8250", UartModel::U8250B},   {"8250b", UartModel::U8250B},   {"16450", UartModel::U16450},
        {"16550", UartModel::U16550},  {"16550a", UartModel::U16550A},
    };
    for (auto& n : names)
        if (strcasecmp(v->c_str(), n.name) == 0) return n.model;
    settings::bad_value("VEXLOR_UART", *v, "8250, 16450, 16550 or 16550a");
}

// A tty line's device runs at its rate: a chip or driver running ahead of
// it would stack up what a modem is slow to send.
bool com_port_paced(int n) {
    if (settings::get("VEXLOR_PACE")) return settings::flag("VEXLOR_PACE", false);
    const auto v = settings::get(com_setting_name(n).c_str());
    return v && v->rfind("tty:", 0) == 0;
}

void install_com_ports() { com_ports(); }

void com_ports_refresh() {
    port_device(0);   // the bus first, so the ports land on it
    com_ports().scan();
}

Uart* com_uart(int n) {
    if (n < 1 || n > COM_COUNT) return nullptr;
    port_device(0);
    return com_ports().uarts[n - 1].get();
}

void place_com_port(int n, uint16_t base, uint8_t irq) {
    if (n < 1 || n > COM_COUNT) return;
    port_device(0);
    ComPorts& c = com_ports();
    c.placement[n - 1] = Placement{base, irq};
    c.scan();
}

void flush_com_ports() {
    Machine& m = machine();
    if (!m.has_part<ComPorts>()) return;
    ComPorts& c = m.part<ComPorts>();
    for (int i = 0; i < c.count; ++i) c.active[i]->finish();
}
