/*
 * Holds the shared serial state (the installed driver, the table of open ports and the status
 * word) and the code the drivers have in common. Slot calls go through the installed driver; a
 * slot that driver does not override lands in the base versions here, which leave 8905 in
 * port_status. Operations report through port_status, so a result must be read before the next
 * call overwrites it. install_default_driver comes first: it empties the table and hooks
 * close_all_ports, which later closes whatever ports are still listed.
 */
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

// The driver of an empty table: no slot but 18.
class DefaultDriver final : public PortDriver {};

constinit DefaultDriver default_driver;

}  // namespace

namespace port_detail {
// Constant initialisation makes this pointer valid before any constructor runs, so port_driver()
// never dereferences null, even during start-up.
constinit PortDriver* installed_driver = &default_driver;
}

void install_port_driver(PortDriver& driver) { port_detail::installed_driver = &driver; }

void PortDriver::open_port_with_line(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                                     uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                                     uint16_t options) {
    // Checked before anything is opened, so an unsupported driver leaves the caller's port pointer
    // untouched.
    if (open_with_line_ == OpenWithLine::NOT_SUPPORTED) {
        not_supported();
        return;
    }
    open_port(port, com_index, in_size, out_size);
    if (port_status != PST_OK || !port) return;
    set_line(port, baud, parity, data_bits, stop_bits);
    if (port_status != PST_OK) {
        // The close goes through the same status word and may overwrite it, so the refusal is kept
        // aside and put back afterwards.
        const uint16_t refusal = port_status;
        port->options &= static_cast<uint16_t>(~(OPT_RESTORE_ON_CLOSE | OPT_DROP_ON_CLOSE));
        close_port(port);
        port_status = refusal;
        return;
    }
    // The caller's word replaces every option open_port set except the protected bit 0x1000. A
    // record holding 0xA077 opened with options 0x0077 ends at 0x0077, so driver-specific bits
    // survive only if the caller passes them.
    port->options = static_cast<uint16_t>((options & ~OPT_PROTECTED) | (port->options & OPT_PROTECTED));
    if (open_with_line_ == OpenWithLine::LINES_UNTOUCHED) return;
    const bool raise = (options & OPT_RAISE_ON_OPEN) != 0;
    set_dtr_rts(port, raise, raise);
}

// The slots a driver leaves: 8905, nothing else (out of line, so that a
// call through the table is one indirect call).
void PortDriver::open_port(PortRecord*&, uint8_t, uint16_t, uint16_t) { not_supported(); }
void PortDriver::close_port(PortRecord*&) { not_supported(); }
void PortDriver::set_line(PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) { not_supported(); }
void PortDriver::get_line(PortRecord*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { not_supported(); }
void PortDriver::set_dtr_rts(PortRecord*, bool, bool) { not_supported(); }
void PortDriver::get_dtr_rts(PortRecord*, bool&, bool&) { not_supported(); }
void PortDriver::receive_byte(PortRecord*, uint8_t&) { not_supported(); }
void PortDriver::peek_input(PortRecord*, uint8_t&, uint16_t) { not_supported(); }
void PortDriver::transmit_byte(PortRecord*, uint8_t) { not_supported(); }
void PortDriver::start_transmitter(PortRecord*) { not_supported(); }
bool PortDriver::input_ready(PortRecord*) { not_supported(); return false; }
bool PortDriver::output_ready(PortRecord*) { not_supported(); return false; }
void PortDriver::send_break(PortRecord*) { not_supported(); }
void PortDriver::enable_port_interrupts(PortRecord*, bool) { not_supported(); }
void PortDriver::disable_port_interrupts(PortRecord*, bool) { not_supported(); }
void PortDriver::save_port_state(PortRecord*, SavedUartState&) { not_supported(); }
void PortDriver::restore_port_state(PortRecord*, const SavedUartState&) { not_supported(); }
uint8_t PortDriver::read_line_status(PortRecord*) { not_supported(); return 0; }
uint8_t PortDriver::read_modem_status(PortRecord*) { not_supported(); return 0; }
void PortDriver::set_hw_flow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) { not_supported(); }
uint8_t PortDriver::hw_flow_state(PortRecord*) { not_supported(); return 0; }
void PortDriver::set_sw_flow(PortRecord*, bool, uint16_t, uint16_t, uint8_t) { not_supported(); }
uint8_t PortDriver::sw_flow_state(PortRecord*) { not_supported(); return 0; }
void PortDriver::set_flow_chars(PortRecord*, uint8_t, uint8_t, bool) { not_supported(); }
void PortDriver::buffer_counts(PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) { not_supported(); }
void PortDriver::flush_buffers(PortRecord*, bool, bool) { not_supported(); }
void PortDriver::set_port_resources(uint8_t, uint16_t, uint8_t, uint8_t) { not_supported(); }
// Besides answering false, this leaves 8905 in port_status, which a caller falling back to single
// bytes will find there.
bool PortDriver::write_block(PortRecord*, const uint8_t*, uint16_t, uint16_t& taken) {
    not_supported();
    taken = 0;
    return false;
}

uint16_t get_port_status() { return port_status; }
void set_port_status(uint16_t value) { port_status = value; }

void port_error_noop(void*, uint16_t&) {}
bool port_never_abort() { return false; }

// Overwrites options, so a driver with other defaults, such as OPT_FOSSIL_DEFAULT, must set them
// after this call. Buffers, sizes, line settings and table index are left alone.
void port_record_defaults(PortRecord* port, PortCloseProc close_proc) {
    port->options = OPT_DEFAULT;
    port->xon_char = 0x11;
    port->xoff_char = 0x13;
    port->strip_class = false;
    port->close_proc = close_proc;
    port->error_proc = port_error_noop;
    port->error_data = nullptr;
    port->abort_check = port_never_abort;
    port->sw_flow = 0;
    port->xoff_received = false;
    port->xoff_sent = false;
    port->hw_rx_mask = 0;
    port->hw_tx_mask = 0;
    port->hw_rx_stopped = false;
    port->tx_blocked = TX_FREE;
}

void report_port_error_common(PortRecord* port, uint16_t code) {
    port_status = code;
    if (!port) return;
    // The hook gets port_status itself by reference, so it sees the full code and can replace it.
    // Stripping comes after: 12923 reaches the hook whole and ends as 2923.
    if (port->error_proc && port->error_proc != port_error_noop) port->error_proc(port->error_data, port_status);
    if (port->strip_class) port_status = port_status % PST_CLASS_ERROR;
}

void install_default_driver() {
    install_port_driver(default_driver);
    for (auto& entry : port_table) entry = nullptr;
    PortExit& st = port_exit();
    // Hooking twice would save close_all_ports as its own predecessor, and the real previous
    // procedure would be lost.
    if (!st.installed) {
        st.previous = exit_proc;
        exit_proc = close_all_ports;
        st.installed = true;
    }
}

void close_all_ports() {
    PortExit& st = port_exit();
    // Unhooked before any port is closed, so an exit during a close continues with the previous
    // procedure. Clearing installed lets a later install_default_driver hook again.
    exit_proc = st.previous;
    st.previous = nullptr;
    st.installed = false;
    for (std::size_t i = 1; i <= PORT_TABLE_SIZE; ++i) {
        // A copy of the entry: a driver's close clears the entry itself.
        PortRecord* port = port_table[i];
        if (!port) continue;
        if (port->close_proc) port->close_proc(port);
        // Also frees the entry when the port has no close_proc or its close left the entry set.
        port_table[i] = nullptr;
    }
}

// Reserves nothing: the entry stays free until the caller stores a record in it. Bounds are
// clamped to 1..36, so 40..50 becomes an empty range and gives 0.
uint8_t free_port_entry(uint8_t first, uint8_t last) {
    if (first < 1) first = 1;
    if (last > PORT_TABLE_SIZE) last = PORT_TABLE_SIZE;
    for (unsigned i = first; i <= last; ++i)
        if (!port_table[i]) return static_cast<uint8_t>(i);
    return 0;
}

bool allocate_block(void*& pointer, std::size_t size) {
    // malloc(0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    pointer = std::malloc(size ? size : 1);
    return pointer != nullptr;
}

void release_block(void*& pointer, std::size_t) {
    if (!pointer) return;
    std::free(pointer);
    pointer = nullptr;
}

bool in_range(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }
