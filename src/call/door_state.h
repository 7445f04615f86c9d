// Door-wide state: set up at start-up, read by many subsystems.
#pragma once

#include <cstdint>

#include "call/records.h"
#include "machine/core/pstring.h"

struct PortRecord;
struct ModemRecord;

struct CallStart {
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

extern CallerRecord caller;
extern HostConfig host;
extern PString conference_name;

extern uint8_t node_number;
extern PString home_dir;
extern bool drop_loaded;
extern bool config_loaded;
extern bool ansi_enabled;
extern bool local_mode;
extern bool carrier_check;
extern bool strip_bells;
extern bool time_limit_on;
extern int16_t time_limit_minutes;
extern CallStart call_start;
extern bool monochrome;
extern bool key_from_remote;   // the last key came from the caller
extern bool input_escaped;     // the last line input ended with Esc
extern PString about_line;

// Status-bar colours (text 0, highlight 4, background 15; on a monochrome
// screen 0, 0, 15).
extern uint8_t bar_text_colour;
extern uint8_t bar_highlight_colour;
extern uint8_t bar_background_colour;

// Output switches.
extern bool pipe_codes_enabled;
extern bool macros_enabled;
extern bool x_codes_enabled;

// The caller's port and modem object (null in local mode).
extern PortRecord* door_port;
extern ModemRecord* door_modem;
// A caller is on the line: a remote call, on the door's port.
bool caller_on_line();

// Puts every variable above back to its start value, and empties the list of
// failed updates (tests, and program start).
void reset_door_state();
