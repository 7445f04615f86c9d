// A terminal's view of bytes sent to it, for the tests of what the machine
// draws: an independent emulator (pyte) renders them, and the bytes are read
// from the terminal's side of a pty or a socket.
#pragma once

#include <string>
#include <vector>

// What pyte shows after the bytes: the rows as UTF-8, then for each row the
// PC attribute of each cell as two hex digits (bright foreground from pyte's
// bold), then the cursor "col row hidden".
struct PyteView {
    std::vector<std::string> rows;
    std::vector<std::string> attrs;
    std::string cursor;
};

PyteView run_pyte(const std::string& bytes, int cols, int rows);

// What a descriptor delivers: waits up to first_ms for the first bytes, then
// reads until nothing more comes for quiet_ms (or the other side closes).
std::string drain(int fd, int first_ms = 2000, int quiet_ms = 50);
