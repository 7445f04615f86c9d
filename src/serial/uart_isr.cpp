// The interrupt handler: fills the input ring, empties the output ring (one
// byte per transmit interrupt, a whole FIFO's worth in one string write on a
// 16550A), latches line and modem status, obeys and sends XON/XOFF and drops
// the receive-flow lines at the high-water mark.
#include "serial/uart_isr.h"

#include "machine/com/ports.h"
#include "machine/core/machine.h"
#include "serial/uart_internal.h"
#include "serial/uart_regs.h"

namespace {

constexpr uint8_t LSR_DATA_READY = 0x01;

// Takes received bytes while the FIFO has them; a byte dropped for a full
// ring ends the pass (what is left raises the interrupt again).
void receive_bytes(PortRecord* p, uint8_t iir) {
    const uint16_t base = p->base_port;
    for (;;) {
        const uint8_t b = inb(base + REG_DATA);
        p->last_received = b;
        bool flow_char = false;
        if (p->sw_flow & SW_FLOW_OBEY_XOFF) {
            if (b == p->xoff_char) {
                p->xoff_received = true;
                flow_char = true;
            } else if (b == p->xon_char) {
                p->xoff_received = false;
                if (p->out_count > 0) start_transmit(p);
                flow_char = true;
            }
        }
        if (!flow_char) {
            if ((p->sw_flow & SW_FLOW_SEND_XOFF) && p->in_count >= p->sw_high_water && !p->xoff_sent) {
                p->xoff_sent = true;
                send_now(p, p->xoff_char);
            }
            if ((p->hw_rx_mask & (MCR_DTR | MCR_RTS)) && p->in_count >= p->hw_high_water && !p->hw_rx_stopped) {
                p->modem_control ^= p->hw_rx_mask;
                p->hw_rx_stopped = true;
                outb(base + REG_MCR, p->modem_control);
            }
            if (p->in_count < p->in_size) {
                *p->in_head = b;
                ++p->in_count;
                if (++p->in_head == p->in_end) p->in_head = p->in_buffer;
            } else {
                ++p->in_overflow;
                return;
            }
        }
        if (!(iir & IIR_FIFO_BITS)) return;
        const uint8_t lsr = inb(base + REG_LSR);
        p->line_status |= lsr;
        if (!(lsr & LSR_DATA_READY)) return;
    }
}

// Output is held by a watched modem line that is not ready, or by a
// received XOFF (tx_blocked says which).
bool transmit_held(PortRecord* p) {
    if ((p->modem_status ^ p->hw_tx_ready_value) & p->hw_tx_mask) {
        p->tx_blocked = TX_HELD_BY_MODEM_LINE;
        return true;
    }
    if ((p->sw_flow & SW_FLOW_OBEY_XOFF) && p->xoff_received) {
        p->tx_blocked = TX_HELD_BY_XOFF;
        return true;
    }
    return false;
}

// A 16550A's transmit FIFO takes this many bytes once it is empty.
constexpr uint16_t TX_FIFO_DEPTH = 16;

// At a transmit interrupt of a 16550A, its FIFO empty: a FIFO's worth from
// out_tail in one string write (two where the ring wraps); the interrupt
// enable register is written only if the transmit interrupt was off.
void load_transmit_fifo(PortRecord* port) {
    if (transmit_held(port)) return;
    if (!port->tx_interrupt_on) {
        outb(port->base_port + REG_IER, IER_SENDING);
        port->tx_interrupt_on = true;
    }
    port->tx_idle = false;
    port->tx_blocked = TX_FREE;
    uint16_t room = TX_FIFO_DEPTH;
    while (room > 0 && port->out_count > 0) {
        uint16_t n = static_cast<uint16_t>(port->out_end - port->out_tail);
        if (n > port->out_count) n = port->out_count;
        if (n > room) n = room;
        outsb(port->base_port + REG_DATA, port->out_tail, n);
        port->out_count = static_cast<uint16_t>(port->out_count - n);
        port->out_tail += n;
        if (port->out_tail == port->out_end) port->out_tail = port->out_buffer;
        room = static_cast<uint16_t>(room - n);
    }
}

}  // namespace

void send_now(PortRecord* port, uint8_t b) {
    if (port->tx_interrupt_on) port->tx_idle = false;
    uart_wait_line_status(port->base_port, LSR_TX_READY);
    outb(port->base_port + REG_DATA, b);
}

void start_transmit(PortRecord* port) {
    if (transmit_held(port)) return;
    outb(port->base_port + REG_IER, IER_SENDING);
    port->tx_interrupt_on = true;
    send_now(port, *port->out_tail);
    port->tx_blocked = TX_FREE;
    --port->out_count;
    if (++port->out_tail == port->out_end) port->out_tail = port->out_buffer;
}

void uart_interrupt(int k) {
    PortRecord* p = k >= 1 && k <= static_cast<int>(PORT_UART_ENTRIES) ? port_table[k] : nullptr;
    if (!p) {
        outb(PIC1_COMMAND, PIC_EOI);
        return;
    }
    const uint16_t base = p->base_port;
    uint8_t iir = inb(base + REG_IIR);
    while (!(iir & IIR_NO_INTERRUPT)) {
        switch (iir & IIR_CAUSE) {
            case IIR_LINE_STATUS:
                p->line_status |= inb(base + REG_LSR);
                break;
            case IIR_RECEIVED:   // (or the FIFO's time-out)
                receive_bytes(p, iir);
                break;
            case IIR_TX_EMPTY: {
                p->tx_idle = true;
                const uint8_t lsr = inb(base + REG_LSR);
                p->line_status |= lsr;
                if (p->out_count > 0 && p->tx_blocked == TX_FREE) {
                    if ((iir & IIR_FIFO_BITS) == IIR_FIFOS_16550A && (lsr & LSR_TX_READY))
                        load_transmit_fifo(p);
                    else
                        start_transmit(p);
                } else {
                    outb(base + REG_IER, IER_IDLE);
                    p->tx_interrupt_on = false;
                }
                break;
            }
            default:   // IIR_MODEM_STATUS; the change bits stay until read
                p->modem_status = static_cast<uint8_t>(inb(base + REG_MSR) | (p->modem_status & MSR_KEPT_DELTAS));
                if (p->out_count > 0) start_transmit(p);
                break;
        }
        iir = inb(base + REG_IIR);
    }
    if (p->options & OPT_DRIVER_PRIVATE) outb(PIC2_COMMAND, PIC_EOI);
    outb(PIC1_COMMAND, PIC_EOI);
    if (!p->uart_without_scratch) {
        // A cause still pending makes a new edge for the controller.
        const uint8_t ier = inb(base + REG_IER);
        outb(base + REG_IER, 0);
        outb(base + REG_IER, ier);
    }
}

namespace {

// The eight entries' far addresses, registered with the machine when it
// first needs one.
struct UartEntries {
    explicit UartEntries(Machine&) {
        for (int i = 1; i <= static_cast<int>(PORT_UART_ENTRIES); ++i)
            entries[i] = register_handler(
                [](Regs&, void* entry) { uart_interrupt(static_cast<int>(reinterpret_cast<intptr_t>(entry))); },
                reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    FarPtr entries[PORT_UART_ENTRIES + 1];
};

}  // namespace

FarPtr uart_interrupt_entry(int k) {
    const FarPtr* entries = machine_part<UartEntries>().entries;
    return k >= 1 && k <= static_cast<int>(PORT_UART_ENTRIES) ? entries[k] : FarPtr{};
}
