// Shared inside the UART driver.
#pragma once

#include <cstdint>

#include "serial/port.h"

void reset_uart_driver_tables();
void reset_uart_slots();
bool uart_probe_a(uint16_t base);
bool uart_probe_b(uint16_t base);
// Waits until the line status register shows bit (idling the machine
// between polls once the wait takes a while).
void uart_wait_line_status(uint16_t base, uint8_t bit);
// Latches the line and modem status and reads the receive buffer and the
// identification register once each (clears what the chip had pending).
void uart_latch_and_clear(PortRecord* port);
// Reads the line status, modem status, receive buffer and identification
// registers once each, keeping nothing.
void uart_clear_pending(uint16_t base);
