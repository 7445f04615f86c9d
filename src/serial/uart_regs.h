// Register offsets and values the UART driver writes.
#pragma once

#include <cstdint>

enum : uint16_t {
    REG_DATA = 0,   // receive buffer / transmit holding; divisor low with DLAB
    REG_IER = 1,    // divisor high with DLAB
    REG_IIR = 2,    // FIFO control on write
    REG_LCR = 3,
    REG_MCR = 4,
    REG_LSR = 5,
    REG_MSR = 6,
    REG_SCRATCH = 7,
};

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t IER_IDLE = 0x0D;      // received data, line status, modem status
constexpr uint8_t IER_SENDING = 0x0F;   // the same plus transmit holding register empty
// FIFO control (written to REG_IIR): enable, and the trigger level in bits 7-6.
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_TRIGGER_4 = 0x40;
constexpr uint8_t FCR_TRIGGER_8 = 0x80;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;
constexpr uint8_t FCR_ENABLE_14 = FCR_ENABLE | FCR_TRIGGER_14;
// Interrupt identification: nothing pending, the cause (bits 2-1), and the
// FIFO bits 7-6 (11 on a 16550A with its FIFOs on, 10 on a 16550).
constexpr uint8_t IIR_NO_INTERRUPT = 0x01;
constexpr uint8_t IIR_CAUSE = 0x06;
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_RECEIVED = 0x04;   // also the FIFO's character time-out (0Ch)
constexpr uint8_t IIR_TX_EMPTY = 0x02;
constexpr uint8_t IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_FIFO_BITS = 0xC0;
constexpr uint8_t IIR_FIFOS_16550A = 0xC0;
constexpr uint8_t IIR_FIFOS_16550 = 0x80;
constexpr uint8_t SCRATCH_TEST = 0xF0;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_MASK = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_MASK = 0xA1;
constexpr uint8_t PIC_CASCADE_BIT = 0x04;
constexpr uint32_t UART_CLOCK_RATE = 115200;
