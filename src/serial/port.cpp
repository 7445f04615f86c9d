#include "serial/port.h"

#include <cstdlib>

#include "machine/core/machine.h"
#include "machine/core/process.h"

PortRecord* port_table[PORT_TABLE_SIZE + 1] = {};
uint16_t port_status = 0;

namespace {

// Whether close_all_ports stands in this machine's exit chain, and what it
// put back when it runs.
struct PortExit {
    explicit PortExit(Machine&) {}
    bool installed = false;
    ExitProc previous = nullptr;
};

PortExit& port_exit() { return machine_part<PortExit>(); }

// The slots of a driver that provides nothing: 8905 and no other effect.
void unsupported() { port_status = PST_NOT_SUPPORTED; }

void no_open_port_with_line(PortRecord*&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                            uint16_t) {
    unsupported();
}
void no_open_port(PortRecord*&, uint8_t, uint16_t, uint16_t) { unsupported(); }
void no_close_port(PortRecord*&) { unsupported(); }
void no_set_line(PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) { unsupported(); }
void no_get_line(PortRecord*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { unsupported(); }
void no_set_dtr_rts(PortRecord*, bool, bool) { unsupported(); }
void no_get_dtr_rts(PortRecord*, bool&, bool&) { unsupported(); }
void no_receive_byte(PortRecord*, uint8_t&) { unsupported(); }
void no_peek_input(PortRecord*, uint8_t&, uint16_t) { unsupported(); }
void no_transmit_byte(PortRecord*, uint8_t) { unsupported(); }
void no_start_transmitter(PortRecord*) { unsupported(); }
bool no_input_ready(PortRecord*) { unsupported(); return false; }
bool no_output_ready(PortRecord*) { unsupported(); return false; }
void no_send_break(PortRecord*) { unsupported(); }
void no_enable_port_interrupts(PortRecord*, bool) { unsupported(); }
void no_disable_port_interrupts(PortRecord*, bool) { unsupported(); }
void no_save_port_state(PortRecord*, SavedUartState&) { unsupported(); }
void no_restore_port_state(PortRecord*, const SavedUartState&) { unsupported(); }
uint8_t no_read_line_status(PortRecord*) { unsupported(); return 0; }
uint8_t no_read_modem_status(PortRecord*) { unsupported(); return 0; }
void no_set_hw_flow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) { unsupported(); }
uint8_t no_hw_flow_state(PortRecord*) { unsupported(); return 0; }
void no_set_sw_flow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) { unsupported(); }
uint8_t no_sw_flow_state(PortRecord*) { unsupported(); return 0; }
void no_set_flow_chars(PortRecord*, uint8_t, uint8_t, bool) { unsupported(); }
void no_buffer_counts(PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) { unsupported(); }
void no_flush_buffers(PortRecord*, bool, bool) { unsupported(); }
void no_set_port_resources(uint8_t, uint16_t, uint8_t, uint8_t) { unsupported(); }

constexpr PortDriver default_driver = {
    no_open_port_with_line, no_open_port, no_close_port, no_set_line, no_get_line, no_set_dtr_rts,
    no_get_dtr_rts, no_receive_byte, no_peek_input, no_transmit_byte, no_start_transmitter, no_input_ready,
    no_output_ready, no_send_break, no_enable_port_interrupts, no_disable_port_interrupts, no_save_port_state,
    no_restore_port_state, report_port_error_common, no_read_line_status, no_read_modem_status, no_set_hw_flow,
    no_hw_flow_state, no_set_sw_flow, no_sw_flow_state, no_set_flow_chars, no_buffer_counts, no_flush_buffers,
    no_set_port_resources,
};

}  // namespace

PortDriver port_driver = default_driver;

uint16_t get_port_status() { return port_status; }
void set_port_status(uint16_t value) { port_status = value; }

void port_error_noop(void*, uint16_t&) {}
bool port_never_abort() { return false; }

void port_record_defaults(PortRecord* port, PortCloseProc close_proc) {
    port->options = OPT_DEFAULT;
    port->xon_char = 0x11;
    port->xoff_char = 0x13;
    port->strip_class = false;
    port->close_proc = close_proc;
    port->error_proc = port_error_noop;
    port->error_data = nullptr;
    port->abort_check = port_never_abort;
}

void report_port_error_common(PortRecord* port, uint16_t code) {
    port_status = code;
    if (!port) return;
    if (port->error_proc && port->error_proc != port_error_noop) port->error_proc(port->error_data, port_status);
    if (port->strip_class) port_status = port_status % PST_CLASS_ERROR;
}

void install_default_driver() {
    PortDriver d = default_driver;
    d.report_port_error = port_driver.report_port_error ? port_driver.report_port_error : report_port_error_common;
    port_driver = d;
    for (auto& entry : port_table) entry = nullptr;
    PortExit& st = port_exit();
    if (!st.installed) {
        st.previous = exit_proc;
        exit_proc = close_all_ports;
        st.installed = true;
    }
}

void close_all_ports() {
    PortExit& st = port_exit();
    exit_proc = st.previous;
    st.previous = nullptr;
    st.installed = false;
    for (std::size_t i = 1; i <= PORT_TABLE_SIZE; ++i) {
        // A copy of the entry: a driver's close clears the entry itself.
        PortRecord* port = port_table[i];
        if (!port) continue;
        if (port->close_proc) port->close_proc(port);
        port_table[i] = nullptr;
    }
}

uint8_t free_port_entry(uint8_t first, uint8_t last) {
    if (first < 1) first = 1;
    if (last > PORT_TABLE_SIZE) last = PORT_TABLE_SIZE;
    for (unsigned i = first; i <= last; ++i)
        if (!port_table[i]) return static_cast<uint8_t>(i);
    return 0;
}

bool allocate_block(void*& pointer, std::size_t size) {
    pointer = std::malloc(size ? size : 1);
    return pointer != nullptr;
}

void release_block(void*& pointer, std::size_t) {
    if (!pointer) return;
    std::free(pointer);
    pointer = nullptr;
}

bool in_range(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }
