/*
 * Holds the door's shared state as plain globals and can put them all back to their start values
 * in one call.
 */
#include "call/door_state.h"

#include "call/failed_updates.h"
#include "serial/kit_state.h"

CallerRecord caller;
HostConfig host;
PString conference_name;

uint8_t node_number = 0;
PString home_dir;
bool drop_loaded = false;
bool config_loaded = false;
bool ansi_enabled = false;
// Together with the null door_port this makes caller_on_line false at start; both must change
// before a caller counts as present.
bool local_mode = true;
bool carrier_check = true;
bool strip_bells = false;
bool time_limit_on = true;
int16_t time_limit_minutes = 0;
CallStart call_start;
bool monochrome = false;
bool key_from_remote = false;
bool input_escaped = false;
PString about_line;

uint8_t bar_text_colour = 0;
uint8_t bar_highlight_colour = 4;
uint8_t bar_background_colour = 15;

bool pipe_codes_enabled = true;
bool macros_enabled = true;
bool x_codes_enabled = true;

PortRecord* door_port = nullptr;
ModemRecord* door_modem = nullptr;

bool caller_on_line() { return !local_mode && door_port != nullptr; }

// Repeats the initialisers above by hand: a variable added or given a new start value must be
// changed in both places, or a reset leaves a state that differs from a fresh start.
void reset_door_state() {
    caller.clear();
    host.clear();
    conference_name.clear();
    node_number = 0;
    home_dir.clear();
    drop_loaded = false;
    config_loaded = false;
    ansi_enabled = false;
    local_mode = true;
    carrier_check = true;
    strip_bells = false;
    time_limit_on = true;
    time_limit_minutes = 0;
    call_start = {};
    monochrome = false;
    key_from_remote = false;
    input_escaped = false;
    about_line.clear();
    bar_text_colour = 0;
    bar_highlight_colour = 4;
    bar_background_colour = 15;
    pipe_codes_enabled = true;
    macros_enabled = true;
    x_codes_enabled = true;
    door_port = nullptr;
    door_modem = nullptr;
    // The failed updates live outside this file's variables, so they need their own call.
    clear_failed_updates();
}

namespace {
const KitReset door_state_reset{reset_door_state};
}  // namespace
