/*
 * Converts calendar dates to day numbers and packed DOS local times to Unix seconds.
 * dos_time_to_unix splits the stamp into a day number and seconds of the day, shifts it by the
 * zone offset and measures the distance to the Unix epoch. The stamp functions expect seconds from
 * 0 to 86399 and carry or borrow whole days to keep them there.
 */
#include "transfer/calendar.h"

#include <ctime>

#include "machine/dos/dos.h"

uint16_t expand_year(uint16_t year) {
    if (year < 100) {
        year = static_cast<uint16_t>(year + 1900);
        if (year < PIVOT_YEAR) year = static_cast<uint16_t>(year + 100);
    }
    return year;
}

bool is_leap_year(int16_t year) {
    if (year % 4 != 0) return false;
    if (year % 4000 == 0) return false;
    if (year % 100 != 0) return true;
    return year % 400 == 0;
}

uint16_t days_in_month(uint16_t month, uint16_t year) {
    year = expand_year(year);
    switch (month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
        case 4: case 6: case 9: case 11: return 30;
        case 2: return is_leap_year(static_cast<int16_t>(year)) ? 29 : 28;
        default: return 0;
    }
}

bool valid_date(uint16_t day, uint16_t month, uint16_t year) {
    year = expand_year(year);
    // The casts turn values above 32767 negative, so they fail the lower limits. The last date,
    // 31-12-2078, is day 65378 and stays clear of NO_DAY_NUMBER.
    const auto d = static_cast<int16_t>(day), m = static_cast<int16_t>(month), y = static_cast<int16_t>(year);
    return d >= 1 && y >= 1900 && y <= 2078 && m >= 1 && m <= 12 && d <= static_cast<int16_t>(days_in_month(month, year));
}

uint16_t date_to_day_number(uint16_t day, uint16_t month, uint16_t year) {
    year = expand_year(year);
    if (!valid_date(day, month, year)) return NO_DAY_NUMBER;
    // Counted directly, as the formula below would put these months in a year before its start. 28
    // February is day 58, and 1 March, by the formula, 59.
    if (year == 1900 && month <= 2) return static_cast<uint16_t>(month == 1 ? day - 1 : day + 30);
    int32_t m = month, y = year;
    // Years run from March, which puts the leap day last; 1461 is the days of four years, and (153
    // * m + 2) / 5 the days before month m. For 1 January 1970, m is 10 and y 69: 25202 + 306 + 1
    // + 58 = 25567.
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    y -= 1900;
    const int32_t years_part = (y * 1461) / 4;
    const auto months_part = static_cast<uint16_t>(static_cast<uint16_t>(153 * m + 2) / 5);
    return static_cast<uint16_t>(years_part + months_part + day + 58);
}

int32_t hms_to_seconds(uint8_t hour, uint8_t minute, uint8_t second) {
    return ((hour % 24) * 3600 + minute * 60 + second) % 86400;
}

DateStamp stamp_add(DateStamp source, int16_t days, int32_t seconds) {
    DateStamp r = source;
    r.day = static_cast<uint16_t>(r.day + days);
    if (seconds < 0) {
        int32_t s = -seconds;
        r.day = static_cast<uint16_t>(r.day - s / 86400);
        s %= 86400;
        // Borrows a day: 01:00 on day 10 less 7200 seconds gives 82800, which is 23:00 on day 9.
        if (s > r.seconds) {
            r.day = static_cast<uint16_t>(r.day - 1);
            r.seconds += 86400;
        }
        r.seconds -= s;
    } else {
        r.seconds += seconds;
        r.day = static_cast<uint16_t>(r.day + r.seconds / 86400);
        r.seconds %= 86400;
    }
    return r;
}

void stamp_difference(const DateStamp& a, const DateStamp& b, uint16_t& days, int32_t& seconds) {
    const bool a_later = a.day > b.day || (a.day == b.day && a.seconds > b.seconds);
    DateStamp later = a_later ? a : b;
    const DateStamp& earlier = a_later ? b : a;
    days = static_cast<uint16_t>(later.day - earlier.day);
    // Here days is at least 1, since on the same day the later stamp has the larger seconds, so
    // the borrow cannot wrap below 0.
    if (later.seconds < earlier.seconds) {
        days = static_cast<uint16_t>(days - 1);
        later.seconds += 86400;
    }
    seconds = later.seconds - earlier.seconds;
}

int32_t zone_offset_seconds(uint32_t packed) {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    dos::unpack_time(packed, year, month, day, hour, minute, second);
    // mktime would quietly turn 31 April into 1 May, so invalid dates are turned away first.
    if (!valid_date(day, month, year)) return 0;
    std::tm local = dos::local_tm_of(packed);
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return 0;
    std::tm again{};
    if (localtime_r(&t, &again) == nullptr) return 0;
    return static_cast<int32_t>(again.tm_gmtoff);
}

int32_t dos_time_to_unix(uint32_t packed, int32_t offset_seconds) {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    dos::unpack_time(packed, year, month, day, hour, minute, second);
    DateStamp stamp{date_to_day_number(day, month, year), hms_to_seconds(hour, minute, second)};
    // Time east of UTC is ahead, so the offset is taken off: midnight on 1 January 1980 with 3600
    // becomes 23:00 the day before, in the end 315529200.
    stamp = stamp_add(stamp, 0, -offset_seconds);
    uint16_t days = 0;
    int32_t secs = 0;
    stamp_difference(stamp, UNIX_EPOCH_STAMP, days, secs);
    return static_cast<int32_t>(static_cast<uint32_t>(days) * 86400u + static_cast<uint32_t>(secs));
}

int32_t dos_time_to_unix(uint32_t packed) { return dos_time_to_unix(packed, zone_offset_seconds(packed)); }

PString octal_text(uint32_t value) {
    PString s;
    // Eleven octal digits hold any 32-bit value, so the first digit is always 0; 8 gives
    // "000000000010".
    s.resize(12);
    for (int i = 11; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = static_cast<uint8_t>('0' + (value & 7));
        value >>= 3;
    }
    return s;
}
