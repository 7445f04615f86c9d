// Line settings: "stdio", "fd:N", "listen:ADDR:PORT", "tcp:HOST:PORT", the
// telnet- forms of the socket kinds, "tty:PATH" and "pty", each optionally
// followed by ",irq=N" (2-15) and ",base=ADDRESS" (decimal or 0x hex,
// 0x100-0xFFF8, a multiple of 8): where the COM port's chip sits, in place
// of the port's standard IRQ and address.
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
    // ",irq=N" and ",base=ADDRESS" after the line: where the COM port's chip
    // sits (0: the standard IRQ and address of the port).
    uint8_t irq = 0;
    uint16_t base = 0;
};

// False when the text is not a line setting.
bool parse_line_setting(const std::string& text, LineSetting& setting);

// The name of COM port n's line setting: VEXLOR_COMn.
inline std::string com_setting_name(int n) { return "VEXLOR_COM" + std::to_string(n); }
