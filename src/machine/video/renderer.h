// The renderer: shows video memory on the local terminal. CP437 is shown as
// UTF-8, the 16 PC colours with SGR (bright foregrounds as 90-97, blink as
// SGR 5), the cursor at its BIOS position with its shape (DECSCUSR block or
// underline, hidden with ?25l). Only cells that changed since the last frame
// are sent, with few cursor moves, in one write; frames are sent when the
// door waits (every idle call) and at the end. It draws on the normal screen
// (no alternate screen): the first frame clears it, the last one leaves the
// final screen standing with the cursor on the line below its last non-blank
// row, and the terminal's modes are restored. A terminal smaller than the
// screen shows the part around the cursor and says so in its last row (see
// cut_view.h); a resized terminal (SIGWINCH) is drawn again at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/video/cut_view.h"
#include "machine/video/screen_view.h"

// True when the renderer draws on a real terminal.
bool local_terminal_attached();
// True when the renderer draws on a real terminal and fd is that terminal.
bool renderer_draws_on(int fd);
// Sends what changed since the last frame (nothing when headless).
void render_now();
// Rings the terminal's bell (the speaker, when VEXLOR_BELL is on), and the
// attached sysop's (console_socket.h).
void renderer_bell();

// Starts drawing on a device: path "" is the controlling terminal (/dev/tty).
// A terminal is put into raw mode and gives the local keys; any other file
// (a pipe, a regular file) only receives the frames. False when it cannot be
// opened; the machine stays headless then.
bool renderer_start(const std::string& path);
// The last frame, the cursor below the last non-blank row, the terminal's
// modes back. Safe to call when not started, and more than once.
void renderer_stop();
// The descriptor the terminal's keys can be read from (-1: none).
int renderer_key_fd();
// The terminal drawn on, by path ("/dev/tty" for the controlling one); "" when not on a terminal.
std::string renderer_terminal();
// Lends the terminal to another program: the last frame, the cursor below
// it, the terminal's own modes back; nothing is drawn until resumed. False
// when not drawing on a terminal.
bool renderer_pause();
// Takes the terminal back after renderer_pause: raw mode, and the whole screen drawn again.
void renderer_resume();

// The top rows of the screen that stay in view when the terminal is too
// short for the whole screen: the status bar calls this with 2 when it shows
// its two rows and with 0 when it hides them. Kept across mode switches.
void renderer_keep_top_rows(int rows);
// The local screen as it is now (video memory, the BIOS cursor, the kept rows).
ScreenView local_screen_view();

// Builds the bytes of a frame from a screen and what the terminal shows
// (kept apart from any descriptor, for tests and measurements).
class FrameBuilder {
public:
    using Screen = ScreenView;
    // False when the size is the one already set.
    bool set_terminal_size(int cols, int rows);
    // The next frame clears the terminal and draws every cell.
    void invalidate() { valid_ = false; }
    // Appends the bytes that bring the terminal to the screen (to the part of
    // it the terminal shows when the screen does not fit).
    void frame(const Screen& s, std::string& out);
    // Appends the closing bytes: colours and cursor back to normal, the
    // cursor on the line below the last non-blank row of s (on a cut view,
    // on its last row, with the note erased).
    void leave(const Screen& s, std::string& out);
    // SGR sequence of a PC attribute.
    static void append_sgr(uint8_t attr, std::string& out);

private:
    void move_to(int col, int row, const Screen& s, std::string& out);
    CutView cut_;
    int term_cols_ = 80, term_rows_ = 25;
    bool valid_ = false;
    int shown_cols_ = 0, shown_rows_ = 0;
    std::vector<uint8_t> shown_;         // the cells the terminal shows (char, attr)
    std::vector<bool> row_known_;        // false: every cell of the row must be drawn
    int cur_col_ = -1, cur_row_ = -1;    // terminal cursor, -1 unknown
    int sgr_ = -1;                       // attribute the terminal writes with, -1 unknown
    int visible_ = -1;                   // cursor shown (1), hidden (0), unknown (-1)
    int shape_ = -1;                     // DECSCUSR sent: 1 block, 3 underline, -1 none
};
