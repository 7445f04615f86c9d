// The I/O port bus: devices answer on the port ranges they are mapped to;
// an unmapped port reads FFh and ignores writes. Every access is a machine
// entry (devices are pumped and pending interrupts taken first).
#pragma once

#include <cstddef>
#include <cstdint>

class PortDevice {
public:
    virtual ~PortDevice() = default;
    // port is the full port number.
    virtual uint8_t port_in(uint16_t port) = 0;
    virtual void port_out(uint16_t port, uint8_t value) = 0;
    // A string write to one port (REP OUTSB); byte by byte unless the device knows better.
    virtual void port_out_block(uint16_t port, const uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) port_out(port, data[i]);
    }
};

uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);
// String output (REP OUTSB): n bytes to one port, one machine entry.
void outsb(uint16_t port, const uint8_t* data, std::size_t n);
// Word access as two byte accesses, low byte at port, high byte at port + 1.
uint16_t inw(uint16_t port);
void outw(uint16_t port, uint16_t value);

// Puts a device on ports first .. first + count - 1 (replacing what was there).
void map_ports(uint16_t first, uint16_t count, PortDevice* device);
// Takes a device off every port it answers on.
void unmap_ports(PortDevice* device);
// The device on a port, or null.
PortDevice* port_device(uint16_t port);
