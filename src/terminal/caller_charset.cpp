/*
 * Keeps the caller's character set, CP437 at start and after a reset, and converts single CP437
 * bytes for a UTF-8 terminal.
 */
#include "terminal/caller_charset.h"

#include "machine/core/cp437.h"
#include "serial/kit_state.h"

CallerCharset caller_charset = CallerCharset::CP437;

namespace {

const KitReset caller_charset_reset{[] { caller_charset = CallerCharset::CP437; }};

bool acted_on(uint8_t c) { return c == 0 || c == 7 || c == 8 || c == 10 || c == 12 || c == 13 || c == 27; }

}  // namespace

std::string utf8_form(uint8_t c) {
    if (acted_on(c)) return std::string(1, static_cast<char>(c));
    std::string out;
    // For example, 82h is U+00E9 and becomes the two bytes C3h A9h.
    append_utf8(out, cp437_to_unicode(c));
    return out;
}
