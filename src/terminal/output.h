// The one output path to the caller and the local screen: code translation,
// macros, the local ANSI interpreter, then the port, byte by byte.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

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
// Foreground 0-15 (20-35 blinking), background 0-7, as pipe codes; nothing
// when ansi_enabled is off.
void set_colour(uint8_t foreground, uint8_t background);
// One byte of text to the caller: waits until the driver can take a byte
// (wait_for_output_room: a caller who stopped reading ends the call), then
// hands it over; for a UTF-8 caller the byte's character goes out
// (caller_charset.h). Binary data does not come here.
void send_byte(uint8_t b);
