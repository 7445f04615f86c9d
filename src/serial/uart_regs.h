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
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_ENABLE_14 = 0xC1;
constexpr uint8_t SCRATCH_TEST = 0xF0;
constexpr uint8_t PIC_EOI = 0x20;
constexpr uint16_t PIC1_COMMAND = 0x20;
constexpr uint16_t PIC1_MASK = 0x21;
constexpr uint16_t PIC2_COMMAND = 0xA0;
constexpr uint16_t PIC2_MASK = 0xA1;
constexpr uint8_t PIC_CASCADE_BIT = 0x04;
constexpr uint32_t UART_CLOCK_RATE = 115200;
