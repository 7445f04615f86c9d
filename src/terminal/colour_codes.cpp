/*
 * Replaces colour codes in text with ANSI sequences. Both public translators run the same scan and
 * differ in marker, code length, validity check and the function that builds the sequence. Theme
 * colours come from the host configuration, while the other colours are built from PC colour
 * numbers.
 */
#include "terminal/colour_codes.h"

#include "call/door_state.h"

namespace {

// PC and ANSI order the colours differently: PC 4, red, is ANSI digit 1. The mask drops the
// brightness bit, so 12 gives 1 as well.
char colour_digit(uint8_t pc_colour) { return ansi_colour_digits[pc_colour & 7]; }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Letters must be upper case.
uint8_t hex_value(uint8_t c) { return is_digit(c) ? c - '0' : c - 'A' + 10; }

// The sequence of pipe code n (0-59); empty when it has no meaning.
PString pipe_sequence(int n) {
    // |12 is colour 4 plus the brightness bit and gives "\x1b[0;1;31m".
    if (n <= 15) return ansi_foreground(static_cast<uint8_t>(n)) + "m";
    // 20 to 35 are colours 0 to 15 with bit 7 set for blink: |24 becomes 132 and gives
    // "\x1b[5;31m".
    if (n >= 20 && n <= 35) return ansi_foreground(static_cast<uint8_t>(128 + n - 20)) + "m";
    if (n >= 40 && n <= 47) return ansi_background(static_cast<uint8_t>(n - 40), false) + "m";
    if (n >= 51 && n <= 54) return theme_colour(n - 50);
    // Numbers between the ranges, such as 16 or 50, are still valid codes to the scan, so they
    // vanish from the text without setting a colour.
    return {};
}

// The sequence of "@X" code b f as written (b a digit, f a digit or a letter).
PString x_sequence(uint8_t b, uint8_t f) {
    // Lower-case letters pass the check in translate_x_codes but have no sequence, so "@X1e" is
    // removed and sets nothing.
    if (f >= 'a' && f <= 'f') return {};
    const int bg = b - '0';
    const int fg = hex_value(f);
    const char* bright = fg >= 8 ? "1;" : "0;";
    PString s;
    if (bg == 0) {
        s = "\x1b[0m\x1b[";
        s += bright;
        s += '3';
        s += colour_digit(fg);
        s += 'm';
    } else if (bg <= 7 && fg != 15) {
        // "@X1E" has background 1 and foreground 14: bright, digit 3 for 14 & 7 = 6, and digit 4
        // for the background, giving "\x1b[1;33;44m".
        s = "\x1b[";
        s += bright;
        s += '3';
        s += colour_digit(fg);
        s += ";4";
        s += colour_digit(bg);
        s += 'm';
    } else if (bg <= 7) {
        // Bright white names no foreground digit; reset and bold come before the background, so
        // "@X1F" gives "\x1b[0;1;44m".
        s = "\x1b[0;1;4";
        s += colour_digit(bg);
        s += 'm';
    } else if (bg == 8 && fg == 8) {
        s = "\x1b[1;30m\x1b[5m";
    } else if (bg == 8) {
        s = "\x1b[0;3";
        s += colour_digit(fg);
        s += "m\x1b[5m";
    } else if (fg == 0) {
        // From here the background digit is 9: "@X90" resets, "@X91" to "@X94" are theme colours,
        // and other foregrounds give an empty sequence.
        s = "\x1b[00m";
    } else if (fg >= 1 && fg <= 4) {
        s = theme_colour(fg);
    }
    return s;
}

// The scan both translators share: every marker that starts a valid code
// (code_length bytes after it, checked by valid) is replaced by sequence().
template <class Valid, class Sequence>
void translate(PString& text, uint8_t marker, std::size_t code_length, Valid valid, Sequence sequence) {
    PString result;
    PString rest = text;
    std::size_t p;
    while ((p = rest.find(marker)) != PString::npos) {
        // The code's last byte is at p + code_length, which must lie inside rest. In "a|1" that is
        // 1 + 2 = 3 with size 3, so the bar stays as text.
        if (p + code_length < rest.size() && valid(rest.data() + p + 1)) {
            result.append(rest.data(), p);
            const PString code = rest.substr(p + 1, code_length);
            rest.erase(0, p + 1 + code_length);
            // The sequence goes to result, which is not scanned again, so a marker inside a theme
            // colour is not expanded.
            if (ansi_enabled) result += sequence(code);
        } else {
            // Only the marker is passed over, so the next byte may start a code: "||15" keeps the
            // first bar and translates the rest.
            result.append(rest.data(), p + 1);
            rest.erase(0, p + 1);
        }
    }
    result += rest;
    text = result;
}

}  // namespace

PString ansi_foreground(uint8_t attr) {
    PString s("\x1b[");
    s += (attr & 0x80) ? "5;" : "0;";
    if (attr & 0x08) s += "1;";
    s += '3';
    s += colour_digit(attr & 7);
    return s;
}

PString ansi_background(uint8_t colour, bool continued) {
    // The continued form follows ansi_foreground under one final "m": foreground 12 with
    // background 1 makes "\x1b[0;1;31;44m".
    PString s(continued ? ";4" : "\x1b[4");
    s += colour_digit(colour);
    return s;
}

void translate_pipe_codes(PString& text) {
    translate(
        text, '|', 2,
        [](const uint8_t* c) { return c[0] >= '0' && c[0] <= '5' && is_digit(c[1]); },
        [](const PString& code) { return pipe_sequence((code[0] - '0') * 10 + (code[1] - '0')); });
}

void translate_x_codes(PString& text) {
    translate(
        text, '@', 3,
        [](const uint8_t* c) {
            // Upper-cased for the check only; x_sequence gets the letter as written.
            const uint8_t f = (c[2] >= 'a' && c[2] <= 'z') ? c[2] - 32 : c[2];
            return (c[0] == 'X' || c[0] == 'x') && is_digit(c[1]) && (is_digit(f) || (f >= 'A' && f <= 'F'));
        },
        [](const PString& code) { return x_sequence(code[1], code[2]); });
}

PString theme_colour(int n) {
    switch (n) {
        case 1: return host.theme_colour_1();
        case 2: return host.theme_colour_2();
        case 3: return host.theme_colour_3();
        case 4: return host.theme_colour_4();
        default: return {};
    }
}

void write_default_theme_colours(HostConfig& config) {
    // Theme colours are complete sequences with their final "m", because they are inserted as they
    // stand.
    config.set_theme_colour_1("\x1b[0;37m");
    config.set_theme_colour_2("\x1b[0;1;34m");
    config.set_theme_colour_3("\x1b[0;1;37m");
    config.set_theme_colour_4("\x1b[0;34m");
}
