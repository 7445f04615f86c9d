// The sysop's changes to the caller: access level, time limit, the VIP and
// kill marks. Each refreshes what the status bar shows of it and sounds.
#pragma once

#include <cstdint>

constexpr uint16_t SECURITY_LEVEL_MAX = 255;
constexpr int16_t TIME_LIMIT_MAX = 999;

// The level (one above 255 taken as 255) plus delta, within 0..255.
void change_security_level(int delta);
// The time limit plus delta, at most 999 going up, at least 0 going down.
void change_time_limit(int delta);
void toggle_vip_user();
// With a sweep: down from 4000 Hz when the mark goes on, up from 2000 Hz when it goes off.
void toggle_kill_user();
