// Code page 437, the PC's character set, and its Unicode glyphs.
#pragma once

#include <cstdint>
#include <string>

// CP437 byte to the Unicode code point of its screen glyph (0 shows as a
// space, 1 as U+263A ...), and a UTF-8 encoding of a CP437 text: there bytes
// below 20h are control characters (CR, LF, ESC ...) and pass unchanged.
uint32_t cp437_to_unicode(uint8_t c);
std::string cp437_to_utf8(const std::string& bytes);
// The CP437 byte whose glyph is code point u (false when there is none).
bool unicode_to_cp437(uint32_t u, uint8_t& c);
void append_utf8(std::string& out, uint32_t u);
