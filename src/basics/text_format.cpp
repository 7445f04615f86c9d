/*
 * Turns numbers, text and the machine's clock into strings for display, reads a number back from
 * text, and tests whether a file exists. number_text and repeat_char are the base: two_digits, the
 * padding and the time and date texts are built on them. Nothing is kept between calls, and bad
 * input gives a plain value (0, false or an empty string) rather than an error.
 */
#include "basics/text_format.h"

#include <cstdio>

#include "machine/core/clock.h"
#include "machine/dos/dos.h"

const char* const day_names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// The empty first entry lets months 1 to 12 index the table directly.
const char* const month_names[13] = {"",     "January", "February",  "March",   "April",    "May",     "June",
                                     "July", "August",  "September", "October", "November", "December"};

// The width is a minimum, filled with spaces on the left: 7 at width 3 gives "  7", while 12345 at
// width 3 stays whole.
PString number_text(int32_t value, uint8_t width) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(value));
    PString digits(buf, static_cast<std::size_t>(n));
    if (digits.size() >= width) return digits;
    return repeat_char(' ', static_cast<uint8_t>(width - digits.size())) + digits;
}

PString real_text(double value, uint8_t width, uint8_t decimals) {
    // Large magnitudes need long buffers; the result is cut at 255 anyway.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(width), static_cast<int>(decimals), value);
    if (n < 0) return {};
    // snprintf returns the length it wanted, not what it stored: 1e308 with 255 decimals wants 565
    // characters, so the count is held to the 511 in the buffer.
    return PString(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// Adds a zero to a single digit only: 5 gives "05", while 12, 2026 and -5 are left as they are.
PString two_digits(int32_t n) {
    PString s = number_text(n, 0);
    if (s.size() == 1) return "0" + s;
    return s;
}

// The result is exactly width long, so text that is too long loses its end.
PString pad_right(const PString& s, uint8_t width, uint8_t fill) {
    if (s.size() >= width) return s.substr(0, width);
    return s + repeat_char(fill, static_cast<uint8_t>(width - s.size()));
}

// Text that is too long keeps its middle: "abcdef" at width 3 starts at (6 - 3) / 2 = 1 and gives
// "bcd". When the room is odd, the extra fill goes on the right: "abc" at width 6 has one before
// and two after.
PString centre(const PString& s, uint8_t width, uint8_t fill) {
    std::size_t l = s.size();
    if (l > width) return s.substr((l - width) / 2, width);
    PString r = repeat_char(fill, width);
    std::memcpy(r.data() + (width - l) / 2, s.data(), l);
    return r;
}

PString left_part(uint8_t n, const PString& s) { return s.substr(0, n); }

PString repeat_char(uint8_t ch, uint8_t count) {
    PString r;
    r.resize(count);
    std::memset(r.data(), ch, count);
    return r;
}

// Changes only a to z; bytes above 7Fh, such as accented letters, stay as they are.
PString upper_case(const PString& s) {
    PString r = s;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<uint8_t>(r[i] - 'a' + 'A');
    return r;
}

PString lower_case(const PString& s) {
    PString r = s;
    for (std::size_t i = 0; i < r.size(); ++i)
        if (r[i] >= 'A' && r[i] <= 'Z') r[i] = static_cast<uint8_t>(r[i] - 'A' + 'a');
    return r;
}

// Takes leading spaces, one sign and then digits up to the end. Anything else, even a trailing
// space, gives 0, so a caller can't tell bad text from a real zero.
int16_t text_to_number(const PString& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    int32_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        value = value * 10 + (s[i] - '0');
        // Lets 32768 through because "-32768" is valid; without a minus it is refused after the
        // loop. Stopping here also keeps value far from overflowing on long digit strings.
        if (value > 32768) return 0;
    }
    if (negative) value = -value;
    if (value > 32767) return 0;
    return static_cast<int16_t>(value);
}

bool file_exists(const PString& name) {
    PString path = name.substr(0, dos::PATH_MAX_CHARS);
    // A name with wildcards is a pattern, not one file, so it never counts as existing.
    if (path.empty() || path.contains('*') || path.contains('?')) return false;
    uint8_t attributes = 0;
    if (dos::get_attributes(path, attributes) != dos::ERR_NONE) return false;
    return (attributes & (dos::ATTR_DIRECTORY | dos::ATTR_VOLUME)) == 0;
}

PString time_text(char style) {
    DateTime now = get_date_time();
    PString tail = ":" + two_digits(now.minute) + ":" + two_digits(now.second);
    if (style != 'U' && style != 'u') return number_text(now.hour) + tail;
    // Only hours 13 to 23 are padded to two places: 15:04:09 gives " 3:04:09 p.m.", 9:04:09 gives
    // "9:04:09 a.m.", and the hour after midnight shows as 0.
    if (now.hour >= 13) return number_text(now.hour - 12, 2) + tail + " p.m.";
    if (now.hour == 12) return number_text(now.hour) + tail + " p.m.";
    return number_text(now.hour) + tail + " a.m.";
}

// For 14 March 2026, L gives "Saturday March 14, 2026", M "Sat 2026-03-14", U "03/14/26" and any
// other style "26-03-14". The short year drops the first two characters, so it counts on a
// four-digit year.
PString date_text(char style) {
    DateTime now = get_date_time();
    PString year = number_text(now.year);
    PString short_year = year.substr(2);
    switch (style) {
        case 'L':
        case 'l':
            return PString(day_names[now.day_of_week % 7]) + " " + month_names[now.month % 13] + " " +
                   number_text(now.day) + ", " + year;
        case 'M':
        case 'm':
            return left_part(3, day_names[now.day_of_week % 7]) + " " + year + "-" + two_digits(now.month) + "-" +
                   two_digits(now.day);
        case 'U':
        case 'u':
            return two_digits(now.month) + "/" + two_digits(now.day) + "/" + short_year;
        default:
            return short_year + "-" + two_digits(now.month) + "-" + two_digits(now.day);
    }
}
