/*
 * Tests opening, configuring and closing a port against the emulated UART and interrupt
 * controller. Most tests open COM1 through the driver, then read the chip's registers, the vector
 * table and the controller masks directly to compare them with the port record. An open takes a
 * table entry, an interrupt slot and a vector, and a close or failed open must give them all back.
 * Table index and slot count from 1, while the COM index counts from 0, so COM1 is index 0 at base
 * 0x3F8.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "machine/com/pic.h"
#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "serial/fossil_driver.h"
#include "serial/uart_isr.h"
#include "uart_fixture.h"

namespace {

using UartOpenTest = UartDriverTest;

bool port_table_empty() {
    for (PortRecord* p : port_table)
        if (p) return false;
    return true;
}

TEST_F(UartOpenTest, OpenFillsTheRecordTableEntryAndInterruptSlot) {
    // Read before the open, which replaces this vector and must keep the old one in the record.
    const FarPtr before = get_vector(0x0C);
    port = open();
    EXPECT_EQ(port->base_port, 0x3F8);
    EXPECT_EQ(port->int_vector, 0x0C);
    EXPECT_EQ(port->irq, 4);
    EXPECT_EQ(port->com_index, 0);
    EXPECT_EQ(port->table_index, 1);
    EXPECT_EQ(port->isr_slot, 1);
    EXPECT_EQ(port_table[1], port);
    EXPECT_TRUE(uart_slot_in_use(1));
    EXPECT_EQ(port->options, 0x0077);
    EXPECT_TRUE(port->direct_buffers);
    EXPECT_TRUE(port->buffered_output);
    EXPECT_TRUE(port->tx_idle);
    EXPECT_FALSE(port->uart_without_scratch);
    EXPECT_EQ(port->in_size, 512);
    EXPECT_EQ(port->in_end - port->in_buffer, 512);
    EXPECT_EQ(port->out_end - port->out_buffer, 512);
    EXPECT_EQ(port->baud, 115200);   // as the chip was left
    EXPECT_EQ(port->data_bits, 8);
    EXPECT_EQ(port->parity, 0);
    EXPECT_EQ(port->stop_bits, 1);
    EXPECT_EQ(port->line_control, 0);
    EXPECT_EQ(port->modem_control, 0x0B);   // DTR and RTS as they were, OUT2 added
    // 0x0D enables the receive, line status and modem status interrupts; the transmit bit 0x02
    // stays off while there is nothing to send.
    EXPECT_EQ(port->ier_shadow, 0x0D);
    EXPECT_EQ(inb(0x3F8 + 1), 0x0D);
    EXPECT_EQ(port->saved_uart.old_vector, before);
    EXPECT_EQ(get_vector(0x0C), uart_interrupt_entry(1));
    // A clear bit in the controller's mask lets IRQ 4 through.
    EXPECT_EQ(inb(0x21) & 0x10, 0);
    EXPECT_EQ(port->options & OPT_DRIVER_PRIVATE, 0);
    // The peer's DTR shows up as DCD (0x80) and DSR (0x20), its RTS as CTS (0x10).
    EXPECT_EQ(port->modem_status & 0xB0, 0xB0);   // the peer's DTR and RTS
    EXPECT_TRUE(wire->loopback()->dtr());
}

TEST_F(UartOpenTest, CallerTypingReachesTheInputRing) {
    port = open();
    peer_sends("hello, door");
    EXPECT_EQ(port->in_count, 11);
    EXPECT_EQ(take_input(port), "hello, door");
}

// Either buffer may hold 10 to 65521 bytes. The cases sit just outside both ends, and the open at
// the end uses both limits at once.
TEST_F(UartOpenTest, BadBufferSizesOpenNothing) {
    const struct {
        uint16_t in, out;
    } cases[] = {{9, 512}, {65522, 512}, {512, 9}, {512, 65522}};
    for (auto& c : cases) {
        // A pointer that is not null, so the check proves that a failed open clears it.
        PortRecord* p = reinterpret_cast<PortRecord*>(1);
        uart_driver().open_port(p, 0, c.in, c.out);
        EXPECT_EQ(port_status, 8901);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_TRUE(port_table_empty());
    PortRecord* p = nullptr;
    uart_driver().open_port(p, 0, 10, 65521);
    EXPECT_EQ(port_status, 0);
    uart_driver().close_port(p);
}

TEST_F(UartOpenTest, NoChipAtTheAddressKeepsNothing) {
    PortRecord* p = nullptr;
    uart_driver().open_port(p, 1, 512, 512);   // COM2 has no line
    EXPECT_EQ(port_status, 8906);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(port_table_empty());
    EXPECT_FALSE(uart_slot_in_use(1));
    // The index counts from 0, so 8 would be COM9. It is refused with 18904 as an unknown port,
    // where 8906 means a known address at which no chip answers.
    uart_driver().open_port(p, 8, 512, 512);   // there is no COM9
    EXPECT_EQ(port_status, 18904);
    EXPECT_EQ(p, nullptr);
}

TEST_F(UartOpenTest, NinthOpenFindsNoInterruptSlot) {
    PortRecord* p[9] = {};
    for (int i = 0; i < 8; ++i) {
        // All eight opens name COM1: the limit is on interrupt slots, not on chips, and one chip
        // may be opened more than once.
        uart_driver().open_port(p[i], 0, 64, 64);
        ASSERT_EQ(port_status, 0);
        EXPECT_EQ(p[i]->isr_slot, i + 1);
        EXPECT_EQ(p[i]->table_index, i + 1);
    }
    uart_driver().open_port(p[8], 0, 64, 64);
    EXPECT_EQ(port_status, 2900);
    EXPECT_EQ(p[8], nullptr);
    // Closing one frees its entry and slot for the next open.
    uart_driver().close_port(p[3]);
    EXPECT_EQ(p[3], nullptr);
    EXPECT_FALSE(uart_slot_in_use(4));
    uart_driver().open_port(p[8], 0, 64, 64);
    EXPECT_EQ(port_status, 0);
    // p[3] held slot 4, and the new open takes that freed slot.
    EXPECT_EQ(p[8]->isr_slot, 4);
}

// On this machine without the PS/2 set, detection falls back to the standard addresses and a
// forced PS/2 mode finds no chip. The three tables are filled in even when the open then fails, so
// they are checked in every case.
TEST_F(UartOpenTest, Com3AndCom4FollowCom34Mode) {
    connect(3);
    connect(4);
    const struct {
        uint8_t mode;
        uint8_t com_index;
        uint16_t status;
        uint16_t base;
        uint8_t irq, vector;
    } cases[] = {
        {COM34_PS2, 2, 8906, 0x3220, 3, 0x0B},      {COM34_PS2, 3, 8906, 0x3228, 3, 0x0B},
        {COM34_STANDARD, 2, 0, 0x3E8, 4, 0x0C},     {COM34_STANDARD, 3, 0, 0x2E8, 3, 0x0B},
        {COM34_DETECT, 2, 0, 0x3E8, 4, 0x0C},       {COM34_DETECT, 3, 0, 0x2E8, 3, 0x0B},
    };
    for (auto& c : cases) {
        // The reset comes first so that each case starts from fresh tables with its own mode set
        // last.
        reset_uart_driver_state();
        com34_mode = c.mode;
        PortRecord* p = nullptr;
        uart_driver().open_port(p, c.com_index, 64, 64);
        EXPECT_EQ(port_status, c.status) << int(c.mode) << " COM" << c.com_index + 1;
        EXPECT_EQ(com_base_table[c.com_index], c.base);
        EXPECT_EQ(com_irq_table[c.com_index], c.irq);
        EXPECT_EQ(com_vector_table[c.com_index], c.vector);
        if (p) {
            EXPECT_EQ(p->base_port, c.base);
            EXPECT_EQ(p->irq, c.irq);
            EXPECT_EQ(p->int_vector, c.vector);
            uart_driver().close_port(p);
        }
    }
    // Mode 3 keeps what set_port_resources put in the table.
    reset_uart_driver_state();
    uart_driver().set_port_resources(3, 0x2E8, 3, 0);
    // A marker in COM3's entry, which would be lost if opening COM4 filled the tables again.
    com_base_table[2] = 0x1234;
    PortRecord* p = nullptr;
    uart_driver().open_port(p, 3, 64, 64);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(com_base_table[2], 0x1234);
    uart_driver().close_port(p);
}

TEST_F(UartOpenTest, Com3OnAPs2MachineUsesThePs2Set) {
    // Set before the second machine is built and COM3 connected; TearDown unsets it for later
    // tests.
    setenv("VEXLOR_PS2", "1", 1);
    Machine m;
    connect(3);
    for (uint8_t mode : {COM34_DETECT, COM34_PS2}) {
        reset_uart_driver_state();
        com34_mode = mode;
        PortRecord* p = nullptr;
        uart_driver().open_port(p, 2, 64, 64);
        EXPECT_EQ(port_status, 0) << int(mode);
        // EXPECT does not stop the test, so a failed open must not reach the record checks.
        if (!p) continue;
        EXPECT_EQ(p->base_port, 0x3220);
        EXPECT_EQ(p->int_vector, 0x0B);
        uart_driver().close_port(p);
    }
    reset_uart_driver_state();
    com34_mode = COM34_STANDARD;
    PortRecord* p = nullptr;
    uart_driver().open_port(p, 2, 64, 64);
    // The standard address 0x3E8 is empty on a PS/2 machine.
    EXPECT_EQ(port_status, 8906);
}

TEST_F(UartOpenTest, Irq10OnTheSecondControllerWithTheCascadeOpened) {
    LoopbackLine* far = connect(2);
    // The chip is moved on the machine here, and the driver is told of it separately below; the
    // open needs both to agree.
    place_com_port(2, 0x2E8, 10);
    // Every IRQ is masked first, so the bits found clear later were cleared by the open.
    outb(0x21, 0xFF);
    outb(0xA1, 0xFF);
    uart_driver().set_port_resources(1, 0x2E8, 10, 0);
    PortRecord* p = open(1);
    EXPECT_EQ(p->base_port, 0x2E8);
    // IRQs 8 to 15 start at vector 0x70, so IRQ 10 gets 0x72.
    EXPECT_EQ(p->int_vector, 0x72);
    EXPECT_EQ(p->irq, 10);
    EXPECT_NE(p->options & OPT_DRIVER_PRIVATE, 0);
    // IRQ 10 is bit 2 of the second controller, and the cascade is IRQ 2, bit 2 of the first, so
    // both masks go from 0xFF to 0xFB.
    EXPECT_EQ(inb(0xA1), 0xFB);   // IRQ 10 opened on the slave
    EXPECT_EQ(inb(0x21), 0xFB);   // and the cascade on the master
    EXPECT_EQ(get_vector(0x72), uart_interrupt_entry(p->isr_slot));
    // Bytes come in through IRQ 10, and both controllers get their EOI.
    far->write(reinterpret_cast<const uint8_t*>("ten"), 3);
    settle_input();
    EXPECT_EQ(take_input(p), "ten");
    Pic& pic = machine_part<Pic>();
    // An in-service bit left set would block later interrupts of the same or lower priority.
    EXPECT_EQ(pic.isr(0), 0);
    EXPECT_EQ(pic.isr(1), 0);
    uart_driver().disable_port_interrupts(p, true);
    EXPECT_EQ(inb(0xA1), 0xFF);
    uart_driver().close_port(p);
}

TEST_F(UartOpenTest, OpenWithLine2400E71ProgramsDivisorAndLineControl) {
    uart_driver().open_port_with_line(port, 0, 2400, 2, 7, 1, 512, 512, 0x0077);
    ASSERT_EQ(port_status, 0);
    // 0x1A is 7 data bits (0x02), parity on (0x08) and even (0x10), with one stop bit.
    EXPECT_EQ(inb(0x3F8 + 3), 0x1A);
    // Bit 0x80 of the line control register puts the divisor at offsets 0 and 1, here 115200 /
    // 2400 = 48. It must be cleared again, or those offsets would not reach the data and interrupt
    // enable registers.
    outb(0x3F8 + 3, 0x9A);
    EXPECT_EQ(inb(0x3F8 + 0), 48);
    EXPECT_EQ(inb(0x3F8 + 1), 0);
    outb(0x3F8 + 3, 0x1A);
    EXPECT_EQ(port->baud, 2400);
    EXPECT_EQ(port->line_control, 0x1A);
    EXPECT_EQ(wire->loopback()->settings().bps, 2400u);
    EXPECT_EQ(wire->loopback()->settings().parity, 'E');
    EXPECT_EQ(wire->loopback()->settings().data_bits, 7);
    EXPECT_EQ(port->modem_control & 0x0B, 0x0B);
    int32_t baud;
    uint8_t parity, data, stop;
    uart_driver().get_line(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 2400);
    EXPECT_EQ(parity, 2);
    EXPECT_EQ(data, 7);
    EXPECT_EQ(stop, 1);
}

TEST_F(UartOpenTest, OpenWithLineWithoutRaiseLowersDtrAndRts) {
    // 0x1037 lacks the bit 0x0040 that 0x0077 has, so both lines go low and OUT2 (0x08) is left
    // alone in the modem control register.
    uart_driver().open_port_with_line(port, 0, 9600, 0, 8, 1, 512, 512, 0x1037);
    ASSERT_EQ(port_status, 0);
    EXPECT_EQ(port->options, 0x0037);   // 0x1000 is the driver's own
    EXPECT_EQ(port->modem_control, 0x08);
    EXPECT_FALSE(wire->loopback()->dtr());
    EXPECT_FALSE(peer->dcd());
}

TEST_F(UartOpenTest, OpenWithABadRateUndoesTheOpen) {
    const FarPtr before = get_vector(0x0C);
    // Both lines are raised beforehand, so the final check can tell whether the undo disturbed
    // them.
    outb(0x3F8 + 4, MCR_DTR | MCR_RTS);
    // A rate of 9 is under the minimum of 10. It is refused with 18903, and the record, slot,
    // vector and IRQ mask must all go back.
    uart_driver().open_port_with_line(port, 0, 9, 0, 8, 1, 512, 512, 0x0077);
    EXPECT_EQ(port_status, 18903);
    EXPECT_EQ(port, nullptr);
    EXPECT_TRUE(port_table_empty());
    EXPECT_FALSE(uart_slot_in_use(1));
    EXPECT_EQ(get_vector(0x0C), before);
    EXPECT_NE(inb(0x21) & 0x10, 0);
    EXPECT_EQ(inb(0x3F8 + 4), MCR_DTR | MCR_RTS) << "the undo leaves DTR and RTS as they were";
    EXPECT_TRUE(wire->loopback()->dtr());
}

// Rates run from 10 to 115200, and the divisor is 115200 / rate: 300 gives 384. The cases run in
// order on one port, so after 10 set 11520, the refused 9 and 115201 and the accepted 0 must all
// leave it there.
TEST_F(UartOpenTest, SetLineRangesAndDivisors) {
    port = open();
    const struct {
        int32_t baud;
        uint16_t status;
        uint16_t divisor;
    } cases[] = {{2400, 0, 48}, {115200, 0, 1}, {10, 0, 11520}, {9, 18903, 11520}, {115201, 18903, 11520},
                 {0, 0, 11520}, {300, 0, 384}};
    for (auto& c : cases) {
        uart_driver().set_line(port, c.baud, 0, 8, 1);
        EXPECT_EQ(port_status, c.status) << c.baud;
        outb(0x3F8 + 3, 0x83);
        EXPECT_EQ(inb(0x3F8) | (inb(0x3F8 + 1) << 8), c.divisor) << c.baud;
        outb(0x3F8 + 3, 0x03);
    }
}

TEST_F(UartOpenTest, GetLineReadsTheChip) {
    port = open();
    outb(0x3F8 + 3, 0x80);
    outb(0x3F8, 0);
    outb(0x3F8 + 1, 0);
    // 0x1B also clears bit 0x80, which ends access to the divisor, and selects 8 data bits with
    // even parity.
    outb(0x3F8 + 3, 0x1B);
    int32_t baud;
    uint8_t parity, data, stop;
    uart_driver().get_line(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 115200);   // a divisor of 0
    EXPECT_EQ(data, 8);
    EXPECT_EQ(stop, 1);
    EXPECT_EQ(parity, 2);
    // The low two bits give data bits less 5, 0x04 gives two stop bits and 0x38 the parity. So
    // 0x2F is 8 bits, two stops and mark (3), and 0x3C is 5 bits with space (4). In 0x21 the
    // parity enable bit 0x08 is clear, so the 0x20 counts for nothing and parity is 0.
    const struct {
        uint8_t lcr;
        uint8_t parity, data, stop;
    } cases[] = {{0x0A, 1, 7, 1}, {0x2F, 3, 8, 2}, {0x3C, 4, 5, 2}, {0x21, 0, 6, 1}};
    for (auto& c : cases) {
        outb(0x3F8 + 3, c.lcr);
        uart_driver().get_line(port, baud, parity, data, stop, true);
        EXPECT_EQ(parity, c.parity) << int(c.lcr);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(port->parity, c.parity);
    }
    // Without from_device the record answers.
    outb(0x3F8 + 3, 0x03);
    // The chip now says 8 data bits, but the record still holds the 6 read from 0x21 in the last
    // case.
    uart_driver().get_line(port, baud, parity, data, stop, false);
    EXPECT_EQ(data, 6);
}

// Gives the chip a state unlike the one the open will program: divisor 12 (9600), 8 data bits,
// OUT2 off and the FIFO on. After the close each of these must be back.
TEST_F(UartOpenTest, CloseWithRestorePutsBackRegistersFifoAndVector) {
    const FarPtr old_handler{0x0100, 0x2000};
    set_vector(0x0C, old_handler);
    outb(0x3F8 + 3, 0x80);
    outb(0x3F8, 12);
    outb(0x3F8 + 3, 0x03);
    outb(0x3F8 + 4, 0x03);
    set_uart_fifo(0x3F8, true, 8);
    uart_driver().open_port_with_line(port, 0, 2400, 2, 7, 1, 512, 512, 0x0057 | OPT_RESTORE_ON_CLOSE);
    ASSERT_EQ(port_status, 0);
    uart_driver().set_hw_flow(port, true, 400, 100, 0x0A);
    // Switched off while the port is open, so that finding it on afterwards shows the close
    // restored it.
    set_uart_fifo(0x3F8, false, 0);
    uart_driver().close_port(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(get_vector(0x0C), old_handler);
    EXPECT_EQ(inb(0x3F8 + 1), 0x00);
    EXPECT_EQ(inb(0x3F8 + 4), 0x03);
    EXPECT_EQ(inb(0x3F8 + 3), 0x03);
    outb(0x3F8 + 3, 0x83);
    EXPECT_EQ(inb(0x3F8), 12);
    outb(0x3F8 + 3, 0x03);
    EXPECT_TRUE(uart_fifo_enabled(0x3F8));
    EXPECT_TRUE(wire->loopback()->dtr());
    EXPECT_EQ(wire->loopback()->settings().bps, 9600u);
    EXPECT_NE(inb(0x21) & 0x10, 0);   // the IRQ masked again
    EXPECT_TRUE(port_table_empty());
    EXPECT_FALSE(uart_slot_in_use(1));
}

TEST_F(UartOpenTest, CloseWithDropLowersDtrAndRts) {
    const FarPtr old_handler{0x0200, 0x3000};
    set_vector(0x0C, old_handler);
    port = open();
    // Replaces the options after the open, so the close must act on what the record holds at that
    // moment.
    port->options = OPT_DROP_ON_CLOSE;
    uart_driver().close_port(port);
    EXPECT_EQ(inb(0x3F8 + 4), 0x00);
    EXPECT_FALSE(wire->loopback()->dtr());
    EXPECT_FALSE(wire->loopback()->rts());
    EXPECT_FALSE(peer->dcd());
    EXPECT_EQ(get_vector(0x0C), old_handler);
}

TEST_F(UartOpenTest, CloseWithNeitherKeepsTheLinesAndClearsOut2) {
    port = open();
    uart_driver().set_line(port, 19200, 0, 8, 1);
    port->options = 0;
    uart_driver().close_port(port);
    // Of the 0x0B held while open, OUT2 (0x08) goes and DTR and RTS stay, so the remote sees no
    // hang-up.
    EXPECT_EQ(inb(0x3F8 + 4), 0x03);
    EXPECT_TRUE(peer->dcd());
    outb(0x3F8 + 3, 0x83);
    EXPECT_EQ(inb(0x3F8), 6);   // the line settings stay
    outb(0x3F8 + 3, 0x03);
}

TEST_F(UartOpenTest, CloseOfANullPortDoesNothing) {
    // A leftover status, so the check shows that the close sets it to 0 even with no port.
    port_status = 1234;
    PortRecord* p = nullptr;
    uart_driver().close_port(p);
    EXPECT_EQ(port_status, 0);
}

// The order is save, disable, run the child, restore, enable. Passing true also swaps the vector,
// so the child sees the old handler and afterwards the driver has its own again.
TEST_F(UartOpenTest, ChildProgramBracketRestoresVectorAndInterrupts) {
    const FarPtr old_handler{0x0300, 0x4000};
    set_vector(0x0C, old_handler);
    port = open();
    SavedUartState saved;
    uart_driver().save_port_state(port, saved);
    uart_driver().disable_port_interrupts(port, true);
    EXPECT_EQ(get_vector(0x0C), old_handler);
    EXPECT_EQ(inb(0x3F8 + 1), 0);
    EXPECT_EQ(inb(0x3F8 + 4) & 0x08, 0);
    peer_sends("while away");
    // The bytes wait outside the ring, and interrupts pick them up after the enable.
    EXPECT_EQ(port->in_count, 0);   // nothing is taken while the child runs
    uart_driver().restore_port_state(port, saved);
    uart_driver().enable_port_interrupts(port, true);
    EXPECT_EQ(get_vector(0x0C), uart_interrupt_entry(1));
    settle_input();
    EXPECT_EQ(take_input(port), "while away");
}

TEST_F(UartOpenTest, DriverTableHoldsTheUartOperations) {
    const FarPtr old_handler = get_vector(0x0C);
    // The calls below go through the installed driver table, not straight to the UART driver.
    install_default_driver();
    install_uart_driver();
    port_driver().open_port(port, 0, 128, 128);
    ASSERT_EQ(port_status, 0);
    port_driver().transmit_byte(port, 'A');
    EXPECT_EQ(peer_got(), "A");
    peer_sends("B");
    EXPECT_TRUE(port_driver().input_ready(port));
    uint8_t b = 0;
    port_driver().receive_byte(port, b);
    EXPECT_EQ(b, 'B');
    // The port's own close, the UART's, runs though another driver stands now.
    install_fossil_driver();
    // Uses the close kept in each record. The table now belongs to the FOSSIL driver, which did
    // not open this port.
    close_all_ports();
    EXPECT_EQ(port_table[1], nullptr);
    EXPECT_FALSE(uart_slot_in_use(1));
    EXPECT_EQ(get_vector(0x0C), old_handler);
    // The record is closed, but this pointer was not passed to the close and still holds its
    // address.
    port = nullptr;
}

}  // namespace
