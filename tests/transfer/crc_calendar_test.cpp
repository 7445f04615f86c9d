// The checksums, the calendar of file stamps, the octal field and the path parts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "machine/dos/dos.h"
#include "transfer/calendar.h"
#include "transfer/crc.h"
#include "transfer/path_parts.h"
#include "transfer/transfer_fixture.h"

namespace {

// Returns the bare register, starting from zero; the caller appends any zero bytes needed to
// finish the checksum.
uint16_t crc16_of(const std::string& s) {
    uint16_t c = 0;
    for (unsigned char b : s) c = crc16_update(b, c);
    return c;
}

TEST(Crc, TablesAndCheckValues) {
    EXPECT_EQ(CRC16_TABLE[1], 0x1021);
    EXPECT_EQ(CRC16_TABLE[255], 0x1EF0);
    EXPECT_EQ(CRC32_TABLE[1], 0x77073096u);
    EXPECT_EQ(CRC32_TABLE[255], 0x2D02EF8Du);
    // This form of the update needs two zero bytes to push the message through the register. A
    // zero register stays zero over zero bytes, as the next check shows.
    EXPECT_EQ(crc16_of(std::string("123456789") + std::string(2, '\0')), 0x31C3);
    EXPECT_EQ(crc16_of(std::string(7, '\0')), 0);
    // The 32-bit register starts with all ones and is inverted only at the end, so c itself can go
    // on to take the check bytes below.
    uint32_t c = 0xFFFFFFFF;
    for (char b : std::string("123456789")) c = crc32_update(static_cast<uint8_t>(b), c);
    EXPECT_EQ(~c, 0xCBF43926u);
    // The message and its four check bytes, least significant first, leave the residue.
    const uint32_t check = ~c;
    for (int i = 0; i < 4; ++i) c = crc32_update(static_cast<uint8_t>(check >> (8 * i)), c);
    EXPECT_EQ(c, CRC32_RESIDUE);
}

// A block at every length and start against the byte-at-a-time register.
TEST(Crc, BlocksEightBytesAStepAsByteByByte) {
    EXPECT_EQ(~crc32_block(reinterpret_cast<const uint8_t*>("123456789"), 9, 0xFFFFFFFFu), 0xCBF43926u);
    uint8_t bytes[80];
    uint32_t seed = 12345;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // Eight consecutive starts cover each alignment to an eight-byte step, and n runs from an
    // empty block, which must return the register unchanged, up to the end of the array.
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t n = 0; start + n <= sizeof bytes; ++n) {
            // An arbitrary starting value shows that a block continues from the register it is
            // given.
            uint32_t c = 0x5A5A5A5Au;
            for (std::size_t i = 0; i < n; ++i) c = crc32_update(bytes[start + i], c);
            ASSERT_EQ(crc32_block(bytes + start, n, 0x5A5A5A5Au), c) << start << " " << n;
        }
}

// Year 4000 is not a leap year here, unlike in the Gregorian calendar, and month 13 has 0 days.
// Dates end with 2078 because day numbers are 16 bits wide: 31 December 2078 is 65378, and a full
// 2079 would pass 65535.
TEST(Calendar, YearsMonthsAndValidDates) {
    EXPECT_FALSE(is_leap_year(1900));
    EXPECT_FALSE(is_leap_year(2100));
    EXPECT_TRUE(is_leap_year(1996));
    EXPECT_TRUE(is_leap_year(2000));
    EXPECT_FALSE(is_leap_year(4000));
    EXPECT_EQ(days_in_month(2, 96), 29);
    EXPECT_EQ(days_in_month(13, 1996), 0);
    EXPECT_EQ(days_in_month(4, 2026), 30);
    EXPECT_TRUE(valid_date(31, 12, 2078));
    EXPECT_FALSE(valid_date(1, 1, 2079));
    EXPECT_FALSE(valid_date(0, 1, 1990));
    EXPECT_EQ(expand_year(96), 1996);
    EXPECT_EQ(expand_year(2026), 2026);
}

// Day 0 is 1 January 1900. That year has no 29 February, so 1 March is 31 + 28 = 59 and the
// missing date gives 65535, the mark of an invalid one.
TEST(Calendar, DayNumbers) {
    struct Case {
        uint16_t d, m, y, day;
    };
    for (const Case& c : {Case{1, 1, 1900, 0}, Case{1, 3, 1900, 59}, Case{1, 1, 1901, 365}, Case{1, 1, 1970, 25567},
                          Case{29, 2, 1996, 35122}, Case{1, 3, 2000, 36584}, Case{31, 12, 2078, 65378},
                          Case{29, 2, 1900, 65535}})
        EXPECT_EQ(date_to_day_number(c.d, c.m, c.y), c.day) << c.d << "-" << c.m << "-" << c.y;
}

TEST(Calendar, StampArithmetic) {
    // Hours wrap at 24, so 25:00:01 counts as 01:00:01.
    EXPECT_EQ(hms_to_seconds(25, 0, 1), 3601);
    // 100 - 200 = -100 borrows a day: 86400 - 100 = 86300 on day 9. The next sum carries instead:
    // 86500 leaves 100 seconds, and day 10 + 1 + 1 is 12.
    DateStamp s = stamp_add(DateStamp{10, 100}, 0, -200);
    EXPECT_EQ(s.day, 9);
    EXPECT_EQ(s.seconds, 86300);
    s = stamp_add(DateStamp{10, 86000}, 1, 500);
    EXPECT_EQ(s.day, 12);
    EXPECT_EQ(s.seconds, 100);
    // Both start at 1 so that a result of zero proves they were written.
    uint16_t days = 1;
    int32_t secs = 1;
    stamp_difference(DateStamp{5, 7}, DateStamp{5, 7}, days, secs);
    EXPECT_EQ(days, 0);
    EXPECT_EQ(secs, 0);
    // Two days less 50 seconds is one day and 86350 seconds; swapping the stamps gives the same,
    // so the difference has no sign.
    stamp_difference(DateStamp{3, 100}, DateStamp{5, 50}, days, secs);
    EXPECT_EQ(days, 1);
    EXPECT_EQ(secs, 86350);
    uint16_t days2 = 0;
    int32_t secs2 = 0;
    stamp_difference(DateStamp{5, 50}, DateStamp{3, 100}, days2, secs2);
    EXPECT_EQ(days2, days);
    EXPECT_EQ(secs2, secs);
}

TEST(Calendar, DosTimeToUnix) {
    EXPECT_EQ(dos_time_to_unix(dos::pack_time(1980, 1, 1, 0, 0, 0), 0), 315532800);
    EXPECT_EQ(dos_time_to_unix(dos::pack_time(1996, 1, 5, 12, 0, 0), 0), 820843200);
    // Local time two hours east of UTC is two hours earlier in UTC.
    EXPECT_EQ(dos_time_to_unix(dos::pack_time(1996, 1, 5, 12, 0, 0), 7200), 820843200 - 7200);
    EXPECT_EQ(dos_time_to_unix(dos::pack_time(1996, 1, 5, 12, 0, 0), -18000), 820843200 + 18000);
    // An invalid date part (month 0) has no day number: the time lands in 2079.
    const uint32_t unix_time = static_cast<uint32_t>(dos_time_to_unix(dos::pack_time(1990, 0, 5, 0, 0, 0), 0));
    // Day 65535 less 25567 for 1970 is 39968 days, or 3453235200 seconds, which lies between the
    // bounds but needs the unsigned type.
    EXPECT_GE(unix_time, 3439756800u);   // 1 January 2079
    EXPECT_LT(unix_time, 3471292800u);   // 1 January 2080
}

// A TZ offset counts west of UTC as positive, so CET-1 is one hour east, and two in July. Without
// an offset argument dos_time_to_unix applies the zone itself; an invalid date gets offset 0.
TEST(Calendar, ZoneOffsetFollowsTheHostZoneAtTheFilesDate) {
    ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(zone_offset_seconds(dos::pack_time(2024, 1, 15, 12, 0, 0)), 3600);
    EXPECT_EQ(zone_offset_seconds(dos::pack_time(2024, 7, 15, 12, 0, 0)), 7200);
    EXPECT_EQ(dos_time_to_unix(dos::pack_time(2024, 7, 15, 12, 0, 0)), 1721037600);   // 10:00 UTC
    EXPECT_EQ(zone_offset_seconds(dos::pack_time(2024, 0, 15, 12, 0, 0)), 0);
}

// The largest 32-bit value has eleven octal digits, so the twelve-digit field begins with a zero.
TEST(Calendar, OctalText) {
    EXPECT_EQ(octal_text(0).str(), "000000000000");
    EXPECT_EQ(octal_text(0xFFFFFFFF).str(), "037777777777");
    EXPECT_EQ(octal_text(820843200).str(), "006073211300");
}

// An empty path and a bare drive get no backslash, as that would turn the current directory into
// the root. For the same reason dir_part keeps the separator of a root: D:\NAME gives D:\, but
// D:\DIR\NAME.EXT gives D:\DIR.
TEST(PathParts, DirectoryNameAndBackslash) {
    EXPECT_EQ(add_backslash("").str(), "");
    EXPECT_EQ(add_backslash("D:").str(), "D:");
    EXPECT_EQ(add_backslash("D:\\DIR").str(), "D:\\DIR\\");
    EXPECT_EQ(add_backslash("D:\\").str(), "D:\\");
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
    };
    for (const Case& c : {Case{"NAME.EXT", "", "NAME.EXT"}, Case{"A:", "A:", ""}, Case{"\\NAME", "\\", "NAME"},
                          Case{"D:\\NAME", "D:\\", "NAME"}, Case{"D:\\DIR\\NAME.EXT", "D:\\DIR", "NAME.EXT"},
                          Case{"D:NAME", "D:", "NAME"}, Case{"/srv/files/A.ZIP", "/srv/files", "A.ZIP"}}) {
        EXPECT_EQ(dir_part(c.path).str(), c.dir) << c.path;
        EXPECT_EQ(name_part(c.path).str(), c.name) << c.path;
    }
    // Names are cut to 64 characters.
    EXPECT_EQ(name_part(PString(std::string(70, 'N'))).size(), 64u);
}

}  // namespace
