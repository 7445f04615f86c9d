// What a UTF-8 caller types, read back as CP437 keys one byte at a time, in
// a fixed few bytes of state. A character without a CP437 form, one whose
// CP437 form is a control code (a typed glyph never acts as a key such as
// Enter), an overlong, invalid or cut-off sequence: all give no key, and a
// byte that cuts a sequence off still counts for itself.
#pragma once

#include <cstdint>

class Utf8KeyDecoder {
public:
    // Takes one byte from the caller; true, with the key, when it completes one.
    bool take(uint8_t byte, uint8_t& key);
    // Forgets a sequence begun.
    void reset() { missing_ = 0; }

private:
    uint32_t code_ = 0;     // the character so far
    uint8_t length_ = 0;    // bytes of the sequence begun
    uint8_t missing_ = 0;   // continuation bytes still to come
};
