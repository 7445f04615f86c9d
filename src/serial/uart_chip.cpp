// The chip: COM tables, type detection, FIFO control, saving and restoring
// the registers, the PS/2 test and the port resource override.
#include <cstring>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "serial/uart_driver.h"
#include "serial/uart_regs.h"

namespace {

// Separate constant copies are needed because set_port_resources overwrites the working tables.
// They must match the initial values of those tables. Each vector is its IRQ plus 8, so IRQ 4 goes
// with 0x0C.
constexpr uint16_t START_BASES[COM_PORT_COUNT] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t START_IRQS[COM_PORT_COUNT] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr uint8_t START_VECTORS[COM_PORT_COUNT] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};

}  // namespace

uint16_t com_base_table[COM_PORT_COUNT] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
uint8_t com_irq_table[COM_PORT_COUNT] = {4, 3, 4, 3, 3, 3, 3, 3};
uint8_t com_vector_table[COM_PORT_COUNT] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
uint8_t com34_mode = COM34_DETECT;

void reset_uart_driver_tables() {
    std::memcpy(com_base_table, START_BASES, sizeof com_base_table);
    std::memcpy(com_irq_table, START_IRQS, sizeof com_irq_table);
    std::memcpy(com_vector_table, START_VECTORS, sizeof com_vector_table);
    com34_mode = COM34_DETECT;
}

// Probe A: bits that read 0 on every chip of the family.
bool uart_probe_a(uint16_t base) {
    // Reads only, so it disturbs no settings. An address that reads 0xFF, as an empty one
    // typically does, fails at the first register.
    return (inb(base + REG_IER) & 0xF0) == 0 && (inb(base + REG_IIR) & 0x30) == 0 &&
           (inb(base + REG_MCR) & 0xE0) == 0;
}

// Probe B: the interrupt-enable register holds a 0.
bool uart_probe_b(uint16_t base) {
    const uint8_t saved = inb(base + REG_IER);
    outb(base + REG_IER, 0);
    const bool ok = inb(base + REG_IER) == 0;
    // The old value goes back whether or not the test passed.
    outb(base + REG_IER, saved);
    return ok;
}

// Narrows the type down step by step: presence if full_probe asks for it, then the scratch
// register, then the FIFO bits. Without full_probe the caller must already know that a chip is
// there.
uint8_t detect_uart_type(uint16_t base, bool full_probe) {
    if (full_probe && !(uart_probe_a(base) && uart_probe_b(base))) return UART_TYPE_NONE;
    const uint8_t scratch = inb(base + REG_SCRATCH);
    outb(base + REG_SCRATCH, SCRATCH_TEST);
    // Nothing needs restoring on this return, as the register did not hold the test value.
    if (inb(base + REG_SCRATCH) != SCRATCH_TEST) return UART_TYPE_8250B;
    outb(base + REG_SCRATCH, scratch);
    const uint8_t old = inb(base + REG_IIR);
    // Writing at this offset reaches the FIFO control register, while reading gives the interrupt
    // identification. The chip shows in now which FIFOs it could switch on.
    outb(base + REG_IIR, FCR_ENABLE_14);
    const uint8_t now = inb(base + REG_IIR);
    // FIFOs that were off before the probe are switched off again.
    if ((old & IIR_FIFO_BITS) != IIR_FIFOS_16550A) {
        outb(base + REG_IIR, FCR_ENABLE);
        outb(base + REG_IIR, 0x00);
    }
    switch (now & IIR_FIFO_BITS) {
        case IIR_FIFOS_16550A: return UART_TYPE_16550A;
        case IIR_FIFOS_16550: return UART_TYPE_16550;
        default: return UART_TYPE_16450;   // 00, and 01 which no chip of the family gives
    }
}

bool uart_fifo_enabled(uint16_t base) { return (inb(base + REG_IIR) & IIR_FIFO_BITS) == IIR_FIFOS_16550A; }

void set_uart_fifo(uint16_t base, bool enable, uint8_t trigger) {
    outb(base + REG_IIR, FCR_ENABLE);
    if (!enable) {
        outb(base + REG_IIR, 0x00);
        return;
    }
    // Rounds down to a level the chip offers: 10 gives 8, 20 gives 14, and anything below 4 gives
    // the lowest level.
    const uint8_t level = trigger < 4 ? 0 : trigger < 8 ? FCR_TRIGGER_4 : trigger < 14 ? FCR_TRIGGER_8 : FCR_TRIGGER_14;
    outb(base + REG_IIR, FCR_ENABLE | level);
}

void save_uart(uint16_t base, SavedUartState& saved) {
    saved.ier = inb(base + REG_IER);
    saved.mcr = inb(base + REG_MCR);
    saved.lcr = inb(base + REG_LCR);
    // With LCR_DLAB set, the data and interrupt-enable offsets address the baud divisor.
    // Interrupts stay off so that no handler takes a divisor byte for received data.
    const uint16_t flags = save_flags_cli();
    outb(base + REG_LCR, saved.lcr | LCR_DLAB);
    saved.divisor_low = inb(base + REG_DATA);
    saved.divisor_high = inb(base + REG_IER);
    outb(base + REG_LCR, saved.lcr);
    restore_flags(flags);
    // Only a 16550A fills fifo_state; for other types the field keeps what the caller had in it.
    if (detect_uart_type(base, false) == UART_TYPE_16550A) saved.fifo_state = inb(base + REG_IIR);
    // The vector is found through the COM table, so a base that is not listed leaves old_vector
    // unchanged.
    for (int i = 0; i < COM_PORT_COUNT; ++i)
        if (com_base_table[i] == base) {
            saved.old_vector = get_vector(com_vector_table[i]);
            break;
        }
}

void restore_uart(uint16_t base, const SavedUartState& saved) {
    outb(base + REG_IER, saved.ier);
    outb(base + REG_MCR, saved.mcr);
    // The same divisor window as in save_uart; the last write closes it by putting the saved line
    // settings back.
    const uint16_t flags = save_flags_cli();
    outb(base + REG_LCR, saved.lcr | LCR_DLAB);
    outb(base + REG_DATA, saved.divisor_low);
    outb(base + REG_IER, saved.divisor_high);
    outb(base + REG_LCR, saved.lcr);
    restore_flags(flags);
    if (detect_uart_type(base, false) == UART_TYPE_16550A) {
        // The identification register tells that the FIFO was on but not its trigger level, so it
        // comes back with level 8.
        if ((saved.fifo_state & IIR_FIFO_BITS) == IIR_FIFOS_16550A)
            set_uart_fifo(base, true, 8);
        else
            set_uart_fifo(base, false, 0);
    }
    for (int i = 0; i < COM_PORT_COUNT; ++i)
        if (com_base_table[i] == base) set_vector(com_vector_table[i], saved.old_vector);
}

bool is_ps2_machine() {
    // The BIOS model byte: values above 0xFC belong to the earlier PC and XT class, so the BIOS
    // call is skipped.
    if (peek(0xF000, 0xFFFE) > 0xFC) return false;
    Regs r;
    r.ax = 0xC000;
    r.bx = 0;
    // ES:BX is zeroed first, so a BIOS that returns no configuration table is noticed even without
    // carry.
    r.es = 0;
    intr(0x15, r);
    if ((r.es == 0 && r.bx == 0) || r.carry()) return false;
    const uint8_t model = peek(r.es, static_cast<uint16_t>(r.bx + 2));
    const uint8_t submodel = peek(r.es, static_cast<uint16_t>(r.bx + 3));
    if (submodel & 0x80) return false;
    if (model < 0xFC) return true;
    // Model 0xFC covers both AT and PS/2 machines, so the submodel decides: 4 passes, 1 does not.
    return model == 0xFC && submodel > 3;
}

// A 0 for base, irq or vector means not given. If only one of irq and vector is given, the other
// is derived from it.
void UartDriver::set_port_resources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
    port_status = PST_OK;
    if (com_index >= COM_PORT_COUNT) {
        report_port_error(nullptr, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    if (base != 0) com_base_table[com_index] = base;
    if (irq != 0) {
        com_irq_table[com_index] = irq;
        // Standard PC mapping: IRQ 4 gives 0x0C, and IRQ 10 on the second controller gives 0x72.
        if (vector == 0) com_vector_table[com_index] = static_cast<uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
    }
    if (vector != 0) {
        com_vector_table[com_index] = vector;
        // The inverse mapping: vector 0x0B gives IRQ 3 and 0x72 gives IRQ 10.
        if (irq == 0) com_irq_table[com_index] = static_cast<uint8_t>(vector <= 15 ? vector - 8 : vector - 0x68);
    }
    // An explicit setting for COM3 or COM4 must not be replaced later by the automatic choice of
    // their addresses.
    if (com_index == 2 || com_index == 3) com34_mode = COM34_KEEP;
}
