// Line settings, control lines, break, status reads and the chip state
// around a child program.
#include "machine/com/hang_up.h"
#include "machine/com/ports.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "serial/uart_regs.h"

namespace {

constexpr int GET_LINE_POLLS = 30000;
constexpr int BUSY_POLLS = 64;   // polls before a wait starts idling between them
constexpr int HANG_UP_STEP_MS = 20;

// Takes parity 0 to 4 as none, odd, even, mark and space; out-of-range values fall back to no
// parity, 8 data bits and one stop bit. 7 data bits with even parity and one stop bit give 0x18 |
// 0x02 = 0x1A. Bits 6 and 7 stay clear, so writing the result also ends a break and divisor
// access.
uint8_t line_control_bits(uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
    static constexpr uint8_t parity_bits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
    uint8_t v = parity < 5 ? parity_bits[parity] : 0x00;
    v |= data_bits >= 5 && data_bits <= 8 ? static_cast<uint8_t>(data_bits - 5) : 0x03;
    if (stop_bits == 2) v |= 0x04;
    return v;
}

}  // namespace

void uart_wait_line_status(uint16_t base, uint8_t bit) {
    // The first 64 misses poll at full speed; there is no time limit, so the return means the bit
    // was seen.
    for (int polls = 0; !(inb(base + REG_LSR) & bit); ++polls)
        if (polls >= BUSY_POLLS) machine_idle();   // sleeps until the line takes bytes
}

void uart_clear_pending(uint16_t base) {
    // Each read takes back one interrupt cause: line error, modem change, received byte (which is
    // lost) and transmitter empty.
    inb(base + REG_LSR);
    inb(base + REG_MSR);
    inb(base + REG_DATA);
    inb(base + REG_IIR);
}

void uart_latch_and_clear(PortRecord* port) {
    const uint16_t base = port->base_port;
    // Assigned, where the interrupt handler ORs bits in, so errors latched earlier are forgotten
    // here.
    port->line_status = inb(base + REG_LSR);
    port->modem_status = inb(base + REG_MSR);
    inb(base + REG_DATA);
    inb(base + REG_IIR);
}

void UartDriver::set_line(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
    port_status = PST_OK;
    const uint16_t base = port->base_port;
    if (baud != 0) {
        // A bad rate is refused before chip or record changes. The lower limit keeps the divisor
        // within 16 bits: 115200 / 10 = 11520.
        if (baud < 10 || baud > static_cast<int32_t>(UART_CLOCK_RATE)) {
            report_port_error(port, PST_BAD_BAUD + PST_CLASS_ERROR);
            return;
        }
        const uint16_t divisor = static_cast<uint16_t>(UART_CLOCK_RATE / static_cast<uint32_t>(baud));
        // With DLAB set, offsets 0 and 1 are the divisor, so the handler must not run and take
        // them for data and interrupt enable. 300 baud gives 384 = 0x0180: low byte 0x80, high
        // byte 0x01.
        const uint16_t flags = save_flags_cli();
        outb(base + REG_LCR, LCR_DLAB);
        outb(base + REG_DATA, static_cast<uint8_t>(divisor & 0xFF));
        outb(base + REG_IER, static_cast<uint8_t>(divisor >> 8));
        outb(base + REG_LCR, port->line_control);
        restore_flags(flags);
        port->baud = baud;
    }
    port->line_control = line_control_bits(parity, data_bits, stop_bits);
    outb(base + REG_LCR, port->line_control);
    port->parity = parity;
    port->data_bits = data_bits;
    port->stop_bits = stop_bits;
    if (baud != 0) uart_latch_and_clear(port);
}

void UartDriver::get_line(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                   bool from_device) {
    port_status = PST_OK;
    if (from_device) {
        const uint16_t base = port->base_port;
        const uint16_t flags = save_flags_cli();
        // Lets the transmitter run dry before the divisor is opened, but goes on after 30000 polls
        // even if it has not.
        for (int i = 0; i < GET_LINE_POLLS; ++i)
            if (inb(base + REG_LSR) & LSR_TX_EMPTY) break;
        const uint8_t lcr = inb(base + REG_LCR);
        outb(base + REG_LCR, LCR_DLAB);
        const uint16_t divisor = static_cast<uint16_t>(inb(base + REG_DATA) | (inb(base + REG_IER) << 8));
        outb(base + REG_LCR, lcr);
        restore_flags(flags);
        // Divisor 12 gives 9600; 0 is reported as 115200, which avoids a division by zero.
        port->baud = static_cast<int32_t>(divisor ? UART_CLOCK_RATE / divisor : UART_CLOCK_RATE);
        port->data_bits = static_cast<uint8_t>((lcr & 3) + 5);
        port->stop_bits = (lcr & 0x04) ? 2 : 1;
        // The reverse of line_control_bits: 0x18 gives 3 here, hence parity 2. An even value has
        // the parity enable bit clear and counts as none.
        switch ((lcr >> 3) & 7) {
            case 1: port->parity = 1; break;
            case 3: port->parity = 2; break;
            case 5: port->parity = 3; break;
            case 7: port->parity = 4; break;
            default: port->parity = 0; break;
        }
    }
    baud = port->baud;
    parity = port->parity;
    data_bits = port->data_bits;
    stop_bits = port->stop_bits;
}

void UartDriver::set_dtr_rts(PortRecord* port, bool dtr, bool rts) {
    port_status = PST_OK;
    // A hang-up: what the output ring still holds goes out first, for as
    // long as a hang-up gives it (the chip's own bytes follow, hang_up.h).
    if (!dtr && (port->modem_control & MCR_DTR) && port->out_count > 0 && interrupts_enabled()) {
        // The interrupt handler empties the ring while this loop idles, hence the test for enabled
        // interrupts; output held by flow control runs into the deadline.
        const int64_t end = monotonic_ms() + HANG_UP_DRAIN_MS;
        while (port->out_count > 0 && monotonic_ms() < end) machine_idle(HANG_UP_STEP_MS);
    }
    // The handler also changes modem_control when it stops the receive flow, so record and
    // register are updated as one step. OUT2 stays set because on a PC it lets the chip's
    // interrupt reach the controller.
    const uint16_t flags = save_flags_cli();
    port->modem_control = static_cast<uint8_t>(MCR_OUT2 | (dtr ? MCR_DTR : 0) | (rts ? MCR_RTS : 0));
    outb(port->base_port + REG_MCR, port->modem_control);
    restore_flags(flags);
}

void UartDriver::get_dtr_rts(PortRecord* port, bool& dtr, bool& rts) {
    port_status = PST_OK;
    port->modem_control = inb(port->base_port + REG_MCR);
    dtr = port->modem_control & MCR_DTR;
    rts = port->modem_control & MCR_RTS;
}

void UartDriver::send_break(PortRecord* port) {
    port_status = PST_OK;
    const uint16_t base = port->base_port;
    // A zero byte times the break: the break bit goes on once that byte has left the holding
    // register and off when the shift register is empty. With interrupts off, the handler cannot
    // slip a ring byte in between.
    const uint16_t flags = save_flags_cli();
    const uint8_t lcr = inb(base + REG_LCR);
    uart_wait_line_status(base, LSR_TX_READY);
    outb(base + REG_DATA, 0x00);
    uart_wait_line_status(base, LSR_TX_READY);
    outb(base + REG_LCR, lcr | LCR_BREAK);
    uart_wait_line_status(base, LSR_TX_EMPTY);
    outb(base + REG_LCR, lcr);
    restore_flags(flags);
}

void UartDriver::save_port_state(PortRecord* port, SavedUartState& saved) {
    port_status = PST_OK;
    save_uart(port->base_port, saved);
}

void UartDriver::restore_port_state(PortRecord* port, const SavedUartState& saved) {
    port_status = PST_OK;
    restore_uart(port->base_port, saved);
    uart_latch_and_clear(port);
}

uint8_t UartDriver::read_line_status(PortRecord* port) {
    port_status = PST_OK;
    const uint8_t v = inb(port->base_port + REG_LSR);
    // Errors latched by the handler stay until a read reports them.
    constexpr uint8_t errors = LSR_OVERRUN | LSR_PARITY | LSR_FRAMING;
    port->line_status = static_cast<uint8_t>((port->line_status & errors) | v);
    return v;
}

uint8_t UartDriver::read_modem_status(PortRecord* port) {
    port_status = PST_OK;
    // The copy kept by the handler; reading the chip here would clear the change bits before the
    // handler could latch them.
    return port->modem_status;
}

void UartDriver::buffer_counts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                        uint16_t& out_used) {
    port_status = PST_OK;
    // Counts decide, because head and tail are equal both in an empty and in a full ring.
    in_free = static_cast<uint16_t>(port->in_size - port->in_count);
    out_free = static_cast<uint16_t>(port->out_size - port->out_count);
    in_used = port->in_count;
    out_used = port->out_count;
}
