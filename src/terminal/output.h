// The one output path to the caller and the local screen: code translation,
// macros, the local ANSI interpreter, then the port (each text one block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "call/door_state.h"
#include "machine/core/pstring.h"
#include "serial/port.h"
#include "terminal/caller_charset.h"

// Translates codes and macros in a copy of text, shows it locally and sends it
// to the caller (unless local_mode). Ends the door with exit code 99 when
// carrier_check is on and the carrier is gone.
void print(const PString& text);
// As print, with "\r\n" appended after the translation.
void print_line(const PString& text);
void new_line();
void clear_screen();     // "\x1b[2J"
void save_cursor();      // "\x1b[s"
void restore_cursor();   // "\x1b[u"
// "\x1b[row;colH"; column and row count from 1.
void goto_xy(uint8_t column, uint8_t row);
// Foreground 0-15 (20-35 blinking), background 0-7, as pipe codes printed
// with pipe codes on (pipe_codes_enabled is not changed); nothing when
// ansi_enabled is off.
void set_colour(uint8_t foreground, uint8_t background);
// Bytes of text to the caller as send_byte sends each, in blocks through
// the driver (transmit_block) as far as it has room, and for the rest the
// wait of send_byte. print and display files send their text this way.
void send_bytes(const uint8_t* data, std::size_t n);
// One byte of text to the caller: waits until the driver can take a byte
// (wait_for_output_room: a caller who stopped reading ends the call), then
// hands it over; for a UTF-8 caller the byte's character goes out
// (caller_charset.h). Binary data does not come here.
namespace output_detail {
void send_after_wait(uint8_t b);
void send_converted(uint8_t b);
}  // namespace output_detail
inline void send_byte(uint8_t b) {
    if (caller_charset != CallerCharset::CP437) [[unlikely]] {
        output_detail::send_converted(b);
        return;
    }
    if (!port_driver().output_ready(door_port)) [[unlikely]] {
        output_detail::send_after_wait(b);
        return;
    }
    port_driver().transmit_byte(door_port, b);
}
