// The settings screen's state for one run of the editor.
#pragma once

#include <cstdint>

#include "editor/settings_items.h"
#include "machine/core/pstring.h"

extern Item current_item;          // the highlighted item
extern Item previous_item;         // highlighted before the last move
extern PString digit_buffer;       // "1" while a two-digit item number is pending, else empty
extern bool node_status_changed;   // the hidden-user setting was changed

// Puts the four variables back to their start values.
void reset_editor_state();
