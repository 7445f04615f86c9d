/*
 * Switches the local screen between its two heights, then refits what depends on the row count:
 * the ANSI interpreter's setting, the output window and the bar.
 */
#include "sysop/screen_lines.h"

#include "call/door_state.h"
#include "console/bar_pages.h"
#include "console/status_bar.h"
#include "machine/core/cpu.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "terminal/local_screen.h"

bool tall_screen = false;

bool ega_or_vga_present() {
    Regs r;
    r.ax = 0x1200;
    r.set_bl(0x10);
    // A BIOS without this call leaves CX as it was, so FFFFh coming back means no EGA or VGA.
    r.cx = 0xFFFF;
    intr(0x10, r);
    return r.cx != 0xFFFF;
}

void toggle_screen_lines() {
    if (ega_or_vga_present() && !tall_screen) {
        crt::text_mode(SCREEN_MODE_TALL);
        tall_screen = true;
    } else {
        crt::text_mode(monochrome ? crt::MODE_MONO : crt::MODE_CO80);
        tall_screen = false;
    }
    // The local ANSI screen erases to the last row of the mode in use.
    local_screen.settings.screen_rows = crt::screen_rows();
    if (bar_shown) {
        crt::window(1, BAR_ROWS + 1, BAR_COLUMNS, crt::screen_rows());
        show_bar_page(bar_page);
    } else {
        crt::window(1, 1, BAR_COLUMNS, crt::screen_rows());
    }
}

// Clears only the flag; the video mode itself does not change.
void reset_screen_lines() { tall_screen = false; }

namespace {
const KitReset screen_lines_reset{reset_screen_lines};
}  // namespace
