/*
 * Runs serial ports over machine lines, with an input and an output ring in each port record.
 * Opening a port claims a table entry, allocates the rings and registers a pump; the pump calls
 * service, which carries bytes between line and rings, while the receive and transmit methods
 * touch only the rings. Both sides share the ring pointers and counts, so the methods that move
 * bytes turn interrupts off around their changes, and service does nothing while they are off. The
 * line and pump of a port are found through its table index, so the other operations need an open
 * port. Settings are read at open, so install the driver first.
 */
#include "serial/loop_driver.h"

#include <new>

#include "machine/core/cpu.h"
#include "machine/lines/line.h"

namespace {

// What the driver keeps for a port outside its record. The default values stand for a closed slot.
struct LoopPort {
    Line* line = nullptr;
    int pump = 0;
    bool interrupts_on = false;
};

LoopDriverSettings settings;
// One element more than the table size, so that entries counted from 1 can index it directly; 0
// means no free entry.
LoopPort loop_ports[PORT_TABLE_SIZE + 1];
// Nothing resets this, not even a new install, so compare the values before and after a step.
int closes = 0;

LoopPort& state_of(PortRecord* p) { return loop_ports[p->table_index]; }

// The "interrupt handler": moves bytes between the line and the rings.
void service(PortRecord* p) {
    LoopPort& s = state_of(p);
    // Two gates must be open: the machine's interrupt flag and the port's own switch.
    if (!interrupts_enabled() || !s.interrupts_on || !s.line) return;
    // Room is checked before the line is read, so when the ring is full the remaining bytes stay
    // on the line until a receive frees space.
    while (p->in_count < p->in_size) {
        uint8_t b;
        if (s.line->read(&b, 1) != 1) break;
        *p->in_head++ = b;
        // in_end is one past the last byte. With a size of 10, storing at index 9 moves the head
        // to 10, which wraps to 0. Head and tail are equal both when empty and when full, so only
        // the count tells these apart.
        if (p->in_head == p->in_end) p->in_head = p->in_buffer;
        ++p->in_count;
        p->last_received = b;
    }
    while (p->out_count > 0) {
        // The tail moves only after the line has taken the byte; a refused byte stays first in the
        // ring for the next pass.
        if (s.line->write(p->out_tail, 1) != 1) break;
        if (++p->out_tail == p->out_end) p->out_tail = p->out_buffer;
        --p->out_count;
    }
    p->tx_idle = p->out_count == 0;
}

// Does not guard against service itself: call it with interrupts off, or before the pump exists as
// open_port does.
void reset_rings(PortRecord* p, bool input, bool output) {
    if (input) {
        p->in_head = p->in_tail = p->in_buffer;
        p->in_count = 0;
    }
    if (output) {
        p->out_head = p->out_tail = p->out_buffer;
        p->out_count = 0;
    }
}

// For an input ring of 5000, levels 4000 and 500 pass, while 500 and 500 fail. A high level of 0
// always fails, since no unsigned low level is below it.
bool flow_levels_ok(PortRecord* p, uint16_t high_water, uint16_t low_water) {
    return high_water <= p->in_size && low_water < high_water;
}

// Declared early because open_port stores it in the record, while its body needs the driver object
// defined after the class.
void close_loop_port(PortRecord*& port);

// Every slot of the table over the machine lines.
class LoopDriver final : public PortDriver {
public:
    constexpr LoopDriver() : PortDriver(OpenWithLine::SET_LINES) {}

    // On any failure port stays null and port_status tells why. The size, line and entry checks
    // come before the first allocation, so those exits have nothing to release.
    void open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) override {
        port_status = 0;
        port = nullptr;
        if (!in_range(in_size, 10, 65521) || !in_range(out_size, 10, 65521)) {
            port_status = PST_BAD_BUFFER_SIZE;
            return;
        }
        Line* line = com_line(com_index + 1);
        if (!line) {
            port_status = PST_NO_UART;
            return;
        }
        uint8_t entry = free_port_entry(1, PORT_TABLE_SIZE);
        if (entry == 0) {
            port_status = PST_NO_FREE_ENTRY;
            return;
        }
        PortRecord* p = new (std::nothrow) PortRecord;
        if (!p) {
            port_status = PST_NO_MEMORY;
            return;
        }
        port_record_defaults(p, close_loop_port);
        // The test stops at the first failure, so at most the input buffer was obtained, and that
        // is the one given back.
        if (!allocate_block(p->in_buffer, in_size) || !allocate_block(p->out_buffer, out_size)) {
            release_block(p->in_buffer, in_size);
            delete p;
            port_status = PST_NO_MEMORY;
            return;
        }
        p->in_size = in_size;
        p->out_size = out_size;
        p->in_end = p->in_buffer + in_size;
        p->out_end = p->out_buffer + out_size;
        reset_rings(p, true, true);
        p->com_index = com_index;
        p->table_index = entry;
        // Copied into the record, so a later install with other settings does not change ports
        // already open.
        p->direct_buffers = settings.direct_buffers;
        p->buffered_output = true;
        p->tx_idle = true;
        p->baud = settings.device_baud;
        p->parity = 0;
        p->data_bits = 8;
        p->stop_bits = 1;
        p->modem_control = MCR_DTR | MCR_RTS | MCR_OUT2;
        port_table[entry] = p;
        LoopPort& s = loop_ports[entry];
        s.line = line;
        s.interrupts_on = true;
        // Added last, because service needs the rings, the table index and the line in place. The
        // lambda keeps the raw record pointer, so the pump must be removed before the record is
        // deleted.
        s.pump = add_pump([p] { service(p); });
        port = p;
    }

    void close_port(PortRecord*& port) override {
        port_status = 0;
        if (!port) return;
        PortRecord* p = port;   // port may be the table entry itself
        ++closes;
        LoopPort& s = state_of(p);
        if (s.pump) remove_pump(s.pump);
        // Without this option the control lines stay as they are, and the other end sees no drop.
        if (s.line && (p->options & OPT_DROP_ON_CLOSE)) {
            s.line->set_dtr(false);
            s.line->set_rts(false);
        }
        // Returns the slot to its closed state, so the next port to get this entry inherits no
        // line or pump.
        s = LoopPort{};
        port_table[p->table_index] = nullptr;
        release_block(p->in_buffer, p->in_size);
        release_block(p->out_buffer, p->out_size);
        delete p;
        port = nullptr;
    }

    // All values are checked before any is stored, so a rejected call leaves the record as it was.
    // A baud of 0 keeps the current rate.
    void set_line(PortRecord* p, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) override {
        port_status = 0;
        if (baud != 0 && (baud < 10 || baud > 115200)) return fail(p, PST_BAD_BAUD + PST_CLASS_ERROR);
        if (parity > 4 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2)
            return fail(p, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        if (baud != 0) p->baud = baud;
        p->parity = parity;
        p->data_bits = data_bits;
        p->stop_bits = stop_bits;
        // Indexed by the parity number, which the check above limits to 0 through 4; parity 2
        // passes 'E' to the line.
        static const char parity_letters[] = "NOEMS";
        state_of(p).line->set_speed(static_cast<uint32_t>(p->baud), parity_letters[parity], data_bits, stop_bits);
    }

    void get_line(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                  bool) override {
        port_status = 0;
        baud = p->baud;
        parity = p->parity;
        data_bits = p->data_bits;
        stop_bits = p->stop_bits;
    }

    void set_dtr_rts(PortRecord* p, bool dtr, bool rts) override {
        port_status = 0;
        uint16_t f = save_flags_cli();
        // Clears both bits before setting the wanted ones, so the other bits, such as MCR_OUT2
        // from open, survive.
        p->modem_control = static_cast<uint8_t>((p->modem_control & ~(MCR_DTR | MCR_RTS)) | (dtr ? MCR_DTR : 0) |
                                                (rts ? MCR_RTS : 0));
        state_of(p).line->set_dtr(dtr);
        state_of(p).line->set_rts(rts);
        restore_flags(f);
    }

    // Answers from the record, not the line; after open both are true until something changes
    // them.
    void get_dtr_rts(PortRecord* p, bool& dtr, bool& rts) override {
        port_status = 0;
        dtr = (p->modem_control & MCR_DTR) != 0;
        rts = (p->modem_control & MCR_RTS) != 0;
    }

    void receive_byte(PortRecord* p, uint8_t& b) override {
        port_status = 0;
        uint16_t f = save_flags_cli();
        if (p->in_count == 0) {
            // Early exits must restore the flags too, or service would stay blocked.
            restore_flags(f);
            b = 255;
            report_port_error(p, PST_NO_DATA + PST_CLASS_ERROR);
            // Set after the report so that the caller finds the bare code, without the class added
            // for the report.
            port_status = PST_NO_DATA;
            return;
        }
        b = *p->in_tail++;
        if (p->in_tail == p->in_end) p->in_tail = p->in_buffer;
        --p->in_count;
        restore_flags(f);
    }

    // Counts from 1, the oldest waiting byte, and removes nothing. An n beyond the ring size is a
    // reported error; one merely beyond the bytes present gives just the no-data status.
    void peek_input(PortRecord* p, uint8_t& b, uint16_t n) override {
        port_status = 0;
        b = 255;
        if (n == 0 || n > p->in_size) return fail(p, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        uint16_t f = save_flags_cli();
        if (n > p->in_count) {
            restore_flags(f);
            port_status = PST_NO_DATA;
            return;
        }
        // The offset can run past the end and is wrapped below. With size 10, the tail at index 8
        // and n = 4, it is 8 + 4 - 1 = 11, which reads index 1.
        std::size_t offset = static_cast<std::size_t>(p->in_tail - p->in_buffer) + n - 1;
        b = p->in_buffer[offset % p->in_size];
        restore_flags(f);
    }

    // Only queues the byte; the line gets it when service next runs. With a full ring the byte is
    // not stored and an overflow is reported.
    void transmit_byte(PortRecord* p, uint8_t b) override {
        port_status = 0;
        uint16_t f = save_flags_cli();
        if (p->out_count >= p->out_size) {
            restore_flags(f);
            return fail(p, PST_OVERFLOW + PST_CLASS_ERROR);
        }
        *p->out_head++ = b;
        if (p->out_head == p->out_end) p->out_head = p->out_buffer;
        ++p->out_count;
        start_transmitter(p);
        restore_flags(f);
    }

    // Sends nothing itself, as the pump does that; it only brings the idle flag in line with the
    // count.
    void start_transmitter(PortRecord* p) override {
        port_status = 0;
        p->tx_idle = p->out_count == 0;
    }

    bool input_ready(PortRecord* p) override {
        port_status = 0;
        return p->in_count > 0;
    }

    bool output_ready(PortRecord* p) override {
        port_status = 0;
        return p->out_count < p->out_size;
    }

    // Goes straight to the line, so it does not wait for bytes still in the output ring.
    void send_break(PortRecord* p) override {
        port_status = 0;
        state_of(p).line->send_break(250);
    }

    void enable_port_interrupts(PortRecord* p, bool) override {
        port_status = 0;
        state_of(p).interrupts_on = true;
    }

    // Stops service for this port only. The rings stay usable: queued input can be read and output
    // added until the ring is full.
    void disable_port_interrupts(PortRecord* p, bool) override {
        port_status = 0;
        state_of(p).interrupts_on = false;
    }

    void save_port_state(PortRecord* p, SavedUartState& saved) override {
        port_status = 0;
        saved.mcr = p->modem_control;
        saved.lcr = p->line_control;
        saved.ier = p->ier_shadow;
    }

    void restore_port_state(PortRecord* p, const SavedUartState& saved) override {
        port_status = 0;
        p->modem_control = saved.mcr;
        p->line_control = saved.lcr;
        p->ier_shadow = saved.ier;
    }

    // Derived from the output ring alone. With a size of 10, an empty ring gives both bits, 3
    // queued bytes give only LSR_TX_READY, and 10 give neither.
    uint8_t read_line_status(PortRecord* p) override {
        port_status = 0;
        uint8_t v = 0;
        if (p->out_count < p->out_size) v |= LSR_TX_READY;
        if (p->out_count == 0) v |= LSR_TX_EMPTY;
        return v;
    }

    // Asks the line at each call, so the result follows the other end without any pump pass.
    uint8_t read_modem_status(PortRecord* p) override {
        port_status = 0;
        Line* line = state_of(p).line;
        uint8_t v = 0;
        if (line->cts()) v |= MSR_CTS;
        if (line->dsr()) v |= MSR_DSR;
        if (line->ri()) v |= MSR_RI;
        if (line->dcd()) v |= MSR_DCD;
        return v;
    }

    void set_hw_flow(PortRecord* p, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) override {
        port_status = 0;
        if (!enable) {
            p->hw_rx_mask = 0;
            p->hw_tx_mask = 0;
            return;
        }
        if ((flags & 0x0F) == 0) return fail(p, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        if (!flow_levels_ok(p, high_water, low_water)) return fail(p, PST_BAD_BUFFER_SIZE + PST_CLASS_ERROR);
        p->hw_high_water = high_water;
        p->hw_low_water = low_water;
        // Flags of 0x0A give a receive mask of 0x02 and, through bit 0x08, a transmit mask of
        // MSR_CTS. hw_flow_state reports 1 if either is nonzero.
        p->hw_rx_mask = flags & 0x03;
        p->hw_tx_mask = static_cast<uint8_t>(((flags & 0x04) ? MSR_DSR : 0) | ((flags & 0x08) ? MSR_CTS : 0));
    }

    uint8_t hw_flow_state(PortRecord* p) override {
        port_status = 0;
        return (p->hw_rx_mask | p->hw_tx_mask) ? 1 : 0;
    }

    void set_sw_flow(PortRecord* p, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) override {
        port_status = 0;
        if (!enable) {
            p->sw_flow = 0;
            return;
        }
        if (!flow_levels_ok(p, high_water, low_water)) return fail(p, PST_BAD_BUFFER_SIZE + PST_CLASS_ERROR);
        p->sw_high_water = high_water;
        p->sw_low_water = low_water;
        p->sw_flow = flags & 0x03;
    }

    uint8_t sw_flow_state(PortRecord* p) override {
        port_status = 0;
        return p->sw_flow ? 1 : 0;
    }

    void set_flow_chars(PortRecord* p, uint8_t xon, uint8_t xoff, bool resume) override {
        port_status = 0;
        // Equal characters leave the current pair in place without an error, and resume is still
        // honoured.
        if (xon != xoff) {
            p->xon_char = xon;
            p->xoff_char = xoff;
        }
        if (resume) p->xoff_received = false;
    }

    void buffer_counts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used) override {
        port_status = 0;
        // Both counts are taken with interrupts off so that they belong to the same moment; the
        // free space is then worked out from these copies.
        uint16_t f = save_flags_cli();
        in_used = p->in_count;
        out_used = p->out_count;
        restore_flags(f);
        in_free = static_cast<uint16_t>(p->in_size - in_used);
        out_free = static_cast<uint16_t>(p->out_size - out_used);
    }

    void flush_buffers(PortRecord* p, bool input, bool output) override {
        port_status = 0;
        // Keeps service from running between the reset of the pointers and that of the count.
        uint16_t f = save_flags_cli();
        reset_rings(p, input, output);
        restore_flags(f);
    }

    void set_port_resources(uint8_t, uint16_t, uint8_t, uint8_t) override { port_status = 0; }

private:
    // Lets void methods report and leave in one statement. Restore the interrupt flags before
    // calling it, as transmit_byte does.
    void fail(PortRecord* p, uint16_t code) { report_port_error(p, code); }
};

LoopDriver the_loop_driver;

// A plain function the record can hold; closing through it runs the same close_port and so is
// counted as well.
void close_loop_port(PortRecord*& port) { the_loop_driver.close_port(port); }

}  // namespace

void install_loop_driver(LoopDriverSettings s) {
    settings = s;
    install_port_driver(the_loop_driver);
}

Line* loop_port_line(PortRecord* port) { return port ? state_of(port).line : nullptr; }

int loop_driver_closes() { return closes; }
