// The UART driver's data path inside: the interrupt handler with its eight
// entries (entry k serves the port in port_table entry k), and the two
// routines that put bytes on the chip.
#pragma once

#include "machine/core/cpu.h"
#include "serial/port.h"

// The handler, entered through entry k (1..8).
void uart_interrupt(int k);
// The far address of entry k (registered with the machine on first use).
FarPtr uart_interrupt_entry(int k);

// Sends the byte at out_tail unless a watched modem line or a received XOFF
// holds output; turns the transmit interrupt on.
void start_transmit(PortRecord* port);
// Waits for the holding register and writes b to it.
void send_now(PortRecord* port, uint8_t b);
