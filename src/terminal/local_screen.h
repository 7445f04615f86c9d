// The local screen: an ANSI interpreter over the text console (or ANSI.SYS
// when installed), cursor shape, BIOS cursor placement, Shift test, beep.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// Interpreter settings (fixed in the door; tests may change them).
struct LocalScreenSettings {
    bool use_ansi_sys = true;
    bool keep_text_mode = true;
    bool erase_default_zero = false;
    bool reverse_drops_blink = false;
    bool margin_wrap_fix = false;
    uint8_t screen_columns = 80;
    uint8_t screen_rows = 25;
};
extern LocalScreenSettings local_screen_settings;

// Once at program start: resets the interpreter, its settings and the
// remembered cursor shape ("U").
void local_screen_init();
void local_write_text(const PString& text);
void local_write_char(uint8_t c);
// Multiplex interrupt 2Fh AX=1A00h answers AL=FFh.
bool ansi_sys_present();

// 'B' block, 'H' half, 'U' underline, 'N' hidden (case ignored); others do nothing.
void set_cursor_shape(char shape);
void hide_cursor();
void restore_cursor_shape();
char cursor_shape_letter();   // the remembered letter

// Hardware cursor of page 0 through INT 10h AH=02h; 1-based.
void bios_goto_xy(uint8_t column, uint8_t row);
bool shift_held();
void local_beep();
