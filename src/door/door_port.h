// Opens the caller's serial port at start-up (remote operation), and the
// one-line report with which the door ends when that fails.
#pragma once

#include <cstdint>
#include <string>

#include "machine/core/pstring.h"

constexpr uint16_t DOOR_RING_SIZE = 5000;        // input and output rings
constexpr uint8_t DOOR_FIFO_TRIGGER = 8;
constexpr uint16_t DOOR_FLOW_HIGH_WATER = 4000;
constexpr uint16_t DOOR_FLOW_LOW_WATER = 500;
constexpr uint8_t DOOR_FLOW_FLAGS = 0x0A;        // RTS holds the remote, CTS holds the door
constexpr uint8_t DOOR_FOSSIL_DRIVER = 3;        // serial_driver value of the FOSSIL
constexpr uint8_t EXIT_NO_CARRIER = 99;

// Chooses the driver, opens the port, tests the carrier, sets up the line and
// chooses the caller's character set (caller_charset_choice.h); ends the
// program itself when the port cannot be opened or there is no carrier.
void open_door_port();

// The interrupt vector of an IRQ (2..7: 0Ah..0Fh, 8..15: 70h..77h); 0 for
// any other IRQ.
uint8_t irq_vector(uint8_t irq);

// Shows the message (with a beep) and "Error code: " and the code on the
// local console, then the setup mistake that explains it, if any
// (local_console_report: standard error too), and ends the program with the code.
[[noreturn]] void fatal_port_error(uint8_t code, const PString& message, const std::string& setup_mistake = {});
