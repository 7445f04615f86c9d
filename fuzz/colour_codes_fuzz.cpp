// libFuzzer target: pipe codes ("|nn") and "@X" codes ("@Xbf") in whatever
// text a display file, a prompt or the host's configuration holds. The
// input's first byte switches ANSI on (bit 0) and gives the host's four
// theme colours from the input (bit 1: four pieces, each its length from one
// byte); the rest is the text (cut at 255 bytes, as every text is). Each
// translation is the text with every code that stands in it (a marker with
// valid characters after it, read from left to right) replaced by that
// code's own translation, and the rest as it was: cut at 255 bytes, without
// ANSI the codes removed. A code's own translation is nothing, a theme
// colour, or ANSI colour sequences (Esc "[" digits and ";" "m").
#include <cstddef>
#include <cstdint>
#include <string>

#include "call/door_state.h"
#include "serial/kit_state.h"
#include "support/fuzz_input.h"
#include "support/fuzz_machine.h"
#include "terminal/colour_codes.h"

namespace {

using Translator = void (*)(PString&);

bool digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool pipe_code(const uint8_t* c) { return c[0] >= '0' && c[0] <= '5' && digit(c[1]); }

bool x_code(const uint8_t* c) {
    const uint8_t f = c[2] >= 'a' && c[2] <= 'z' ? c[2] - 32 : c[2];
    return (c[0] == 'X' || c[0] == 'x') && digit(c[1]) && (digit(f) || (f >= 'A' && f <= 'F'));
}

// Esc "[" digits and ";" then "m", one or more times.
bool colour_sequences(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "\x1b[") != 0) return false;
        i += 2;
        while (i < s.size() && (digit(s[i]) || s[i] == ';')) ++i;
        if (i == s.size() || s[i] != 'm') return false;
        ++i;
    }
    return !s.empty();
}

bool theme(const std::string& s) {
    for (int n = 1; n <= 4; ++n)
        if (s == theme_colour(n).str()) return true;
    return false;
}

std::string translated(Translator translate, const std::string& text) {
    PString t(text);
    translate(t);
    return t.str();
}

void check(Translator translate, uint8_t marker, std::size_t code_length, bool (*valid)(const uint8_t*),
           const PString& text) {
    std::string expected;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == marker && i + code_length < text.size() && valid(text.data() + i + 1)) {
            const std::string code = text.substr(i, code_length + 1).str();
            const std::string own = translated(translate, code);
            if (!ansi_enabled) fuzz_check(own.empty(), "without ANSI a code is removed");
            fuzz_check(own.empty() || theme(own) || colour_sequences(own),
                       "a code is nothing, a theme colour or colour sequences");
            expected += own;
            i += code_length + 1;
        } else {
            expected += static_cast<char>(text[i++]);
        }
    }
    if (expected.size() > PString::max_size) expected.resize(PString::max_size);
    fuzz_check(translated(translate, text.str()) == expected, "a text is translated code by code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    reset_kit_state();
    ansi_enabled = flags & 1;
    if (flags & 2) {
        host.set_theme_colour_1(PString(in.bytes(in.byte() % 11)));
        host.set_theme_colour_2(PString(in.bytes(in.byte() % 11)));
        host.set_theme_colour_3(PString(in.bytes(in.byte() % 11)));
        host.set_theme_colour_4(PString(in.bytes(in.byte() % 11)));
    } else {
        write_default_theme_colours(host);
    }
    const PString text(in.rest());
    check(translate_pipe_codes, '|', 2, pipe_code, text);
    check(translate_x_codes, '@', 3, x_code, text);
    reset_kit_state();
    return 0;
}
