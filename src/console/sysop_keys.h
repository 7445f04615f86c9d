// The sysop's hotkeys at the local keyboard.
#pragma once

#include <cstdint>

// Offers a local key to the hotkeys; true when one of them handled it (the
// key is then consumed). Handles none yet.
bool handle_sysop_key(uint8_t key);
