// What Enter, Right and Left do to each setting.
#pragma once

#include <cstdint>

#include "editor/settings_items.h"

// Acts on item with key (Enter, Right or Left): changes the caller's field
// and redraws the value; nothing for a closed item or a key the item does
// not take. Leaves the cursor in the item-number field.
void act_on_item(Item item, uint8_t key);
// Whether act_on_item opens a line input in the item's row for the key.
bool item_takes_input(Item item, uint8_t key);
// While an item's text is edited: its brackets drawn again, then the input's
// text, the cursor where the typing goes on; nothing otherwise.
void redraw_open_input();
