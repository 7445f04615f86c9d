// The FOSSIL driver: every slot of the driver table as a call of the resident
// INT 14h driver (revision 5 functions). The FOSSIL keeps the buffers; the
// port record holds the port number, options, latched status bytes and flow
// flags, and the port operations work byte by byte (no direct buffers).
#pragma once

#include <cstdint>

#include "serial/port.h"

// Fills the driver table with this driver's operations (slot 10 is left as it was).
void install_fossil_driver();

// The FOSSIL rate code (bits 7-5 of the line-setting AL) of a bit rate, by its
// value divided by 10; -1 when the FOSSIL has no such rate.
int fossil_rate_code(int32_t baud);

// The driver's operations, as installed in the table.
void fossil_open_port_with_line(PortRecord*& port, uint8_t com_index, int32_t baud, uint8_t parity,
                                uint8_t data_bits, uint8_t stop_bits, uint16_t in_size, uint16_t out_size,
                                uint16_t options);
void fossil_open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size);
void fossil_close_port(PortRecord*& port);
void fossil_set_line(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void fossil_get_line(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                     bool from_device);
void fossil_set_dtr_rts(PortRecord* port, bool dtr, bool rts);
void fossil_get_dtr_rts(PortRecord* port, bool& dtr, bool& rts);
void fossil_receive_byte(PortRecord* port, uint8_t& b);
void fossil_peek_input(PortRecord* port, uint8_t& b, uint16_t n);
void fossil_transmit_byte(PortRecord* port, uint8_t b);
bool fossil_input_ready(PortRecord* port);
bool fossil_output_ready(PortRecord* port);
void fossil_send_break(PortRecord* port);
void fossil_enable_port_interrupts(PortRecord* port, bool set_vector);
void fossil_disable_port_interrupts(PortRecord* port, bool restore_vector);
void fossil_save_port_state(PortRecord* port, SavedUartState& saved);
void fossil_restore_port_state(PortRecord* port, const SavedUartState& saved);
uint8_t fossil_read_line_status(PortRecord* port);
uint8_t fossil_read_modem_status(PortRecord* port);
void fossil_set_hw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags);
uint8_t fossil_hw_flow_state(PortRecord* port);
void fossil_set_sw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags);
uint8_t fossil_sw_flow_state(PortRecord* port);
void fossil_set_flow_chars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume);
void fossil_buffer_counts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                          uint16_t& out_used);
void fossil_flush_buffers(PortRecord* port, bool input, bool output);
void fossil_set_port_resources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
