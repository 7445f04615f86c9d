// The local screen between 25 lines and the 8x8-font mode (43 lines on EGA,
// 50 on VGA), with the status bar kept above the output.
#pragma once

#include <cstdint>

// Text mode 3 with the 8x8 font.
constexpr uint16_t SCREEN_MODE_TALL = 259;

extern bool tall_screen;   // the local screen is in the 8x8-font mode

// INT 10h AX=1200h BL=10h: an EGA or VGA answers by changing CX.
bool ega_or_vga_present();
// To the tall mode when there is an EGA or VGA and the screen is short; else
// back to 25 lines (mode 7 on a monochrome screen). The text attribute stays;
// the bar, when shown, is drawn again.
void toggle_screen_lines();

// tall_screen back to false (tests, and program start).
void reset_screen_lines();
