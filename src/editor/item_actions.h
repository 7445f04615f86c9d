// What Enter, Right and Left do to each setting.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// Acts on item with key (Enter, Right or Left): changes the caller's field
// and redraws the value; nothing for a closed item or a key the item does
// not take. Leaves the cursor in the item-number field.
void act_on_item(uint8_t item, uint8_t key);

// The value after one key press (key Enter, Right or Left).
uint16_t next_screen_length(uint16_t value, uint8_t key);
// Computer types 0..last; values above the table (21 and up) give 0 on
// Enter/Right and last on Left.
int next_computer_type(int value, uint8_t key, int last);
// Languages and protocols 1..last; a value outside 1..last gives 1 on
// Enter/Right and last on Left.
int next_choice(int value, uint8_t key, int last);

// The last value of each choice: non-empty names from the first, without a gap.
int computer_type_last();   // 0..20
int language_last();        // 1..10
int protocol_last();        // 1..10

// "dd-mm-yy" of today.
PString today_text();
