// The settings editor: the program's own screen and key loop.
#pragma once

#include <cstdint>

#include "editor/settings_items.h"

// Loads the editor's files, draws the screen (and installs its redraw for
// the sysop's actions) and runs the key loop; ends the program (exit code 0
// on Esc) and never returns.
[[noreturn]] void run_settings_editor();

// The whole screen from the loaded look; item 1 highlighted, no digit pending.
void draw_settings_screen();
// The screen cleared and drawn again as it stands: the item highlighted, the
// digit pending, an input open in an item's row with its text and cursor.
// The sysop's actions that write over the screen call it when they return.
void redraw_settings_screen();
// Redraws old_item's label plain and new_item's highlighted, then the
// item-number field, and parks the cursor there.
void highlight(Item new_item, Item old_item);
// The cursor into the item-number field: column 30 + digits pending, row 18.
void park_cursor();
// One key of the loop; false for Esc (the loop ends). While more keys are
// waiting, the moves they make are drawn once, after the last of them.
bool settings_key(uint8_t key);
// Leaving with Esc: the node status when hidden was changed, the cursor to
// row 20, exit code 0.
[[noreturn]] void leave_settings_editor();
