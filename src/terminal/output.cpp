#include "terminal/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "machine/core/process.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"
#include "machine/video/renderer.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "terminal/caller_charset.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"
#include "terminal/macros.h"

namespace {

constexpr uint8_t BEL = 7;

}  // namespace

// wait_for_output_room returns at once while the driver has room.
void output_detail::send_after_wait(uint8_t b) {
    wait_for_output_room();
    port_driver().transmit_byte(door_port, b);
}

void output_detail::send_converted(uint8_t b) {
    for (char u : utf8_form(b)) send_after_wait(static_cast<uint8_t>(u));
}

namespace {

// The bytes as they stand: each block the driver takes whole or in part,
// and when it has no room, a byte after the wait for it.
void send_as_they_stand(const uint8_t* data, std::size_t n) {
    while (n > 0) {
        uint16_t sent = 0;
        transmit_block(door_port, data, static_cast<uint16_t>(std::min<std::size_t>(n, UINT16_MAX)), sent);
        if (sent == 0) {
            output_detail::send_after_wait(*data);
            sent = 1;
        }
        data += sent;
        n -= sent;
    }
}

// A UTF-8 caller's characters, gathered in pieces of this many bytes.
constexpr std::size_t UTF8_PIECE = 1024;

void send_as_utf8(const uint8_t* data, std::size_t n) {
    char piece[UTF8_PIECE + 4];
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (char u : utf8_form(data[i])) piece[used++] = u;
        if (used >= UTF8_PIECE || i + 1 == n) {
            send_as_they_stand(reinterpret_cast<const uint8_t*>(piece), used);
            used = 0;
        }
    }
}

}  // namespace

void send_bytes(const uint8_t* data, std::size_t n) {
    if (caller_charset != CallerCharset::CP437) [[unlikely]] {
        send_as_utf8(data, n);
        return;
    }
    send_as_they_stand(data, n);
}

namespace {

// pipe_codes: translate pipe codes (print passes pipe_codes_enabled).
void output(const PString& text, bool line_end, bool pipe_codes) {
    PString copy = text;
    if (carrier_check && !carrier_present(door_port)) carrier_lost();
    if (pipe_codes && copy.contains('|')) translate_pipe_codes(copy);
    if (macros_enabled && copy.contains('@')) expand_macros(copy);
    if (x_codes_enabled && copy.contains('@')) translate_x_codes(copy);
    if (line_end) copy += "\r\n";
    if (strip_bells && copy.contains(BEL)) {
        PString kept;
        for (std::size_t i = 0; i < copy.size(); ++i)
            if (copy[i] != BEL) kept.push_back(copy[i]);
        copy = kept;
    }
    local_write_text(local_screen, copy);
    if (local_mode) return;
    send_bytes(copy.data(), copy.size());
}

}  // namespace

void print(const PString& text) { output(text, false, pipe_codes_enabled); }

void print_line(const PString& text) { output(text, true, pipe_codes_enabled); }

void new_line() { print("\r\n"); }

void clear_screen() { print("\x1b[2J"); }

void save_cursor() { print("\x1b[s"); }

void restore_cursor() { print("\x1b[u"); }

void goto_xy(uint8_t column, uint8_t row) {
    print("\x1b[" + number_text(row, 0) + ";" + number_text(column, 0) + "H");
}

void set_colour(uint8_t foreground, uint8_t background) {
    if (!ansi_enabled) return;
    // Its own pipe codes are translated whatever pipe_codes_enabled says.
    output("|" + two_digits(foreground) + "|" + two_digits(background + 40), false, true);
}
