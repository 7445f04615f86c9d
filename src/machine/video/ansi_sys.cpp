// DOS fast console output (INT 29h). With ANSI.SYS loaded the bytes pass a
// small ANSI.SYS: ESC [ with up to 8 parameters and the finals A B C D (moves,
// stopped at the screen edge), H and f (position), J (clear the screen and
// home), K (clear to the end of the line), m (0 1 5 7 8 30-37 40-47), s and u
// (save and restore the cursor); other sequences are swallowed. Without it the
// bytes go to the BIOS teletype output.
#include <algorithm>

#include "machine/core/bios.h"
#include "machine/core/machine.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"

namespace {

// Holds what must outlast one byte, as sequences arrive a byte per call: where the parser stands,
// the parameters so far, the colours and the saved cursor. attr is derived from the flags and
// colours by compose.
struct AnsiSys {
    explicit AnsiSys(Machine&) {}
    enum { TEXT, ESCAPE, PARAMS } state = TEXT;
    int params[8] = {};
    int count = 0;
    uint8_t attr = 0x07;
    bool bold = false, blink = false, reverse = false, concealed = false;
    uint8_t fg = 7, bg = 0;
    uint8_t saved_col = 0, saved_row = 0;

    void compose() {
        uint8_t f = static_cast<uint8_t>(fg | (bold ? 8 : 0)), b = bg;
        // Bold goes with the foreground before the swap, and the 3-bit background drops it: bold
        // red on black is 0Ch, reversed it is 40h. Concealing comes last so that the text takes
        // the background really shown.
        if (reverse) std::swap(f, b);
        if (concealed) f = b;
        attr = static_cast<uint8_t>((b & 7) << 4 | (f & 0x0F) | (blink ? 0x80 : 0));
    }
};

// ANSI has red in bit 0 and blue in bit 2, the PC the other way round: 31 (red) becomes 4, 33
// becomes 6.
constexpr uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void put_text(AnsiSys& a, uint8_t c) {
    if (c == 7 || c == 8 || c == 10 || c == 13) {
        video::teletype(c);
        return;
    }
    uint8_t col = video::cursor_col(), row = video::cursor_row();
    uint8_t* cell = video::cell(col, row);
    cell[0] = c;
    cell[1] = a.attr;
    // The wrap happens right after the last column is written. On the bottom row the screen
    // scrolls instead and the row stays.
    if (++col >= video::cols()) {
        col = 0;
        if (row + 1 >= video::rows()) {
            video::scroll(1, a.attr, 0, 0, static_cast<uint8_t>(video::rows() - 1),
                          static_cast<uint8_t>(video::cols() - 1));
        } else {
            ++row;
        }
    }
    video::set_cursor(col, row);
}

void execute(AnsiSys& a, uint8_t f) {
    const int last_col = video::cols() - 1, last_row = video::rows() - 1;
    int col = video::cursor_col(), row = video::cursor_row();
    // A missing or zero parameter means the default, so ESC [ ; 5 H goes to row 0, column 4.
    auto p = [&](int i, int dflt) { return i < a.count && a.params[i] > 0 ? a.params[i] : dflt; };
    switch (f) {
        case 'A': row = std::max(0, row - p(0, 1)); break;
        case 'B': row = std::min(last_row, row + p(0, 1)); break;
        case 'C': col = std::min(last_col, col + p(0, 1)); break;
        case 'D': col = std::max(0, col - p(0, 1)); break;
        case 'H':
        case 'f':
            row = std::min(last_row, p(0, 1) - 1);
            col = std::min(last_col, p(1, 1) - 1);
            break;
        case 'J':
            // Scrolling by 0 lines blanks the window in the current attribute, as in the BIOS
            // call. The parameter is not looked at, so ESC [ J clears like ESC [ 2 J.
            video::scroll(0, a.attr, 0, 0, static_cast<uint8_t>(last_row), static_cast<uint8_t>(last_col));
            row = col = 0;
            break;
        case 'K':
            video::scroll(0, a.attr, static_cast<uint8_t>(row), static_cast<uint8_t>(col), static_cast<uint8_t>(row),
                          static_cast<uint8_t>(last_col));
            break;
        case 'm':
            // Zero has a meaning here, so p is not used; a bare ESC [ m makes one round with 0.
            // ESC [ 0;1;31 m resets, then gives 0Ch; compose runs once after the last parameter.
            for (int i = 0; i < std::max(a.count, 1); ++i) {
                int v = i < a.count ? a.params[i] : 0;
                if (v == 0) {
                    a.bold = a.blink = a.reverse = a.concealed = false;
                    a.fg = 7;
                    a.bg = 0;
                } else if (v == 1) a.bold = true;
                else if (v == 5) a.blink = true;
                else if (v == 7) a.reverse = true;
                else if (v == 8) a.concealed = true;
                else if (v >= 30 && v <= 37) a.fg = ansi_to_pc[v - 30];
                else if (v >= 40 && v <= 47) a.bg = ansi_to_pc[v - 40];
            }
            a.compose();
            return;
        case 's':
            a.saved_col = static_cast<uint8_t>(col);
            a.saved_row = static_cast<uint8_t>(row);
            return;
        case 'u':
            // Held to the screen, which may have become smaller since the save.
            col = std::min<int>(a.saved_col, last_col);
            row = std::min<int>(a.saved_row, last_row);
            break;
        default:
            return;
    }
    video::set_cursor(static_cast<uint8_t>(col), static_cast<uint8_t>(row));
}

void ansi_sys_write(AnsiSys& a, uint8_t c) {
    switch (a.state) {
        case AnsiSys::TEXT:
            if (c == 0x1B)
                a.state = AnsiSys::ESCAPE;
            else
                put_text(a, c);
            return;
        case AnsiSys::ESCAPE:
            if (c == '[') {
                a.state = AnsiSys::PARAMS;
                a.count = 0;
                // Digits add to what is there, so old values must go.
                std::fill(std::begin(a.params), std::end(a.params), 0);
            } else {
                a.state = AnsiSys::TEXT;
            }
            return;
        case AnsiSys::PARAMS:
            if (c >= '0' && c <= '9') {
                if (a.count == 0) a.count = 1;
                // Digits are ignored once a value has reached 10000, so it stays below 100000 and
                // cannot overflow; a count of at most 8 keeps the index in the array.
                if (a.count <= 8 && a.params[a.count - 1] < 10000) a.params[a.count - 1] = a.params[a.count - 1] * 10 + (c - '0');
            } else if (c == ';') {
                if (a.count == 0) a.count = 1;
                if (a.count < 8) ++a.count;
            } else if (c == '=' || c == '?') {
                // mode prefixes
            } else {
                // Any other byte ends the sequence, a control character too; execute ignores
                // finals it does not know.
                a.state = AnsiSys::TEXT;
                execute(a, c);
            }
            return;
    }
}

}  // namespace

void fast_console_write(uint8_t c) {
    if (bios_ansi_sys())
        ansi_sys_write(machine_part<AnsiSys>(), c);
    else
        video::teletype(c);
}
