/*
 * Draws a four-row box, 79 columns wide, then goes back to write the two texts into its middle
 * line. The columns for the texts are read from the cursor while that line is drawn, as the colour
 * sequences in the strings take no place on the screen.
 */
#include "terminal/title_box.h"

#include "basics/text_format.h"
#include "machine/video/crt.h"
#include "terminal/local_screen.h"

namespace {

constexpr const char* FRAME_COLOUR = "\x1b[1;8m";
constexpr const char* MARK_COLOUR = "\x1b[0;1m";

PString frame(const PString& s) { return FRAME_COLOUR + s; }
PString mark(const PString& s) { return MARK_COLOUR + s; }

}  // namespace

void draw_title_box(const PString& title, const PString& second_line) {
    // The gaps in the middle line are 36 and 33 cells, so 33 and 32 characters leave the frame
    // whole.
    const PString t = left_part(33, title);
    const PString s = left_part(32, second_line);

    local_write_text(local_screen, frame(repeat_char(' ', 37)) + mark("______") + "\r\n");
    local_write_text(local_screen, frame("\xda" + repeat_char(0xC4, 36)) + mark("\\    /") + frame(repeat_char(0xC4, 35) + "\xbf") + "\r\n");
    local_write_text(local_screen, frame("\xb3 "));
    const uint8_t title_column = crt::wherex();
    local_write_text(local_screen, repeat_char(' ', 36) + mark("\\  /") + frame("   "));
    const uint8_t second_column = crt::wherex();
    local_write_text(local_screen, repeat_char(' ', 33) + "\xb3\r\n");
    local_write_text(local_screen, frame("\xc0" + repeat_char(0xC4, 38)) + mark("\\/") + frame(repeat_char(0xC4, 37) + "\xd9") + "\r\n");

    // The texts go on the middle line, two rows above the cursor, also when
    // drawing the box scrolled the screen.
    const uint8_t row = crt::wherey() > 2 ? static_cast<uint8_t>(crt::wherey() - 2) : 1;
    // With the cursor on row 10 below the box, the middle line is row 8.
    crt::gotoxy(title_column, row);
    local_write_text(local_screen, mark(t));
    crt::gotoxy(second_column, row);
    local_write_text(local_screen, mark(s) + "\r\n");
    // The first line end reached the bottom border; this one leaves the box.
    local_write_text(local_screen, "\r\n");
}
