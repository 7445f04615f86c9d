// The final screen as a file: every text row as UTF-8 (CP437 glyphs, trailing
// spaces trimmed), one line a row, then an empty line, then the attribute map:
// one line a row, two upper-case hex digits a cell. VEXLOR_SCREEN_DUMP=FILE
// writes it at exit; tools and tests read it back with read_screen_dump().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenDump {
    std::vector<std::string> rows;                 // UTF-8, trailing spaces trimmed
    std::vector<std::vector<uint8_t>> attributes;  // one byte a cell, row by row
    // Text of a row ("" past the end), the attribute of a cell (0 past the end); 0-based.
    std::string row(std::size_t r) const { return r < rows.size() ? rows[r] : std::string(); }
    uint8_t attribute(std::size_t col, std::size_t r) const {
        return r < attributes.size() && col < attributes[r].size() ? attributes[r][col] : 0;
    }
    bool contains(const std::string& text) const;
};

// The current machine's screen in the dump format.
std::string screen_dump_text();
bool write_screen_dump(const std::string& path);
// False when the text is not a dump (the row counts of both halves differ,
// no separating empty line, a bad hex digit).
bool parse_screen_dump(const std::string& text, ScreenDump& out);
bool read_screen_dump(const std::string& path, ScreenDump& out);
