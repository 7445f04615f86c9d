/*
 * Checks the driver's handling of the UART chip itself: telling chip types apart, switching the
 * FIFO, saving and restoring registers, recognising a PS/2 machine, and the address, IRQ and
 * vector tables. Some tests talk to the machine's own UART at 3F8h; others map a RecordingChip at
 * 300h to fix what is read or see the exact writes. Tests that choose a chip or machine type
 * through an environment variable set it before they build their own Machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "serial/uart_driver.h"
#include "uart_fixture.h"

namespace {

// Remembers what is written to it; reads answer from a table (FFh when unset).
class RecordingChip : public PortDevice {
public:
    // Kept in the order written, with the full port number, so a test can check sequence as well
    // as values.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    uint8_t regs[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The low three bits pick the register, so 300h to 307h map to 0 to 7. Writes do not change
    // the table, which lets a test play a register that ignores what is written to it.
    uint8_t port_in(uint16_t port) override { return regs[port & 7]; }
    void port_out(uint16_t port, uint8_t value) override { writes.emplace_back(port, value); }
};

using UartChipTest = UartDriverTest;

TEST_F(UartChipTest, DetectsEachChipTypeAndAnEmptyAddress) {
    const struct {
        const char* setting;
        uint8_t type;
    } cases[] = {{"8250", UART_TYPE_8250B}, {"16450", UART_TYPE_16450}, {"16550", UART_TYPE_16550},
                 {"16550a", UART_TYPE_16550A}};
    for (auto& c : cases) {
        setenv("VEXLOR_UART", c.setting, 1);
        Machine m;
        connect(1);
        EXPECT_EQ(detect_uart_type(0x3F8, true), c.type) << c.setting;
        EXPECT_EQ(detect_uart_type(0x3F8, false), c.type) << c.setting;
        // Detection leaves the FIFO as it found it.
        EXPECT_FALSE(uart_fifo_enabled(0x3F8));
        // The top two bits of the interrupt identification register are set while a 16550A's FIFO
        // is on, so 0 means it was left off.
        EXPECT_EQ(inb(0x3F8 + 2) & 0xC0, 0x00) << c.setting;
    }
    unsetenv("VEXLOR_UART");
    EXPECT_EQ(detect_uart_type(0x2F8, true), UART_TYPE_NONE);   // nothing on COM2
}

TEST_F(UartChipTest, DetectionKeepsTheScratchRegisterAndAnEnabledFifo) {
    // Offset 7 is the scratch register, which a probe may write to tell an 8250 from later chips;
    // the value must be back afterwards.
    outb(0x3F8 + 7, 0x42);
    set_uart_fifo(0x3F8, true, 8);
    EXPECT_EQ(detect_uart_type(0x3F8, true), UART_TYPE_16550A);
    EXPECT_EQ(inb(0x3F8 + 7), 0x42);
    EXPECT_TRUE(uart_fifo_enabled(0x3F8));
}

TEST_F(UartChipTest, ProbesRejectWhatIsNotAUart) {
    RecordingChip chip;
    map_ports(0x300, 8, &chip);
    // Registers 1 and 2 read like those of an idle UART, so the MCR bit below is what turns the
    // chip down.
    chip.regs[1] = 0x00;
    chip.regs[2] = 0x01;
    chip.regs[4] = 0x20;   // MCR bit 5 set: no chip of the family
    EXPECT_EQ(detect_uart_type(0x300, true), UART_TYPE_NONE);
    chip.regs[4] = 0x00;
    chip.regs[1] = 0x01;   // IER that does not take the 0 written to it
    EXPECT_EQ(detect_uart_type(0x300, true), UART_TYPE_NONE);
    // The chip is a local object, so its ports are unmapped before it goes out of scope.
    unmap_ports(&chip);
}

TEST_F(UartChipTest, FifoControlValuesByTriggerLevel) {
    RecordingChip chip;
    map_ports(0x300, 8, &chip);
    const struct {
        bool enable;
        uint8_t trigger;
        uint8_t second;
    } cases[] = {{true, 0, 0x01}, {true, 3, 0x01}, {true, 4, 0x41}, {true, 7, 0x41}, {true, 8, 0x81},
                 {true, 13, 0x81}, {true, 14, 0xC1}, {true, 255, 0xC1}, {false, 14, 0x00}};
    // Each call writes 01h first, even to switch the FIFO off, and then the final value. The
    // trigger is rounded down to a level the chip has: 4 to 7 give 41h, 8 to 13 give 81h, and 14
    // upward gives C1h.
    for (auto& c : cases) {
        chip.writes.clear();
        set_uart_fifo(0x300, c.enable, c.trigger);
        ASSERT_EQ(chip.writes.size(), 2u);
        EXPECT_EQ(chip.writes[0], std::make_pair(uint16_t{0x302}, uint8_t{0x01}));
        EXPECT_EQ(chip.writes[1].second, c.second) << int(c.trigger);
    }
    chip.regs[2] = 0xC1;
    EXPECT_TRUE(uart_fifo_enabled(0x300));
    // One of the two top bits is not enough to count as an enabled FIFO.
    chip.regs[2] = 0x81;
    EXPECT_FALSE(uart_fifo_enabled(0x300));
    unmap_ports(&chip);
}

TEST_F(UartChipTest, SaveAndRestoreRoundTripTheRegistersFifoAndVector) {
    const FarPtr old_handler{0x1234, 0x5678};
    // COM1 uses IRQ 4, whose vector is 08h + 4 = 0Ch.
    set_vector(0x0C, old_handler);
    // LCR bit 7 turns offsets 0 and 1 into the divisor latch. It must be clear again before offset
    // 1 is written as IER, or that write would change the divisor.
    outb(0x3F8 + 3, 0x80);
    outb(0x3F8 + 0, 12);
    outb(0x3F8 + 1, 0);
    outb(0x3F8 + 3, 0x1B);
    outb(0x3F8 + 1, 0x05);
    outb(0x3F8 + 4, 0x03);
    set_uart_fifo(0x3F8, true, 14);
    SavedUartState saved;
    save_uart(0x3F8, saved);
    EXPECT_EQ(saved.ier, 0x05);
    EXPECT_EQ(saved.mcr, 0x03);
    EXPECT_EQ(saved.lcr, 0x1B);
    EXPECT_EQ(saved.divisor_low, 12);
    EXPECT_EQ(saved.divisor_high, 0);
    EXPECT_EQ(saved.fifo_state & 0xC0, 0xC0);
    EXPECT_EQ(saved.old_vector, old_handler);

    // The line, modem, interrupt, FIFO and vector settings and the low divisor byte all change
    // here, so the checks below cannot pass on leftovers.
    outb(0x3F8 + 3, 0x80);
    outb(0x3F8 + 0, 1);
    outb(0x3F8 + 3, 0x03);
    outb(0x3F8 + 1, 0x00);
    outb(0x3F8 + 4, 0x0B);
    set_uart_fifo(0x3F8, false, 0);
    set_vector(0x0C, FarPtr{1, 2});

    restore_uart(0x3F8, saved);
    EXPECT_EQ(inb(0x3F8 + 1), 0x05);
    EXPECT_EQ(inb(0x3F8 + 4), 0x03);
    EXPECT_EQ(inb(0x3F8 + 3), 0x1B);
    // 9Bh is the restored 1Bh with bit 7 set, which brings the divisor back into view.
    outb(0x3F8 + 3, 0x9B);
    EXPECT_EQ(inb(0x3F8 + 0), 12);
    EXPECT_EQ(inb(0x3F8 + 1), 0);
    outb(0x3F8 + 3, 0x1B);
    EXPECT_TRUE(uart_fifo_enabled(0x3F8));
    EXPECT_EQ(get_vector(0x0C), old_handler);
}

TEST_F(UartChipTest, FifoStateIsKeptOnlyForA16550A) {
    setenv("VEXLOR_UART", "16550", 1);
    Machine m;
    connect(1);
    outb(0x3F8 + 2, 0x01);
    SavedUartState saved;
    // A marker value: a plain 16550 must leave the field untouched, though its FIFO was just
    // enabled.
    saved.fifo_state = 0x5A;
    save_uart(0x3F8, saved);
    EXPECT_EQ(saved.fifo_state, 0x5A);
}

TEST_F(UartChipTest, Ps2MachineAnswer) {
    EXPECT_FALSE(is_ps2_machine());   // the machine is an AT unless set
    {
        setenv("VEXLOR_PS2", "1", 1);
        Machine m;
        EXPECT_TRUE(is_ps2_machine());
        unsetenv("VEXLOR_PS2");
    }
    // The BIOS table decides: model, submodel and its bit 7; and how the call answers.
    const struct {
        uint8_t model_byte;
        bool answers;
        bool carry;
        uint8_t model, submodel;
        bool ps2;
    } cases[] = {
        {0xFC, true, false, 0xFC, 0x04, true},   {0xFC, true, false, 0xFC, 0x03, false},
        {0xFC, true, false, 0xFA, 0x00, true},   {0xFC, true, false, 0xF8, 0x80, false},
        {0xFC, true, true, 0xF8, 0x00, false},   {0xFC, false, false, 0xF8, 0x00, false},
        {0xFE, true, false, 0xF8, 0x00, false},  {0xFD, true, false, 0xF8, 0x00, false},
    };
    // The model byte at F000:FFFE must be FCh before the table counts. Then FCh with submodel 04h
    // says yes and 03h no; F8h with submodel 80h says no because of bit 7. A set carry or a call
    // that leaves ES:BX alone also means no.
    for (auto& c : cases) {
        poke(0xF000, 0xFFFE, c.model_byte);
        poke(0x9000, 0x0002, c.model);
        poke(0x9000, 0x0003, c.submodel);
        // Copied so that the handler, which stays installed after this round, holds no reference
        // to the loop's case.
        const bool answers = c.answers, carry = c.carry;
        set_vector(0x15, register_handler([answers, carry](Regs& r) {
                       if (r.ax != 0xC000) return;
                       if (answers) {
                           r.es = 0x9000;
                           r.bx = 0x0000;
                       }
                       if (carry) r.flags |= Regs::carry_flag;
                   }));
        EXPECT_EQ(is_ps2_machine(), c.ps2) << std::hex << int(c.model_byte) << " " << int(c.model) << " "
                                           << int(c.submodel);
    }
}

TEST_F(UartChipTest, PortResourcesOverrideTheTables) {
    // Zero means not given: the base stays 3E8h and the vector follows from the IRQ, 08h + 5 =
    // 0Dh.
    uart_driver().set_port_resources(2, 0, 5, 0);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(com_irq_table[2], 5);
    EXPECT_EQ(com_vector_table[2], 0x0D);
    EXPECT_EQ(com_base_table[2], 0x3E8);
    EXPECT_EQ(com34_mode, COM34_KEEP);

    reset_uart_driver_state();
    // It works backwards too: vectors from 70h belong to IRQ 8 and up, so 72h gives IRQ 10.
    uart_driver().set_port_resources(0, 0, 0, 0x72);
    EXPECT_EQ(com_vector_table[0], 0x72);
    EXPECT_EQ(com_irq_table[0], 10);
    EXPECT_EQ(com34_mode, COM34_DETECT);   // COM1 leaves the COM3/COM4 choice alone

    uart_driver().set_port_resources(1, 0x2E8, 10, 0);
    EXPECT_EQ(com_base_table[1], 0x2E8);
    EXPECT_EQ(com_irq_table[1], 10);
    EXPECT_EQ(com_vector_table[1], 0x72);

    uart_driver().set_port_resources(4, 0, 0, 0x0F);
    EXPECT_EQ(com_irq_table[4], 7);
    uart_driver().set_port_resources(5, 0, 9, 0x50);   // both given: taken as they are
    EXPECT_EQ(com_irq_table[5], 9);
    EXPECT_EQ(com_vector_table[5], 0x50);

    uart_driver().set_port_resources(8, 0x100, 3, 0);   // there is no COM9
    EXPECT_EQ(port_status, 18904);
}

}  // namespace
