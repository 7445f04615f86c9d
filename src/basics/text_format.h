// Small pure text routines: numbers, the clock and the calendar in their
// fixed text forms, strings shaped to a width, case changes, text to number
// and a file test. Results are cut at 255 bytes.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

// Indexed by the day of the week as the clock gives it (0 = Sunday).
extern const char* const day_names[7];
// Indexed 1-12 (entry 0 is empty).
extern const char* const month_names[13];

// Decimal text of value, right-aligned with spaces to at least width characters.
PString number_text(int32_t value, uint8_t width = 0);
// Fixed-point text with exactly decimals digits after the point, right-aligned to width.
PString real_text(double value, uint8_t width, uint8_t decimals);
// Decimal text of n with a "0" in front when it has a single digit.
PString two_digits(int32_t n);
// Exactly width characters: s and fill characters, or the first width characters of s.
PString pad_right(const PString& s, uint8_t width, uint8_t fill = ' ');
// Exactly width characters: s centred (smaller half of the spare room on the left),
// or the middle width characters of s when s is longer.
PString centre(const PString& s, uint8_t width, uint8_t fill = ' ');
// The first n characters of s.
PString left_part(uint8_t n, const PString& s);
PString repeat_char(uint8_t ch, uint8_t count);
PString upper_case(const PString& s);   // a-z only
PString lower_case(const PString& s);   // A-Z only
// The 16-bit signed value of s as a decimal number (leading spaces and a sign
// allowed); 0 when s is empty, not entirely a number, or out of range.
int16_t text_to_number(const PString& s);
// True when name (cut to 79 characters) names an existing file; directories,
// volume labels and wildcard patterns do not count.
bool file_exists(const PString& name);
// Current time of day: style 'U' (either case) 12-hour form, otherwise 24-hour form.
PString time_text(char style);
// Current date: 'L' long, 'M' "Fri 1996-01-05", 'U' "01/05/96", otherwise "96-01-05".
PString date_text(char style);
