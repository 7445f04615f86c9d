// Start-up and the exit sequence of the door.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// The local screen's text attribute and video mode when the door started.
extern uint8_t saved_text_attr;
extern uint16_t saved_video_mode;

// The kit's start-up: exit handler, command line, home directory, host files,
// local or remote operation, defaults for a missing host configuration.
void door_start();
// The exit sequence; installed by door_start as the exit procedure.
void door_exit();

// Puts the start-up state of this module back (tests).
void reset_door_start();
