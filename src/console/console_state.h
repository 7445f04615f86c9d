// One saved slot for the local console: the cursor (relative to the output
// window) and the text attribute. The status bar and the transfer window
// save it before they draw outside the output and put it back afterwards.
#pragma once

#include <cstdint>

struct SavedConsole {
    uint8_t column = 1;
    uint8_t row = 1;
    uint8_t attr = 7;
};

// The slot; the status bar moves its row when the window moves under it.
extern SavedConsole saved_console;

void save_console_state();
// The cursor back to the saved place (ignored when outside the window) and
// the saved attribute.
void restore_console_state();
