// A driver for tests that provides every slot of the driver table over a
// machine line (usually one end of a loopback pair) and honours the driver
// contract: rings in the port record that a machine pump serves like an
// interrupt handler (only while interrupts are enabled), table entries,
// status codes and the control lines.
#pragma once

#include <cstdint>

#include "serial/port.h"

class Line;

struct LoopDriverSettings {
    bool direct_buffers = true;   // false: behave like a driver without ring access
    int32_t device_baud = 2400;   // what open_port reads from the "device"
};

// Installs the loop driver (every slot but 18 its own). The port for
// com_index n runs over com_line(n + 1).
void install_loop_driver(LoopDriverSettings settings = {});

// The line behind an open loop port (null when none).
Line* loop_port_line(PortRecord* port);
// How many times the loop driver's close ran (through any path).
int loop_driver_closes();
