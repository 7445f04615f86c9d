// Opening and closing a UART port: the record and its rings, the port table
// entry and interrupt slot, and the port's interrupt at the chip and the PIC.
#include <memory>
#include <new>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "serial/kit_state.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "serial/uart_isr.h"
#include "serial/uart_regs.h"

namespace {

// Index 0 stays unused: open_port takes k = 0 to mean that nothing was free.
bool slot_used[PORT_UART_ENTRIES + 1] = {};

constexpr uint16_t COM34_SETS[2][2][3] = {
    // base, IRQ, vector for COM3 and COM4
    {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}},   // PS/2
    {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}},     // standard
};

// Copies the COM3/COM4 set chosen by com34_mode into the tables.
void choose_com34(uint8_t com_index) {
    if (com_index != 2 && com_index != 3) return;
    bool ps2;
    switch (com34_mode) {
        case COM34_PS2: ps2 = true; break;
        case COM34_STANDARD: ps2 = false; break;
        case COM34_DETECT: ps2 = is_ps2_machine(); break;
        default: return;
    }
    // The row is the machine kind, the column COM3 or COM4. com_index counts from 0, so COM4 on a
    // standard machine is COM34_SETS[1][1]: base 0x2E8, IRQ 3, vector 0x0B (8 + IRQ).
    const uint16_t* set = COM34_SETS[ps2 ? 0 : 1][com_index - 2];
    com_base_table[com_index] = set[0];
    com_irq_table[com_index] = static_cast<uint8_t>(set[1]);
    com_vector_table[com_index] = static_cast<uint8_t>(set[2]);
}

void free_record(PortRecord*& p) {
    if (!p) return;
    // The rings go first because their addresses and sizes are held in the record.
    release_block(p->in_buffer, p->in_size);
    release_block(p->out_buffer, p->out_size);
    p->~PortRecord();
    release_block(p, sizeof(PortRecord));
}

// Gives back the table entry and the interrupt slot, then the memory.
void discard_port(PortRecord*& port) {
    // An open that fails early ends here too, so the entry is cleared only if it holds this very
    // record. That happens before the memory goes, because the handler finds the record through
    // port_table and merely acknowledges the interrupt when the entry is null.
    if (port->table_index >= 1 && port->table_index <= PORT_TABLE_SIZE && port_table[port->table_index] == port)
        port_table[port->table_index] = nullptr;
    if (port->isr_slot >= 1 && port->isr_slot <= PORT_UART_ENTRIES) slot_used[port->isr_slot] = false;
    free_record(port);
    port = nullptr;
}

// A port being opened: unless the open commits (release), leaving the open
// gives back all it has taken so far, table entry, slot, rings and record.
struct DiscardPort {
    void operator()(PortRecord* port) const { discard_port(port); }
};
using PendingPort = std::unique_ptr<PortRecord, DiscardPort>;

// The close_proc of a UART port.
void close_uart_port(PortRecord*& port) { uart_driver().close_port(port); }

// Mask register and bit of the port's IRQ.
void irq_mask_of(uint8_t irq, uint16_t& mask_port, uint8_t& bit) {
    // IRQ 3 gives bit 0x08 at PIC1_MASK; IRQ 10 gives bit 0x04 at PIC2_MASK, whose inputs count
    // from 8.
    if (irq < 8) {
        mask_port = PIC1_MASK;
        bit = static_cast<uint8_t>(1u << irq);
    } else {
        mask_port = PIC2_MASK;
        bit = static_cast<uint8_t>(1u << ((irq - 8) & 7));
    }
}

}  // namespace

bool uart_slot_in_use(int k) { return k >= 1 && k <= static_cast<int>(PORT_UART_ENTRIES) && slot_used[k]; }

void reset_uart_slots() {
    for (bool& s : slot_used) s = false;
}

void reset_uart_driver_state() {
    reset_uart_driver_tables();
    reset_uart_slots();
}

namespace {
const KitReset uart_driver_reset{reset_uart_driver_state};
}  // namespace

// Builds the record, probes the chip, claims an entry, then adopts the line settings and control
// lines as the chip has them and switches interrupts on. Until the last line the record belongs to
// pending, so an early return undoes the claims and port stays null.
void UartDriver::open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) {
    port_status = PST_OK;
    port = nullptr;
    if (com_index >= COM_PORT_COUNT) {
        report_port_error(nullptr, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    if (!in_range(in_size, 10, 65521) || !in_range(out_size, 10, 65521)) {
        port_status = PST_BAD_BUFFER_SIZE;
        return;
    }
    void* block = nullptr;
    if (!allocate_block(block, sizeof(PortRecord))) {
        port_status = PST_NO_MEMORY;
        return;
    }
    // Constructed inside a block from allocate_block, so free_record must destroy it; delete would
    // not match.
    PendingPort pending(new (block) PortRecord());
    PortRecord* p = pending.get();
    p->in_size = in_size;
    p->out_size = out_size;
    if (!allocate_block(p->in_buffer, in_size) || !allocate_block(p->out_buffer, out_size)) {
        port_status = PST_NO_MEMORY;
        return;
    }

    // May rewrite the tables, so it has to run before base and vector are read from them.
    choose_com34(com_index);
    const uint16_t base = com_base_table[com_index];
    p->base_port = base;
    p->int_vector = com_vector_table[com_index];
    p->com_index = com_index;

    if (!(uart_probe_a(base) && uart_probe_b(base))) {
        port_status = PST_NO_UART;
        return;
    }
    // Taken before the driver installs its own vector and settings; close_port puts back the old
    // vector or the whole state from it.
    save_uart(base, p->saved_uart);

    // Interrupt entry k serves table entry k: the two are taken together.
    uint8_t k = 0;
    for (uint8_t i = 1; i <= PORT_UART_ENTRIES; ++i)
        if (!port_table[i] && !slot_used[i]) {
            k = i;
            break;
        }
    if (k == 0) {
        port_status = PST_NO_FREE_ENTRY;
        return;
    }
    slot_used[k] = true;
    p->table_index = k;
    p->isr_slot = k;
    port_table[k] = p;

    port_record_defaults(p, close_uart_port);
    p->direct_buffers = true;
    p->in_count = 0;
    p->out_count = 0;
    p->in_head = p->in_tail = p->in_buffer;
    // One past the last byte: the handler wraps in_head to the start on reaching it.
    p->in_end = p->in_buffer + in_size;
    p->out_head = p->out_tail = p->out_buffer;
    p->out_end = p->out_buffer + out_size;
    p->in_overflow = 0;
    p->buffered_output = true;
    p->tx_idle = true;
    p->tx_interrupt_on = false;

    // For such a chip the handler skips rewriting the interrupt enable register at its end.
    p->uart_without_scratch = detect_uart_type(base, false) == UART_TYPE_8250B;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    get_line(p, baud, parity, data_bits, stop_bits, true);
    p->line_control = 0;
    bool dtr, rts;
    // Fills modem_control from the chip. disable_port_interrupts writes that copy back without
    // OUT2, so DTR and RTS keep their state through the open.
    get_dtr_rts(p, dtr, rts);
    p->irq = com_irq_table[com_index];
    disable_port_interrupts(p, false);
    enable_port_interrupts(p, true);
    port_status = PST_OK;
    port = pending.release();
}

void UartDriver::close_port(PortRecord*& port) {
    port_status = PST_OK;
    if (!port) return;
    const uint16_t base = port->base_port;
    // Silences the port before vector and record go. Output still in the ring is not sent.
    disable_port_interrupts(port, false);
    if (port->options & OPT_RESTORE_ON_CLOSE) {
        restore_uart(base, port->saved_uart);
    } else {
        set_vector(port->int_vector, port->saved_uart.old_vector);
        port->modem_control &= static_cast<uint8_t>(~MCR_OUT2);
        outb(base + REG_MCR, port->modem_control);
    }
    // Comes after the restore, so it wins over the saved DTR and RTS.
    if (port->options & OPT_DROP_ON_CLOSE) outb(base + REG_MCR, 0);
    uart_clear_pending(base);
    discard_port(port);
    port_status = PST_OK;
}

void UartDriver::enable_port_interrupts(PortRecord* port, bool set_vector_now) {
    const uint16_t base = port->base_port;
    // The order matters: pending causes are cleared, the vector is set if asked for, the
    // controller is unmasked, and OUT2 comes last, so the chip's interrupt gets through only when
    // the rest is ready.
    const uint16_t flags = save_flags_cli();
    port->ier_shadow = IER_IDLE;
    outb(base + REG_IER, 0);
    outb(base + REG_IER, IER_IDLE);
    uart_latch_and_clear(port);
    port->irq = com_irq_table[port->com_index];
    uint16_t mask_port;
    uint8_t bit;
    irq_mask_of(port->irq, mask_port, bit);
    // The handler tests this option to decide whether the second controller needs an
    // end-of-interrupt too.
    if (port->irq < 8)
        port->options &= static_cast<uint16_t>(~OPT_DRIVER_PRIVATE);
    else
        port->options |= OPT_DRIVER_PRIVATE;
    if (set_vector_now) set_vector(port->int_vector, uart_interrupt_entry(port->isr_slot));
    outb(mask_port, static_cast<uint8_t>(inb(mask_port) & ~bit));
    // IRQ 8 to 15 reach the CPU through the first controller's cascade input, which must be open
    // as well.
    if (port->irq >= 8) outb(PIC1_MASK, static_cast<uint8_t>(inb(PIC1_MASK) & ~PIC_CASCADE_BIT));
    const uint8_t mcr = static_cast<uint8_t>(inb(base + REG_MCR) | MCR_OUT2);
    port->modem_control = mcr;
    outb(base + REG_MCR, mcr);
    port->tx_idle = true;
    port->tx_interrupt_on = false;
    restore_flags(flags);
}

void UartDriver::disable_port_interrupts(PortRecord* port, bool restore_vector) {
    const uint16_t base = port->base_port;
    // Shuts off the chip first, then the controller, and changes the vector last, when the line is
    // already masked. The cascade bit is left alone, since other devices on the second controller
    // depend on it.
    const uint16_t flags = save_flags_cli();
    port->modem_control &= static_cast<uint8_t>(~MCR_OUT2);
    outb(base + REG_MCR, port->modem_control);
    outb(base + REG_IER, 0);
    uart_clear_pending(base);
    uint16_t mask_port;
    uint8_t bit;
    irq_mask_of(port->irq, mask_port, bit);
    outb(mask_port, static_cast<uint8_t>(inb(mask_port) | bit));
    if (restore_vector) set_vector(port->int_vector, port->saved_uart.old_vector);
    restore_flags(flags);
}
