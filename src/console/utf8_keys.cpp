#include "console/utf8_keys.h"

#include "machine/core/cp437.h"

namespace {

// The smallest character a sequence of each length may carry (shorter
// forms are overlong).
constexpr uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};

bool complete_key(uint32_t code, uint8_t length, uint8_t& key) {
    if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    uint8_t c = 0;
    if (!unicode_to_cp437(code, c) || c < 0x80) return false;
    key = c;
    return true;
}

}  // namespace

bool Utf8KeyDecoder::take(uint8_t byte, uint8_t& key) {
    if (byte < 0x80) {
        missing_ = 0;
        key = byte;
        return true;
    }
    if (byte < 0xC0) {   // a continuation byte
        if (missing_ == 0) return false;
        code_ = (code_ << 6) | (byte & 0x3F);
        if (--missing_ != 0) return false;
        return complete_key(code_, length_, key);
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        missing_ = static_cast<uint8_t>(length_ - 1);
        code_ = byte & (0x7F >> length_);
        return false;
    }
    missing_ = 0;   // C0h, C1h, F5h-FFh never stand in UTF-8
    return false;
}
