#include "serial/loop_driver.h"

#include <new>

#include "machine/core/cpu.h"
#include "machine/lines/line.h"

namespace {

struct LoopPort {
    Line* line = nullptr;
    int pump = 0;
    bool interrupts_on = false;
};

LoopDriverSettings settings;
LoopPort loop_ports[PORT_TABLE_SIZE + 1];
int closes = 0;

LoopPort& state_of(PortRecord* p) { return loop_ports[p->table_index]; }

void fail(PortRecord* p, uint16_t code) { report_port_error(p, code); }

// The "interrupt handler": moves bytes between the line and the rings.
void service(PortRecord* p) {
    LoopPort& s = state_of(p);
    if (!interrupts_enabled() || !s.interrupts_on || !s.line) return;
    while (p->in_count < p->in_size) {
        uint8_t b;
        if (s.line->read(&b, 1) != 1) break;
        *p->in_head++ = b;
        if (p->in_head == p->in_end) p->in_head = p->in_buffer;
        ++p->in_count;
        p->last_received = b;
    }
    while (p->out_count > 0) {
        if (s.line->write(p->out_tail, 1) != 1) break;
        if (++p->out_tail == p->out_end) p->out_tail = p->out_buffer;
        --p->out_count;
    }
    p->tx_idle = p->out_count == 0;
}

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

void loop_close_port(PortRecord*& port) {
    port_status = 0;
    if (!port) return;
    PortRecord* p = port;   // port may be the table entry itself
    ++closes;
    LoopPort& s = state_of(p);
    if (s.pump) remove_pump(s.pump);
    if (s.line && (p->options & OPT_DROP_ON_CLOSE)) {
        s.line->set_dtr(false);
        s.line->set_rts(false);
    }
    s = LoopPort{};
    port_table[p->table_index] = nullptr;
    release_block(p->in_buffer, p->in_size);
    release_block(p->out_buffer, p->out_size);
    delete p;
    port = nullptr;
}

void loop_open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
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
    port_record_defaults(p, loop_close_port);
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
    s.pump = add_pump([p] { service(p); });
    port = p;
}

void loop_set_line(PortRecord* p, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
    port_status = 0;
    if (baud != 0 && (baud < 10 || baud > 115200)) return fail(p, PST_BAD_BAUD + PST_CLASS_ERROR);
    if (parity > 4 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2)
        return fail(p, PST_BAD_PARAMETER + PST_CLASS_ERROR);
    if (baud != 0) p->baud = baud;
    p->parity = parity;
    p->data_bits = data_bits;
    p->stop_bits = stop_bits;
    static const char parity_letters[] = "NOEMS";
    state_of(p).line->set_speed(static_cast<uint32_t>(p->baud), parity_letters[parity], data_bits, stop_bits);
}

void loop_set_dtr_rts(PortRecord* p, bool dtr, bool rts) {
    port_status = 0;
    uint16_t f = save_flags_cli();
    p->modem_control = static_cast<uint8_t>((p->modem_control & ~(MCR_DTR | MCR_RTS)) | (dtr ? MCR_DTR : 0) |
                                            (rts ? MCR_RTS : 0));
    state_of(p).line->set_dtr(dtr);
    state_of(p).line->set_rts(rts);
    restore_flags(f);
}

void loop_open_port_with_line(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                              uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                              uint16_t options) {
    loop_open_port(port, com_index, in_size, out_size);
    if (port_status != 0) return;
    loop_set_line(port, baud, parity, data_bits, stop_bits);
    if (port_status != 0) {
        uint16_t keep = port_status;
        loop_close_port(port);
        port_status = keep;
        return;
    }
    port->options = static_cast<uint16_t>((options & ~OPT_PROTECTED) | (port->options & OPT_PROTECTED));
    bool raise = (port->options & OPT_RAISE_ON_OPEN) != 0;
    loop_set_dtr_rts(port, raise, raise);
}

void loop_get_line(PortRecord* p, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                   bool) {
    port_status = 0;
    baud = p->baud;
    parity = p->parity;
    data_bits = p->data_bits;
    stop_bits = p->stop_bits;
}

void loop_get_dtr_rts(PortRecord* p, bool& dtr, bool& rts) {
    port_status = 0;
    dtr = (p->modem_control & MCR_DTR) != 0;
    rts = (p->modem_control & MCR_RTS) != 0;
}

void loop_receive_byte(PortRecord* p, uint8_t& b) {
    port_status = 0;
    uint16_t f = save_flags_cli();
    if (p->in_count == 0) {
        restore_flags(f);
        b = 255;
        report_port_error(p, PST_NO_DATA + PST_CLASS_ERROR);
        port_status = PST_NO_DATA;
        return;
    }
    b = *p->in_tail++;
    if (p->in_tail == p->in_end) p->in_tail = p->in_buffer;
    --p->in_count;
    restore_flags(f);
}

void loop_peek_input(PortRecord* p, uint8_t& b, uint16_t n) {
    port_status = 0;
    b = 255;
    if (n == 0 || n > p->in_size) return fail(p, PST_BAD_PARAMETER + PST_CLASS_ERROR);
    uint16_t f = save_flags_cli();
    if (n > p->in_count) {
        restore_flags(f);
        port_status = PST_NO_DATA;
        return;
    }
    std::size_t offset = static_cast<std::size_t>(p->in_tail - p->in_buffer) + n - 1;
    b = p->in_buffer[offset % p->in_size];
    restore_flags(f);
}

void loop_start_transmitter(PortRecord* p) {
    port_status = 0;
    p->tx_idle = p->out_count == 0;
}

void loop_transmit_byte(PortRecord* p, uint8_t b) {
    port_status = 0;
    uint16_t f = save_flags_cli();
    if (p->out_count >= p->out_size) {
        restore_flags(f);
        return fail(p, PST_OVERFLOW + PST_CLASS_ERROR);
    }
    *p->out_head++ = b;
    if (p->out_head == p->out_end) p->out_head = p->out_buffer;
    ++p->out_count;
    loop_start_transmitter(p);
    restore_flags(f);
}

bool loop_input_ready(PortRecord* p) {
    port_status = 0;
    return p->in_count > 0;
}

bool loop_output_ready(PortRecord* p) {
    port_status = 0;
    return p->out_count < p->out_size;
}

void loop_send_break(PortRecord* p) {
    port_status = 0;
    state_of(p).line->send_break(250);
}

void loop_enable_port_interrupts(PortRecord* p, bool) {
    port_status = 0;
    state_of(p).interrupts_on = true;
}

void loop_disable_port_interrupts(PortRecord* p, bool) {
    port_status = 0;
    state_of(p).interrupts_on = false;
}

void loop_save_port_state(PortRecord* p, SavedUartState& saved) {
    port_status = 0;
    saved.mcr = p->modem_control;
    saved.lcr = p->line_control;
    saved.ier = p->ier_shadow;
}

void loop_restore_port_state(PortRecord* p, const SavedUartState& saved) {
    port_status = 0;
    p->modem_control = saved.mcr;
    p->line_control = saved.lcr;
    p->ier_shadow = saved.ier;
}

uint8_t loop_read_line_status(PortRecord* p) {
    port_status = 0;
    uint8_t v = 0;
    if (p->out_count < p->out_size) v |= LSR_TX_READY;
    if (p->out_count == 0) v |= LSR_TX_EMPTY;
    return v;
}

uint8_t loop_read_modem_status(PortRecord* p) {
    port_status = 0;
    Line* line = state_of(p).line;
    uint8_t v = 0;
    if (line->cts()) v |= MSR_CTS;
    if (line->dsr()) v |= MSR_DSR;
    if (line->ri()) v |= MSR_RI;
    if (line->dcd()) v |= MSR_DCD;
    return v;
}

bool flow_levels_ok(PortRecord* p, uint16_t high_water, uint16_t low_water) {
    return high_water <= p->in_size && low_water < high_water;
}

void loop_set_hw_flow(PortRecord* p, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) {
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
    p->hw_rx_mask = flags & 0x03;
    p->hw_tx_mask = static_cast<uint8_t>(((flags & 0x04) ? MSR_DSR : 0) | ((flags & 0x08) ? MSR_CTS : 0));
}

uint8_t loop_hw_flow_state(PortRecord* p) {
    port_status = 0;
    return (p->hw_rx_mask | p->hw_tx_mask) ? 1 : 0;
}

void loop_set_sw_flow(PortRecord* p, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) {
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

uint8_t loop_sw_flow_state(PortRecord* p) {
    port_status = 0;
    return p->sw_flow ? 1 : 0;
}

void loop_set_flow_chars(PortRecord* p, uint8_t xon, uint8_t xoff, bool resume) {
    port_status = 0;
    if (xon != xoff) {
        p->xon_char = xon;
        p->xoff_char = xoff;
    }
    if (resume) p->xoff_received = false;
}

void loop_buffer_counts(PortRecord* p, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                        uint16_t& out_used) {
    port_status = 0;
    uint16_t f = save_flags_cli();
    in_used = p->in_count;
    out_used = p->out_count;
    restore_flags(f);
    in_free = static_cast<uint16_t>(p->in_size - in_used);
    out_free = static_cast<uint16_t>(p->out_size - out_used);
}

void loop_flush_buffers(PortRecord* p, bool input, bool output) {
    port_status = 0;
    uint16_t f = save_flags_cli();
    reset_rings(p, input, output);
    restore_flags(f);
}

void loop_set_port_resources(uint8_t, uint16_t, uint8_t, uint8_t) { port_status = 0; }

}  // namespace

void install_loop_driver(LoopDriverSettings s) {
    settings = s;
    PortDriver d = port_driver;
    d.open_port_with_line = loop_open_port_with_line;
    d.open_port = loop_open_port;
    d.close_port = loop_close_port;
    d.set_line = loop_set_line;
    d.get_line = loop_get_line;
    d.set_dtr_rts = loop_set_dtr_rts;
    d.get_dtr_rts = loop_get_dtr_rts;
    d.receive_byte = loop_receive_byte;
    d.peek_input = loop_peek_input;
    d.transmit_byte = loop_transmit_byte;
    d.start_transmitter = loop_start_transmitter;
    d.input_ready = loop_input_ready;
    d.output_ready = loop_output_ready;
    d.send_break = loop_send_break;
    d.enable_port_interrupts = loop_enable_port_interrupts;
    d.disable_port_interrupts = loop_disable_port_interrupts;
    d.save_port_state = loop_save_port_state;
    d.restore_port_state = loop_restore_port_state;
    d.read_line_status = loop_read_line_status;
    d.read_modem_status = loop_read_modem_status;
    d.set_hw_flow = loop_set_hw_flow;
    d.hw_flow_state = loop_hw_flow_state;
    d.set_sw_flow = loop_set_sw_flow;
    d.sw_flow_state = loop_sw_flow_state;
    d.set_flow_chars = loop_set_flow_chars;
    d.buffer_counts = loop_buffer_counts;
    d.flush_buffers = loop_flush_buffers;
    d.set_port_resources = loop_set_port_resources;
    port_driver = d;
}

Line* loop_port_line(PortRecord* port) { return port ? state_of(port).line : nullptr; }

int loop_driver_closes() { return closes; }
