/*
 * Turns the text of a line setting into a LineSetting and opens the line it describes. The text is
 * split at its first comma: the part before it gives the kind of line, the rest holds the port
 * options. The result is built in a local copy, so a refused text leaves the caller's setting as
 * it was. For a refused text open_line puts the accepted forms in the error; otherwise it hands
 * over to the opener for that kind.
 */
#include "machine/lines/line_setting.h"

#include <charconv>
#include <string_view>

#include "machine/lines/line.h"
#include "machine/lines/line_fd.h"
#include "machine/lines/line_pty.h"
#include "machine/lines/line_socket.h"
#include "machine/lines/line_tty.h"

const char* const LINE_SETTING_ACCEPTS =
    "stdio, fd:N, listen:ADDR:PORT, tcp:HOST:PORT, telnet-fd:N, telnet-listen:ADDR:PORT, "
    "telnet:HOST:PORT, tty:/dev/..., pty";

namespace {

// What follows the line in a setting with port options.
const char* const PORT_OPTIONS_ACCEPT =
    "; after the line ,irq=N (2-15) and ,base=ADDRESS (0x100-0xFFF8, a multiple of 8) put the COM port's chip there";


// Takes digits only, so signs, spaces and an empty string are refused, and out is written only on
// success. Ten digits are enough for the largest max used here, 0x7FFFFFFF (2147483647). With max
// 65535, "65535" passes and "65536" does not.
bool parse_number(std::string_view s, long max, long& out) {
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return false;
    out = v;
    return true;
}

// "HOST:PORT" or "[V6ADDR]:PORT".
bool parse_host_port(std::string_view s, bool port_zero_ok, std::string& host, uint16_t& port) {
    // The last colon splits off the port, so the colons of an IPv6 address stay in the host:
    // "[::1]:80" gives host ::1 and port 80.
    auto colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view h = s.substr(0, colon);
    long p = 0;
    if (!parse_number(s.substr(colon + 1), 65535, p) || (p == 0 && !port_zero_ok)) return false;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || h.find_first_of("[] \t") != std::string_view::npos) return false;
    host = std::string(h);
    port = static_cast<uint16_t>(p);
    return true;
}

// A number in decimal or, after 0x, in hexadecimal.
bool parse_address(std::string_view s, long& out) {
    // At most four digits after 0x keep the value within 16 bits: 0x3F8 gives 1016. from_chars
    // accepts a minus sign here, so it is the caller's lower bound that refuses a negative
    // address.
    if (s.size() > 2 && (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X")) {
        s.remove_prefix(2);
        if (s.size() > 4) return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
        return ec == std::errc() && end == s.data() + s.size();
    }
    return parse_number(s, 0xFFFF, out);
}

// ",irq=N" and ",base=ADDRESS", each at most once, in any order.
bool parse_port_options(std::string_view s, LineSetting& out) {
    bool have_irq = false, have_base = false;
    while (!s.empty()) {
        if (s.front() != ',') return false;
        s.remove_prefix(1);
        // For ",irq=5,base=0x2E8" the first pass takes "irq=5" and leaves ",base=0x2E8"; the
        // second leaves nothing and ends the loop. A trailing comma gives an empty option, which
        // is refused, and so is an option given twice.
        const std::size_t next = s.find(',');
        const std::string_view option = s.substr(0, next);
        s = next == std::string_view::npos ? std::string_view() : s.substr(next);
        long v = 0;
        if (option.rfind("irq=", 0) == 0 && !have_irq) {
            if (!parse_number(option.substr(4), 15, v) || v < 2) return false;
            out.irq = static_cast<uint8_t>(v);
            have_irq = true;
        } else if (option.rfind("base=", 0) == 0 && !have_base) {
            if (!parse_address(option.substr(5), v) || v < 0x100 || v > 0xFFF8 || v % 8 != 0) return false;
            out.base = static_cast<uint16_t>(v);
            have_base = true;
        } else {
            return false;
        }
    }
    return true;
}

// The line itself, without the port options.
bool parse_line_kind(std::string_view s, LineSetting& out) {
    // After telnet- is cut off, the fd: and listen: branches below do the rest. telnet: is the
    // telnet form of tcp: and returns at once, so "telnet-tcp:" is refused.
    if (s.rfind("telnet-", 0) == 0) {
        out.telnet = true;
        s.remove_prefix(7);
        if (s.rfind("fd:", 0) != 0 && s.rfind("listen:", 0) != 0) return false;
    } else if (s.rfind("telnet:", 0) == 0) {
        out.telnet = true;
        s.remove_prefix(7);
        out.kind = LINE_TCP;
        return parse_host_port(s, false, out.host, out.port);
    }
    if (s == "stdio" && !out.telnet) {
        out.kind = LINE_STDIO;
    } else if (s == "pty" && !out.telnet) {
        out.kind = LINE_PTY;
    } else if (s.rfind("fd:", 0) == 0) {
        long fd = 0;
        if (!parse_number(s.substr(3), 0x7FFFFFFF, fd)) return false;
        out.kind = LINE_FD;
        out.fd = static_cast<int>(fd);
    } else if (s.rfind("listen:", 0) == 0) {
        out.kind = LINE_LISTEN;
        if (!parse_host_port(s.substr(7), true, out.host, out.port)) return false;
    } else if (s.rfind("tcp:", 0) == 0 && !out.telnet) {
        out.kind = LINE_TCP;
        if (!parse_host_port(s.substr(4), false, out.host, out.port)) return false;
    } else if (s.rfind("tty:", 0) == 0 && !out.telnet) {
        out.kind = LINE_TTY;
        out.path = std::string(s.substr(4));
        if (out.path.empty()) return false;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool parse_line_setting(const std::string& text, LineSetting& setting) {
    // Without a comma, substr takes the whole text as the line. A tty path cannot contain a comma,
    // since what follows would be read as port options.
    const std::size_t comma = text.find(',');
    LineSetting out;
    if (!parse_line_kind(std::string_view(text).substr(0, comma), out)) return false;
    if (comma != std::string::npos && !parse_port_options(std::string_view(text).substr(comma), out)) return false;
    setting = out;
    return true;
}

std::unique_ptr<Line> open_line(const std::string& text, std::string& error, int com) {
    LineSetting setting;
    if (!parse_line_setting(text, setting)) {
        error = LINE_SETTING_ACCEPTS;
        if (text.find(',') != std::string::npos) error += PORT_OPTIONS_ACCEPT;
        return nullptr;
    }
    error.clear();
    // irq and base have been checked by now but go to no opener; parse_line_setting is the way to
    // get their values.
    switch (setting.kind) {
    case LINE_STDIO: return open_inherited_line(0, 1, false, text, error);
    case LINE_FD: return open_inherited_line(setting.fd, setting.fd, setting.telnet, text, error);
    case LINE_LISTEN: return open_listen_line(setting.host, setting.port, setting.telnet, text, error);
    case LINE_TCP: return open_tcp_line(setting.host, setting.port, setting.telnet, text, error);
    case LINE_TTY: return open_tty_line(setting.path, text, error);
    case LINE_PTY: return open_pty_line(com, text, error);
    }
    return nullptr;
}
