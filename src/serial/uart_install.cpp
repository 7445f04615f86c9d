#include "serial/uart_driver.h"

void install_uart_driver() {
    PortDriver& d = port_driver;
    d.open_port_with_line = uart_open_port_with_line;
    d.open_port = uart_open_port;
    d.close_port = uart_close_port;
    d.set_line = uart_set_line;
    d.get_line = uart_get_line;
    d.set_dtr_rts = uart_set_dtr_rts;
    d.get_dtr_rts = uart_get_dtr_rts;
    d.receive_byte = uart_receive_byte;
    d.peek_input = uart_peek_input;
    d.transmit_byte = uart_transmit_byte;
    d.start_transmitter = uart_start_transmitter;
    d.input_ready = uart_input_ready;
    d.output_ready = uart_output_ready;
    d.send_break = uart_send_break;
    d.enable_port_interrupts = uart_enable_port_interrupts;
    d.disable_port_interrupts = uart_disable_port_interrupts;
    d.save_port_state = uart_save_port_state;
    d.restore_port_state = uart_restore_port_state;
    d.report_port_error = report_port_error_common;
    d.read_line_status = uart_read_line_status;
    d.read_modem_status = uart_read_modem_status;
    d.set_hw_flow = uart_set_hw_flow;
    d.hw_flow_state = uart_hw_flow_state;
    d.set_sw_flow = uart_set_sw_flow;
    d.sw_flow_state = uart_sw_flow_state;
    d.set_flow_chars = uart_set_flow_chars;
    d.buffer_counts = uart_buffer_counts;
    d.flush_buffers = uart_flush_buffers;
    d.set_port_resources = uart_set_port_resources;
}
