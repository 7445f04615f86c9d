// The settings screen's state for one run of the editor.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

extern uint8_t current_item;       // 1..14, the highlighted item
extern uint8_t previous_item;      // 1..14, highlighted before the last move
extern PString digit_buffer;       // "1" while a two-digit item number is pending, else empty
extern bool node_status_changed;   // the hidden-user setting was changed

// Puts the four variables back to their start values.
void reset_editor_state();
