/*
 * Holds the one UART driver object and enters it as a port driver.
 */
#include "serial/uart_driver.h"

namespace {

constinit UartDriver the_uart_driver;

}  // namespace

UartDriver& uart_driver() { return the_uart_driver; }

void install_uart_driver() { install_port_driver(the_uart_driver); }
