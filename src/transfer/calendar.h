// The calendar of file time stamps: day numbers counted from 1 January 1900
// (day 65535 means no date), seconds of the day, the distance between two
// stamps, and a packed DOS date and time as seconds since 1970 (UTC).
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

constexpr uint16_t PIVOT_YEAR = 1900;
constexpr uint16_t NO_DAY_NUMBER = 65535;

struct DateStamp {
    uint16_t day = 0;        // days since 1 January 1900
    int32_t seconds = 0;     // seconds since midnight of that day
};

// 00:00:00 on 1 January 1970.
constexpr DateStamp UNIX_EPOCH_STAMP{25567, 0};

uint16_t expand_year(uint16_t year);   // 0..99 -> 1900..1999
bool is_leap_year(int16_t year);
uint16_t days_in_month(uint16_t month, uint16_t year);   // 0 for a month outside 1..12
bool valid_date(uint16_t day, uint16_t month, uint16_t year);   // 1-1-1900 .. 31-12-2078
uint16_t date_to_day_number(uint16_t day, uint16_t month, uint16_t year);
int32_t hms_to_seconds(uint8_t hour, uint8_t minute, uint8_t second);
DateStamp stamp_add(DateStamp source, int16_t days, int32_t seconds);
// The distance between two stamps, never negative, whichever is later.
void stamp_difference(const DateStamp& a, const DateStamp& b, uint16_t& days, int32_t& seconds);

// The host's offset from UTC, in seconds east, at the local time a packed DOS
// stamp gives (daylight saving as it was on that date); 0 for an invalid date.
int32_t zone_offset_seconds(uint32_t packed);
// Seconds from 00:00:00 UTC on 1 January 1970 to the packed DOS time, which
// is local time of a zone offset_seconds east of UTC.
int32_t dos_time_to_unix(uint32_t packed, int32_t offset_seconds);
// The same in the host's own zone at that date.
int32_t dos_time_to_unix(uint32_t packed);

// Exactly twelve octal digits, leading zeros kept.
PString octal_text(uint32_t value);
