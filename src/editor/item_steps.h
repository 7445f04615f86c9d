// The value one key press (Enter, Right or Left) gives a stepped setting.
#pragma once

#include <cstdint>

// Screen lengths 1..50, wrapping round; above 50 Enter/Right keep the value
// and Left counts down, 0 stays on Left.
uint16_t next_screen_length(uint16_t value, uint8_t key);
// Computer types 0..last; values above the table (21 and up) give 0 on
// Enter/Right and last on Left.
int next_computer_type(int value, uint8_t key, int last);
// Languages and protocols 1..last, wrapping round; a value above last gives
// 1 on Enter/Right and one less on Left; a value outside the table (0, or
// above 10) gives 1 on Enter/Right and last on Left.
int next_choice(int value, uint8_t key, int last);

// The last value of each choice: non-empty names from the first, without a gap.
int computer_type_last();   // 0..20
int language_last();        // 1..10
int protocol_last();        // 1..10
