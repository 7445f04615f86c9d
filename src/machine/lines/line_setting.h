// Line settings: "stdio", "fd:N", "listen:ADDR:PORT", "tcp:HOST:PORT", the
// telnet- forms of the socket kinds, "tty:PATH" and "pty".
#pragma once

#include <cstdint>
#include <string>

enum LineKind { LINE_STDIO, LINE_FD, LINE_LISTEN, LINE_TCP, LINE_TTY, LINE_PTY };

struct LineSetting {
    LineKind kind = LINE_STDIO;
    bool telnet = false;
    int fd = -1;            // fd:
    std::string host;       // listen:, tcp: (brackets of an IPv6 address removed)
    uint16_t port = 0;      // listen: may use 0 (any free port)
    std::string path;       // tty:
};

// False when the text is not a line setting.
bool parse_line_setting(const std::string& text, LineSetting& setting);
