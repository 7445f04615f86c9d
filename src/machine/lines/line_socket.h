// TCP lines of our own: listen: (one caller) and tcp: (connect out), plain
// or telnet. Dropping DTR hangs them up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/lines/line.h"

// Binds and listens on host:port ("*" or an empty host: every address);
// returns the listener or -1 with why set. bound_port gets the real port.
int listen_socket(const std::string& host, uint16_t port, uint16_t& bound_port, std::string& why);
// Connects within timeout_ms; returns the socket or -1 with why set.
int connect_socket(const std::string& host, uint16_t port, int timeout_ms, std::string& why);

// Prints "korven: waiting for a caller on ADDR:PORT", accepts one caller
// (a line without carrier when a signal ends the wait); null with why set
// when it cannot listen there.
std::unique_ptr<Line> open_listen_line(const std::string& host, uint16_t port, bool telnet,
                                       const std::string& setting, std::string& why);
// Null with why set when the connection cannot be made.
std::unique_ptr<Line> open_tcp_line(const std::string& host, uint16_t port, bool telnet,
                                    const std::string& setting, std::string& why);
// A line over a connected socket of ours.
std::unique_ptr<Line> socket_line(int fd, bool telnet, const std::string& name);
