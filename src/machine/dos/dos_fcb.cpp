// INT 21h 29h: a file name from a command line into a file control block.
#include <cstring>

#include "machine/core/ascii.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_internal.h"

namespace dos {

namespace {

bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
bool is_separator(uint8_t c) { return std::strchr(":.;,=+", c) != nullptr || is_blank(c); }
bool ends_name(uint8_t c) { return c < 0x20 || std::strchr(".\"/\\[]:|<>+=;, \t", c) != nullptr; }

// Fills a blank-padded field from text; "*" fills the rest with "?".
void take_field(const uint8_t* text, std::size_t length, std::size_t& i, uint8_t* field, std::size_t width,
                bool& wild) {
    std::size_t n = 0;
    while (i < length && !ends_name(text[i])) {
        uint8_t c = ascii_upper(text[i++]);
        if (c == '*') {
            while (n < width) field[n++] = '?';
            wild = true;
            continue;
        }
        if (c == '?') wild = true;
        if (n < width) field[n++] = c;
    }
    while (n < width) field[n++] = ' ';
}

}  // namespace

// Flag bits 0x02, 0x04 and 0x08 keep the FCB's old drive, name or extension when the text gives
// none; without them these become 0 or blanks.
uint8_t parse_fcb_name(const uint8_t* text, std::size_t length, uint8_t flags, uint8_t* fcb, std::size_t& used) {
    std::size_t i = 0;
    while (i < length && is_blank(text[i])) ++i;
    if (flags & 0x01) {
        while (i < length && is_separator(text[i])) ++i;
    }
    uint8_t result = 0;
    if (i + 1 < length && text[i + 1] == ':' && ascii_upper(text[i]) >= 'A' && ascii_upper(text[i]) <= 'Z') {
        const int drive = ascii_upper(text[i]) - 'A';
        fcb[0] = static_cast<uint8_t>(drive + 1);
        // An unknown drive does not stop the parse: the name is still filled in, and 0xFF outranks
        // the wildcard result at the end.
        if (dos_state().drives[drive].empty() && !is_machine_drive(drive)) result = 0xFF;
        i += 2;
    } else if (!(flags & 0x02)) {
        fcb[0] = 0;
    }
    bool wild = false;
    uint8_t name[8], ext[3];
    const std::size_t name_start = i;
    take_field(text, length, i, name, sizeof name, wild);
    // An unmoved i means no name was read, and name then holds blanks.
    if (i > name_start || !(flags & 0x04)) std::memcpy(fcb + 1, name, sizeof name);
    // A dot counts as giving an extension even with nothing after it, so "A." blanks the field
    // whatever the flags.
    if (i < length && text[i] == '.') {
        ++i;
        take_field(text, length, i, ext, sizeof ext, wild);
        std::memcpy(fcb + 9, ext, sizeof ext);
    } else if (!(flags & 0x08)) {
        std::memset(fcb + 9, ' ', 3);
    }
    used = i;
    if (result == 0 && wild) result = 1;
    return result;
}

}  // namespace dos
