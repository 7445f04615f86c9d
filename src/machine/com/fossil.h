// The machine's FOSSIL: a resident INT 14h serial driver (revision 5) over
// the COM lines. Port n (DX) is COM n+1. It keeps an input and an output
// buffer of its own per port: output goes to the line in pieces as it fills
// (what is left once the program stops sending, or at an idle call), input
// comes in at idle calls (which sleep until the line has some, or room for
// held output) and when a receive finds the buffer empty; the modem status is
// read from the line when its signals can have changed. It serves:
//   00h line settings (rate code in AL bits 7-5, parity 4-3, stop bit 2,
//       data bits 1-0), 01h transmit waiting for room, 02h receive waiting
//       for a byte, 03h status, 04h activate (AX = 1954h), 05h deactivate,
//       06h DTR (lowering it sends what the buffer holds first: hang_up.h),
//       09h purge output, 0Ah purge input, 0Bh transmit without
//       waiting, 0Ch peek, 0Fh flow control, 19h write a block (CX bytes
//       at ES:DI, as many as there is room for, AX = bytes taken; no
//       waiting), 1Bh driver information.
// Status in AH: bit 0 data waiting, bit 5 room in the output buffer, bit 6
// output buffer empty, bit 7 time-out; a failed receive answers AH = 87h.
// (No overrun: input that does not fit waits on the line.) Modem status in
// AL: bit 4 CTS, 5 DSR, 6 RI, 7 DCD. The line starts at 38400 bit/s, 8N1.
//
// The FOSSIL is loaded when VEXLOR_FOSSIL says so (1/0, yes/no, ...); unset,
// it is loaded whenever a COM line is configured. When it is not loaded,
// INT 14h does not answer 1954h.
#pragma once

#include <cstdint>

constexpr uint16_t FOSSIL_SIGNATURE = 0x1954;
constexpr uint8_t FOSSIL_REVISION = 5;
constexpr uint8_t FOSSIL_HIGHEST_FUNCTION = 0x1B;
constexpr int FOSSIL_PORT_COUNT = 8;
constexpr uint16_t FOSSIL_INPUT_SIZE = 4096;
constexpr uint16_t FOSSIL_OUTPUT_SIZE = 32768;
constexpr uint16_t FOSSIL_INFO_SIZE = 19;      // bytes of the 1Bh information block
constexpr uint8_t FOSSIL_RX_FAILED = 0x87;     // AH of a receive that got nothing
// Where the FOSSIL keeps its identification text (the 1Bh block points at it).
constexpr uint16_t FOSSIL_ID_SEGMENT = 0xC800;
constexpr uint16_t FOSSIL_ID_OFFSET = 0x0000;
// How long 01h waits for room and 02h for a byte (machine clock).
constexpr int FOSSIL_WAIT_MS = 60000;

// The bit rate of a rate code (AL bits 7-5 of function 00h): 2 = 300,
// 3 = 600, 4 = 1200, 5 = 2400, 6 = 4800, 7 = 9600, 0 = 19200, 1 = 38400.
int32_t fossil_code_rate(uint8_t code);

// Reads the setting and, when the FOSSIL is loaded, puts it on INT 14h (the
// main program does this once, as a FOSSIL would be loaded before the door).
void install_fossil();
// Loads (puts on INT 14h) or unloads the FOSSIL whatever the setting says.
void set_fossil_loaded(bool loaded);
bool fossil_loaded();
