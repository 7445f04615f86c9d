/*
 * Checks that strings stored in the fixed binary records stay inside their fields. The cases write
 * through the setters and then look at raw bytes and neighbouring fields, to see that nothing else
 * changed.
 */
#include "call/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes_of(const CallerRecord& c, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(c.data()) + off, n);
}

TEST(Records, AStoredStringClearsTheBytesAfterIt) {
    CallerRecord c;
    c.bytes.fill(0xEE);
    c.set_password("TopSecret99");
    c.set_password("abc");
    // The length byte is at 62 and the 15 characters run from 63 to 77. "abc" gives 3, the text
    // and 12 zeros, so nothing of the longer password before it remains.
    EXPECT_EQ(bytes_of(c, 62, 16), std::string("\x03" "abc") + std::string(12, '\0'));
    // The neighbours keep their bytes.
    EXPECT_EQ(c.byte_at(61), 0xEE);
    EXPECT_EQ(c.byte_at(78), 0xEE);
    // Empty, and cut to the field's width.
    c.set_password("");
    EXPECT_EQ(bytes_of(c, 62, 16), std::string(16, '\0'));
    c.set_password("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(bytes_of(c, 62, 16), "\x0f" "ABCDEFGHIJKLMNO");
    EXPECT_EQ(c.byte_at(78), 0xEE);
    EXPECT_EQ(c.password().str(), "ABCDEFGHIJKLMNO");
}

TEST(Records, ADisplayFilePrefixIsStoredOnlyAsFarAsTheThemeColours) {
    HostConfig h;
    h.set_theme_colour_1("\x1b[0;37m");
    h.set_min_security_sent_by(20);
    h.set_min_security_language(30);
    h.set_display_file_prefix("C:\\BBS\\");
    EXPECT_EQ(h.display_file_prefix().str(), "C:\\BBS\\");
    EXPECT_EQ(h.theme_colour_1().str(), "\x1b[0;37m");
    EXPECT_EQ(h.min_security_sent_by(), 20);
    EXPECT_EQ(h.min_security_language(), 30);
    // 121 of the 200 characters are kept; one more would run into the first theme colour.
    h.set_display_file_prefix(PString(std::string(200, 'p')));
    EXPECT_EQ(h.display_file_prefix().str(), std::string(121, 'p'));
    EXPECT_EQ(h.theme_colour_1().str(), "\x1b[0;37m");
    // A longer prefix the host wrote is read whole (it runs into the colours).
    h.set_byte(1798, 130);
    EXPECT_EQ(h.display_file_prefix().size(), 130u);
}

}  // namespace
