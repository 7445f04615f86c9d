// The FOSSIL driver: the slots of the driver table as calls of the resident
// INT 14h driver (revision 5 functions). The FOSSIL keeps the buffers; the
// port record holds the port number, options, latched status bytes and flow
// flags, and the port operations work byte by byte (no direct buffers).
#pragma once

#include <cstdint>

#include "serial/port.h"

// Puts the FOSSIL driver in the table. It has no slot 10 of its own: that
// slot stays with the driver installed before it.
void install_fossil_driver();

// The FOSSIL rate code (bits 7-5 of the line-setting AL) of a bit rate, by its
// value divided by 10; -1 when the FOSSIL has no such rate.
int fossil_rate_code(int32_t baud);
