// The machine's COM ports: a UART at the standard address and IRQ of each
// COM port whose line is configured (VEXLOR_COM1..VEXLOR_COM8, or a line a
// test put in place), nothing elsewhere. COM1 3F8h/IRQ 4, COM2 2F8h/3,
// COM3 3E8h/4, COM4 2E8h/3 (on a PS/2: COM3 3220h/3, COM4 3228h/3), COM5
// 4220h, COM6 4228h, COM7 5220h, COM8 5228h, all IRQ 3. The chip type comes
// from VEXLOR_UART (8250, 16450, 16550, 16550a; default 16550a), pacing at
// the programmed bit rate from VEXLOR_PACE. The BIOS data area lists the
// bases of COM1-COM4 at 0040:0000.
#pragma once

#include <cstdint>

#include "machine/com/uart.h"

// Puts the UARTs on the port bus (done by the bus at its first use).
void install_com_ports();
// Looks again at which COM lines are configured (after set_com_line).
void com_ports_refresh();
// The UART of COM n (1..8), or null.
Uart* com_uart(int n);
// Moves COM n's UART to another address and IRQ, as jumpers on the card would.
void place_com_port(int n, uint16_t base, uint8_t irq);
// Hands every byte the UARTs were given to their lines, pacing or not (runs
// at program end).
void flush_com_ports();

// Whether COM n sends and receives at its line's rate (the UART and the
// FOSSIL alike): as VEXLOR_PACE says, else on a tty line.
bool com_port_paced(int n);

// Reads VEXLOR_UART (a bad value stops start-up).
UartModel uart_model_setting();
