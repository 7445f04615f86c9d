// The caller's character set. The kit's text speaks CP437; a caller whose
// terminal speaks UTF-8 gets every character of it as UTF-8 (send_byte), and
// what they type in UTF-8 is read back as CP437 (the key path). Only text is
// translated: binary data (a file transfer) goes through the port operations
// as it stands, and the local screen always shows CP437.
#pragma once

#include <cstdint>
#include <string>

enum class CallerCharset : uint8_t { CP437, UTF8 };

// The caller's terminal; CP437 until the start of a remote call chooses.
extern CallerCharset caller_charset;

// The bytes a UTF-8 terminal gets for one CP437 byte: the control codes the
// screens act on (NUL, BEL, BS, LF, FF, CR, Esc) and printable ASCII as they
// stand, every other byte (the glyphs of 01h-1Fh and 7Fh included) as the
// UTF-8 form of its glyph, two or three bytes. ANSI sequences are ASCII, so
// they pass unchanged.
std::string utf8_form(uint8_t c);
