/*
 * Brings up the caller's serial line in a fixed order: driver, check of the host's data, port,
 * carrier, flow control, modem, and last the caller's character set. The results go into shared
 * state such as door_port, carrier_check and door_modem, which the exit sequence uses to close the
 * line again. A failed check ends the program in fatal_port_error, so the later steps can rely on
 * an open port.
 */
#include "door/door_port.h"

#include <cstdio>
#include <string>
#include <strings.h>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "door/caller_charset_choice.h"
#include "door/command_line.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/lines/line_setting.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"
#include "machine/video/renderer.h"
#include "serial/fossil_driver.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"

namespace {

constexpr uint8_t COM_PORTS = 8;

// Host data that cannot name a port: a COM number outside 1..8, or an IRQ
// of 1 or above 15 given with an address.
bool host_port_data_valid(uint8_t com_port, uint8_t irq, uint16_t base) {
    if (com_port < 1 || com_port > COM_PORTS) return false;
    // An address with IRQ 0 passes; open_door_port then does not hand the pair to the driver.
    if (base != 0 && (irq == 1 || irq > 15)) return false;
    return true;
}

}  // namespace

uint8_t irq_vector(uint8_t irq) {
    // IRQ 4 gives 0Ch. The upper eight start again at 70h, so IRQ 10 gives 72h.
    if (irq >= 2 && irq <= 7) return static_cast<uint8_t>(0x08 + irq);
    if (irq >= 8 && irq <= 15) return static_cast<uint8_t>(0x70 + irq - 8);
    return 0;
}

void fatal_port_error(uint8_t code, const PString& message, const std::string& setup_mistake) {
    set_ending_reason("the port did not start: " + log_text(message.str()) + " (error code " + std::to_string(code) + ")");
    local_console_line("");
    local_console_line(message + "\x07");
    local_console_line("Error code: " + number_text(code));
    if (!setup_mistake.empty()) local_console_report(setup_mistake);
    halt(code);
}

void open_door_port() {
    // The exit sequence closes the port only when door_port is set, so it must be null while an
    // error can still end the program before the port is opened.
    door_port = nullptr;
    const bool fossil = caller.serial_driver() == DOOR_FOSSIL_DRIVER;
    if (fossil)
        install_fossil_driver();
    else
        install_uart_driver();
    carrier_check = !no_carrier_check_switch;

    const uint8_t com_port = caller.com_port();
    const uint8_t irq = host.uart_irq();
    const uint16_t base = host.uart_base();
    if (!host_port_data_valid(com_port, irq, base))
        fatal_port_error(PST_BAD_PARAMETER % 256, "Failed to open port...");
    // The driver counts ports from 0, so COM1 is index 0. The check above has ruled out COM 0,
    // which would wrap to 255 here.
    const uint8_t com_index = static_cast<uint8_t>(com_port - 1);

    if (!fossil) {
        if (irq != 0 && base != 0) port_driver().set_port_resources(com_index, base, irq, irq_vector(irq));
        const uint16_t address = com_base_table[com_index];
        if (!uart_fifo_enabled(address)) set_uart_fifo(address, true, DOOR_FIFO_TRIGGER);
    }

    port_driver().open_port(door_port, com_index, DOOR_RING_SIZE, DOOR_RING_SIZE);
    if (port_status != 0) {
        // The first mistake of a new setup: the port has no line behind it.
        const std::string setting = com_setting_name(com_port);
        // Stays empty when the port has a line setting; fatal_port_error then leaves the extra
        // report out.
        std::string mistake;
        if (!settings::get(setting.c_str()))
            mistake = "COM" + std::to_string(com_port) + " has no line: set " + setting + ", for example " + setting +
                      "=telnet-fd:5";
        fatal_port_error(static_cast<uint8_t>(port_status % 256), "Failed to open port...", mistake);
    }
    // With -C the carrier is not tested, and start-up goes on without one.
    if (carrier_check && !carrier_present(door_port)) fatal_port_error(EXIT_NO_CARRIER, "No carrier...");

    if (fossil) set_port_options(door_port, OPT_FOSSIL_TX_WAIT | OPT_FOSSIL_FREE_ADJUST);
    set_dtr(door_port, true);
    set_rts(door_port, true);
    // Holding the remote at 4000 of the ring's 5000 bytes leaves room for 1000 that are still on
    // their way.
    enable_hw_flow(door_port, DOOR_FLOW_HIGH_WATER, DOOR_FLOW_LOW_WATER, DOOR_FLOW_FLAGS);
    modem_create(door_modem, door_port);
    // Closing the port at exit then leaves DTR and RTS up: the caller stays
    // connected for the host.
    if (port_options_set(door_port, OPT_DROP_ON_CLOSE)) clear_port_options(door_port, OPT_DROP_ON_CLOSE);
    // Before anything else goes out: what the caller's terminal speaks.
    choose_caller_charset();
}
