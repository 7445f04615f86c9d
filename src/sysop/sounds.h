// The sysop keys' tones on the PC speaker.
#pragma once

#include <cstdint>

// 200 Hz for 5 ms.
void beep();
// From from_hz to to_hz (either way), 1 ms a hertz, then silence.
void tone_sweep(uint16_t from_hz, uint16_t to_hz);
