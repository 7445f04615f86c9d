// The UART driver: programs an 8250/16450/16550-family chip through its I/O
// ports, runs the port under its own interrupt handler with an input and an
// output ring, hardware (modem-line) and software (XON/XOFF) flow control
// and 16550 FIFO support. install_uart_driver puts it in the driver table.
#pragma once

#include <cstdint>

#include "serial/port.h"

// Types returned by detect_uart_type.
enum : uint8_t {
    UART_TYPE_NONE = 0,       // "No UART"
    UART_TYPE_8250B = 1,      // "8250B" (no scratch register)
    UART_TYPE_16450 = 2,      // "8250A/16450"
    UART_TYPE_16550 = 3,      // "16550"
    UART_TYPE_16550A = 4,     // "16550A"
};

constexpr int COM_PORT_COUNT = 8;

// Address, IRQ and vector of COM1..COM8 (index 0..7), changeable at run time.
extern uint16_t com_base_table[COM_PORT_COUNT];
extern uint8_t com_irq_table[COM_PORT_COUNT];
extern uint8_t com_vector_table[COM_PORT_COUNT];

// Where COM3 and COM4 live: 0 the PS/2 set, 1 the standard set, 2 the PS/2
// set on a PS/2 machine else the standard set, 3 leave the tables alone.
enum : uint8_t { COM34_PS2 = 0, COM34_STANDARD = 1, COM34_DETECT = 2, COM34_KEEP = 3 };
extern uint8_t com34_mode;

// Puts the COM tables, com34_mode and the interrupt slots back to their
// start values (the program starts with them; tests start over with them).
void reset_uart_driver_state();

// Puts the UART driver in the table.
void install_uart_driver();

// Chip routines used by port start-up.
uint8_t detect_uart_type(uint16_t base, bool full_probe);
bool uart_fifo_enabled(uint16_t base);
void set_uart_fifo(uint16_t base, bool enable, uint8_t trigger);
void save_uart(uint16_t base, SavedUartState& saved);
void restore_uart(uint16_t base, const SavedUartState& saved);
bool is_ps2_machine();

// True while interrupt slot k (1..8) is taken by an open port.
bool uart_slot_in_use(int k);

// The driver's slots; uart_driver() is the one instance, and what
// install_uart_driver puts in the table.
class UartDriver final : public PortDriver {
public:
    constexpr UartDriver() : PortDriver(OpenWithLine::SET_LINES) {}

    void open_port(PortRecord*& port, uint8_t com_index, uint16_t in_size, uint16_t out_size) override;
    void close_port(PortRecord*& port) override;
    void set_line(PortRecord* port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) override;
    void get_line(PortRecord* port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
                  bool from_device) override;
    void set_dtr_rts(PortRecord* port, bool dtr, bool rts) override;
    void get_dtr_rts(PortRecord* port, bool& dtr, bool& rts) override;
    void receive_byte(PortRecord* port, uint8_t& b) override;
    void peek_input(PortRecord* port, uint8_t& b, uint16_t n) override;
    void transmit_byte(PortRecord* port, uint8_t b) override;
    void start_transmitter(PortRecord* port) override;
    bool input_ready(PortRecord* port) override;
    bool output_ready(PortRecord* port) override;
    void send_break(PortRecord* port) override;
    void enable_port_interrupts(PortRecord* port, bool install_vector) override;
    void disable_port_interrupts(PortRecord* port, bool restore_vector) override;
    void save_port_state(PortRecord* port, SavedUartState& saved) override;
    void restore_port_state(PortRecord* port, const SavedUartState& saved) override;
    uint8_t read_line_status(PortRecord* port) override;
    uint8_t read_modem_status(PortRecord* port) override;
    void set_hw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                     uint8_t flags) override;
    uint8_t hw_flow_state(PortRecord* port) override;
    void set_sw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water,
                     uint8_t flags) override;
    uint8_t sw_flow_state(PortRecord* port) override;
    void set_flow_chars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume) override;
    void buffer_counts(PortRecord* port, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                       uint16_t& out_used) override;
    void flush_buffers(PortRecord* port, bool input, bool output) override;
    void set_port_resources(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) override;
};

UartDriver& uart_driver();
