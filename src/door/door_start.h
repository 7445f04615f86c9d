// Start-up and the exit sequence of the door.
#pragma once

#include <cstdint>

#include "machine/pstring.h"

// Status-bar colours (text 0, highlight 4, background 15; on a monochrome screen
// 0, 0, 15).
extern uint8_t bar_text_colour;
extern uint8_t bar_highlight_colour;
extern uint8_t bar_background_colour;

// The local screen's text attribute and video mode when the door started.
extern uint8_t saved_text_attr;
extern uint16_t saved_video_mode;

// The kit's start-up: exit handler, command line, home directory, host files,
// local or remote operation, defaults for a missing host configuration.
void door_start();
// The exit sequence; installed by door_start as the exit procedure.
void door_exit();
// The command-line error report; ends the program with exit code n.
[[noreturn]] void abnormal_termination(uint8_t n);
// The help screen; ends the program with exit code 0.
[[noreturn]] void show_switch_help();

// Writes a local-only text line (CP437) to the local screen, and to standard
// output as UTF-8 when no terminal shows the local screen.
void local_only_line(const PString& text);

// Puts the start-up state of this module back (tests).
void reset_door_start();
