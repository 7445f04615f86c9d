// The sysop's hotkeys: every key of the local keyboard that a wait reads is
// offered here first (the caller's keys never are). A hotkey acts and is
// consumed; any other key goes on to the program.
#pragma once

#include <cstdint>

// Alt+letter key codes (128 + scan code).
enum : uint8_t {
    KEY_ALT_Q = 144,
    KEY_ALT_T = 148,
    KEY_ALT_S = 159,
    KEY_ALT_G = 162,
    KEY_ALT_H = 163,
    KEY_ALT_J = 164,
    KEY_ALT_L = 166,
    KEY_ALT_Z = 172,
    KEY_ALT_C = 174,
};

// True when key was a hotkey and has been acted on.
bool handle_sysop_key(uint8_t key);
// Makes every key wait offer its local keys to handle_sysop_key.
void install_sysop_hotkeys();
