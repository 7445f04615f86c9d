// The foreground side of the rings: taking received bytes (with line-error
// and overflow reports and the flow-control resume), queueing bytes to send,
// and discarding either ring.
#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "serial/uart_driver.h"
#include "serial/uart_isr.h"
#include "serial/uart_regs.h"

// Takes the oldest byte out of the input ring, then reports at most one pending error and lets a
// stopped sender go on. On an empty ring b is 255 and the call ends at once, so neither errors nor
// flow control are looked at.
void UartDriver::receive_byte(PortRecord* port, uint8_t& b) {
    port_status = PST_OK;
    if (port->in_count == 0) {
        b = 255;
        report_port_error(port, PST_NO_DATA + PST_CLASS_ERROR);
        port_status = PST_NO_DATA;
        return;
    }
    b = *port->in_tail;
    if (++port->in_tail == port->in_end) port->in_tail = port->in_buffer;
    --port->in_count;

    // Overrun wins over parity, and parity over framing. The three bits are cleared together, so
    // one call settles them all. A ring overflow is reported only when no line error was latched;
    // otherwise its count waits for a later call.
    uint16_t code = 0;
    if (port->line_status & LSR_OVERRUN)
        code = PST_OVERRUN;
    else if (port->line_status & LSR_PARITY)
        code = PST_PARITY_ERROR;
    else if (port->line_status & LSR_FRAMING)
        code = PST_FRAMING_ERROR;
    if (code) {
        // The handler ORs new bits into line_status, so this read and write back must not be
        // interrupted, or a bit latched in between would be lost.
        const uint16_t flags = save_flags_cli();
        port->line_status &= static_cast<uint8_t>(~(LSR_OVERRUN | LSR_PARITY | LSR_FRAMING));
        restore_flags(flags);
    } else if (port->in_overflow > 0) {
        code = PST_OVERFLOW;
        port->in_overflow = 0;
    }
    if (code) report_port_error(port, static_cast<uint16_t>(code + PST_CLASS_ERROR));

    // With a low-water mark of 100, the call that brings the count from 100 to 99 resumes. The XOR
    // turns back the same lines the handler flipped when it stopped the sender, so it must run
    // once per stop; hw_rx_stopped keeps the two paired.
    if (port->hw_rx_mask != 0 && port->hw_rx_stopped && port->in_count < port->hw_low_water) {
        const uint16_t flags = save_flags_cli();
        port->modem_control ^= port->hw_rx_mask;
        port->hw_rx_stopped = false;
        outb(port->base_port + REG_MCR, port->modem_control);
        restore_flags(flags);
    }
    if (port->sw_flow != 0 && port->xoff_sent && port->in_count < port->sw_low_water) {
        port->xoff_sent = false;
        // The XON goes straight to the chip, ahead of the bytes waiting in the output ring.
        send_now(port, port->xon_char);
    }
}

// Looks at the n-th waiting byte without taking it; n = 1 is the byte receive_byte would return
// next. An n of 0 passes the count test and is refused below, leaving b unchanged.
void UartDriver::peek_input(PortRecord* port, uint8_t& b, uint16_t n) {
    port_status = PST_OK;
    if (port->in_count < n) {
        b = 255;
        report_port_error(port, PST_NO_DATA + PST_CLASS_ERROR);
        port_status = PST_NO_DATA;
        return;
    }
    if (n == 0 || n > port->in_size) {
        report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    // Wraps past the end of the ring: with in_size 100, the tail at offset 98 and n = 5, the
    // offset is 102 and the byte comes from index 2.
    const std::size_t offset = static_cast<std::size_t>(port->in_tail - port->in_buffer) + (n - 1u);
    b = port->in_buffer[offset % port->in_size];
}

namespace {

// transmit_byte without the ring: to the chip when it has room.
[[gnu::noinline]] void transmit_unbuffered(UartDriver& driver, PortRecord* port, uint8_t b) {
    // Does not wait: when the holding register is occupied, the byte is dropped and reported as an
    // overflow.
    if (inb(port->base_port + REG_LSR) & LSR_TX_READY)
        outb(port->base_port + REG_DATA, b);
    else
        driver.report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
}

// The end of transmit_byte when the transmitter is idle: started, then the
// flags as they were.
[[gnu::noinline]] void start_and_restore(CpuCore& cpu, PortRecord* port, uint16_t flags) {
    start_transmit(port);
    restore_flags(cpu, flags);
}

// A byte into the ring, with the port interrupt held off; start_transmitter
// inline. What it may call comes last, so that this costs little.
[[gnu::always_inline]] inline void put_in_ring(CpuCore& cpu, PortRecord* port, uint8_t b) {
    // The caller has already checked for room. Interrupts stay off from the store to the idle test
    // because the handler also changes out_count and tx_idle.
    const uint16_t flags = save_flags_cli(cpu);
    uint8_t* head = port->out_head;
    *head = b;
    port->out_head = ++head == port->out_end ? port->out_buffer : head;
    ++port->out_count;
    // While the transmitter is busy, its next interrupt picks the byte up, so only an idle one
    // needs a start.
    if (port->tx_idle) [[unlikely]] {
        start_and_restore(cpu, port, flags);
        return;
    }
    restore_flags(cpu, flags);
}

}  // namespace

void UartDriver::transmit_byte(PortRecord* port, uint8_t b) {
    port_status = PST_OK;
    if (!port->buffered_output) [[unlikely]] {
        transmit_unbuffered(*this, port, b);
        return;
    }
    // This test can run with interrupts on, since the handler only lowers out_count and room once
    // seen stays. A byte for a full ring is dropped.
    if (port->out_count >= port->out_size) [[unlikely]] {
        report_port_error(port, PST_OVERFLOW + PST_CLASS_ERROR);
        return;
    }
    put_in_ring(cpu_core(), port, b);
}

void UartDriver::start_transmitter(PortRecord* port) {
    port_status = PST_OK;
    // start_transmit takes a byte without checking the count, so an empty ring must be kept away
    // from it.
    if (port->tx_idle && port->out_count > 0) start_transmit(port);
}

bool UartDriver::input_ready(PortRecord* port) {
    port_status = PST_OK;
    return port->in_count > 0;
}

bool UartDriver::output_ready(PortRecord* port) {
    port_status = PST_OK;
    if (port->buffered_output) return port->out_count < port->out_size;
    return (inb(port->base_port + REG_LSR) & LSR_TX_READY) != 0;
}

// Emptying the input must also release a stopped sender here: receive_byte returns early on an
// empty ring and would never reach its own resume step.
void UartDriver::flush_buffers(PortRecord* port, bool input, bool output) {
    port_status = PST_OK;
    if (input) {
        uint16_t flags = save_flags_cli();
        port->in_tail = port->in_head;
        port->in_count = 0;
        restore_flags(flags);
        if (port->hw_rx_stopped) {
            flags = save_flags_cli();
            port->hw_rx_stopped = false;
            const uint8_t ready = port->hw_rx_ready_value;
            // Lines under flow control go to their ready level and the others keep their present
            // state. With only RTS in the mask, rts comes from the ready value and dtr from
            // modem_control.
            const bool dtr = (port->hw_rx_mask & MCR_DTR) ? (ready & MCR_DTR) : (port->modem_control & MCR_DTR);
            const bool rts = (port->hw_rx_mask & MCR_RTS) ? (ready & MCR_RTS) : (port->modem_control & MCR_RTS);
            set_dtr_rts(port, dtr, rts);
            restore_flags(flags);
        }
        if (port->sw_flow != 0 && port->xoff_sent) {
            port->xoff_sent = false;
            transmit_byte(port, port->xon_char);
        }
    }
    if (output) {
        // A byte already in the chip still goes out. The transmit interrupt after it finds the
        // count at 0 and switches itself off.
        const uint16_t flags = save_flags_cli();
        port->out_tail = port->out_head;
        port->out_count = 0;
        restore_flags(flags);
    }
    port_status = PST_OK;
}
