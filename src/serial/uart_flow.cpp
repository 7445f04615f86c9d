// Hardware (modem-line) and software (XON/XOFF) flow control settings and
// their state answers.
#include "machine/core/cpu.h"
#include "serial/uart_driver.h"

namespace {

// Low water is checked against high water and high water against the input buffer size, so holding
// the remote starts at or above the level that releases it.
bool thresholds_ok(PortRecord* port, uint16_t high_water, uint16_t low_water) {
    return in_range(high_water, 10, port->in_size) && in_range(low_water, 10, high_water);
}

}  // namespace

void UartDriver::set_hw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) {
    port_status = PST_OK;
    // Zero masks are what hw_flow_state reads as off; the thresholds and ready values may stay.
    if (!enable) {
        port->hw_rx_mask = 0;
        port->hw_tx_mask = 0;
        return;
    }
    if (flags == 0) {
        report_port_error(port, PST_BAD_PARAMETER + PST_CLASS_ERROR);
        return;
    }
    // Thresholds matter only when this side holds the remote. Merely watching DSR or CTS accepts
    // any values.
    if ((flags & HW_FLOW_HOLDS_REMOTE) && !thresholds_ok(port, high_water, low_water)) {
        report_port_error(port, PST_BAD_BUFFER_SIZE + PST_CLASS_ERROR);
        return;
    }
    // Keeps the interrupt handler from seeing a new mask with an old ready value.
    const uint16_t saved = save_flags_cli();
    // The mask selects the lines and the ready value gives the level each must have. Watching both
    // lines with DSR inverted gives a mask of DSR and CTS but a ready value of CTS alone.
    uint8_t tx_mask = 0, tx_ready = 0;
    if (flags & HW_FLOW_WATCH_DSR) {
        tx_mask |= MSR_DSR;
        if (!(flags & HW_FLOW_DSR_INVERTED)) tx_ready |= MSR_DSR;
    }
    if (flags & HW_FLOW_WATCH_CTS) {
        tx_mask |= MSR_CTS;
        if (!(flags & HW_FLOW_CTS_INVERTED)) tx_ready |= MSR_CTS;
    }
    uint8_t rx_mask = 0, rx_ready = 0;
    if (flags & HW_FLOW_HOLD_DTR) {
        rx_mask |= MCR_DTR;
        if (!(flags & HW_FLOW_DTR_INVERTED)) rx_ready |= MCR_DTR;
    }
    if (flags & HW_FLOW_HOLD_RTS) {
        rx_mask |= MCR_RTS;
        if (!(flags & HW_FLOW_RTS_INVERTED)) rx_ready |= MCR_RTS;
    }
    port->hw_tx_mask = tx_mask;
    port->hw_tx_ready_value = tx_ready;
    port->hw_rx_mask = rx_mask;
    port->hw_rx_ready_value = rx_ready;
    port->hw_high_water = high_water;
    port->hw_low_water = low_water;
    restore_flags(saved);
}

// Answers 0 off, 1 flowing, 2 own sending held, 3 remote held, 4 both. The double case has to be
// tested first.
uint8_t UartDriver::hw_flow_state(PortRecord* port) {
    port_status = PST_OK;
    if (port->hw_rx_mask == 0 && port->hw_tx_mask == 0) return 0;
    const bool held = port->tx_blocked == TX_HELD_BY_MODEM_LINE;
    if (port->hw_rx_stopped && held) return 4;
    if (held) return 2;
    if (port->hw_rx_stopped) return 3;
    return 1;
}

void UartDriver::set_sw_flow(PortRecord* port, bool enable, uint16_t high_water, uint16_t low_water, uint8_t flags) {
    port_status = PST_OK;
    if (!enable) {
        port->sw_flow = 0;
        return;
    }
    if ((flags & SW_FLOW_SEND_XOFF) && !thresholds_ok(port, high_water, low_water)) {
        report_port_error(port, PST_BAD_BUFFER_SIZE + PST_CLASS_ERROR);
        return;
    }
    const uint16_t saved = save_flags_cli();
    // Enabling with flags of 0 amounts to off, since sw_flow_state tests this field.
    port->sw_flow = flags;
    port->sw_high_water = high_water;
    port->sw_low_water = low_water;
    // New settings start with neither side paused.
    port->xoff_received = false;
    port->xoff_sent = false;
    restore_flags(saved);
}

// Uses the same numbers as hw_flow_state, with xoff_received as 2 and xoff_sent as 3.
uint8_t UartDriver::sw_flow_state(PortRecord* port) {
    port_status = PST_OK;
    if (port->sw_flow == 0) return 0;
    if (port->xoff_sent && port->xoff_received) return 4;
    if (port->xoff_sent) return 3;
    if (port->xoff_received) return 2;
    return 1;
}

void UartDriver::set_flow_chars(PortRecord* port, uint8_t xon, uint8_t xoff, bool resume) {
    port_status = PST_OK;
    // Lets the caller end a pause when the remote's XON never came; the transmitter is started
    // only if bytes are waiting.
    if (resume && port->xoff_received) {
        port->xoff_received = false;
        if (port->out_count > 0) start_transmitter(port);
    }
    // Equal characters are ignored without an error and the old pair stays, as one byte could not
    // mean both stop and go.
    if (xon != xoff) {
        port->xon_char = xon;
        port->xoff_char = xoff;
    }
    // Drops any status that start_transmitter left behind.
    port_status = PST_OK;
}
