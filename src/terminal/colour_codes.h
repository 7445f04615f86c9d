// In-band colour codes: pipe codes ("|nn") and "@X" codes ("@Xbf"), the
// ANSI colour builders and the host's four theme colours.
#pragma once

#include <cstdint>

#include "call/records.h"
#include "machine/core/pstring.h"

// ANSI colour digit of PC colour i (0-7).
inline constexpr char ansi_colour_digits[] = "04261537";

// "\x1b[" + ("5;" | "0;") + ("1;" when colour 8-15) + "3" + digit; no final "m".
// attr: bit 7 blink, bits 0-3 PC colour.
PString ansi_foreground(uint8_t attr);
// "\x1b[4" + digit, or ";4" + digit when continued; no final "m".
PString ansi_background(uint8_t colour, bool continued);

// Rewrite text in place; with ansi_enabled off, valid codes are removed.
void translate_pipe_codes(PString& text);
void translate_x_codes(PString& text);

// The theme colours of the host configuration (pipe codes 51-54, "@X91"-"@X94").
PString theme_colour(int n);   // n 1..4
// Fills the four theme colours with the start-up defaults.
void write_default_theme_colours(HostConfig& config);
