/*
 * Checks the text helpers against tables of expected results, and the file and clock helpers
 * against the test machine. The pure functions run without a fixture. TextFormatFiles puts real
 * files and folders under the drive C: folder before asking for them by DOS name, and
 * TextFormatClock sets the machine clock before each group of texts, since time_text() and
 * date_text() take only a style and read the time themselves.
 */
#include "basics/text_format.h"

#include <sys/stat.h>

#include "support/machine_fixture.h"

namespace {

struct Case {
    PString got;
    const char* want;
};

// The index in the message is the only hint to which row failed, so rows are counted from 0 in the
// order of the table.
void expect_cases(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got.str(), std::string(cases[i].want)) << "case " << i;
}

TEST(TextFormat, NumberText) {
    // A width pads on the left but never cuts: 12345 in width 3 stays whole. The lowest 32-bit
    // value is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
    expect_cases({
        {number_text(5, 3), "  5"},
        {number_text(12345, 3), "12345"},
        {number_text(0, 0), "0"},
        {number_text(-42, 5), "  -42"},
        {number_text(-2147483647 - 1, 0), "-2147483648"},
        {number_text(7, 1), "7"},
    });
}

TEST(TextFormat, RealText) {
    // The second argument is the least width, the third the number of decimals. The last decimal
    // is rounded, so -1.26 becomes -1.3, and with no decimals the point goes too.
    expect_cases({
        {real_text(3.14159, 0, 2), "3.14"},
        {real_text(2.5, 8, 3), "   2.500"},
        {real_text(-1.26, 0, 1), "-1.3"},
        {real_text(7, 0, 0), "7"},
    });
}

TEST(TextFormat, TwoDigits) {
    // Only numbers below 10 get a zero in front; 123 keeps its three digits.
    expect_cases({{two_digits(7), "07"}, {two_digits(10), "10"}, {two_digits(0), "00"}, {two_digits(123), "123"}});
}

TEST(TextFormat, PadRight) {
    // The result has exactly the width asked for: a longer text loses its end, and width 0 gives
    // nothing.
    expect_cases({
        {pad_right("abc", 5, '.'), "abc.."},
        {pad_right("abcdef", 3, '.'), "abc"},
        {pad_right("abc", 0, '.'), ""},
        {pad_right("", 2, '-'), "--"},
        {pad_right("abc", 3, '.'), "abc"},
    });
    EXPECT_EQ(pad_right("x", 255, ' ').size(), 255u);
}

TEST(TextFormat, Centre) {
    // An odd spare or surplus character goes to the right. "ab" in 5 has 3 to fill, 1 on the left
    // and 2 on the right; "abcdef" in 3 has 3 to lose, 1 from the left and 2 from the right, which
    // leaves "bcd".
    expect_cases({
        {centre("ab", 5, '.'), ".ab.."},
        {centre("abcdef", 3, '.'), "bcd"},
        {centre("abcdefg", 4, '.'), "bcde"},
        {centre("abc", 4, '.'), "abc."},
        {centre("abc", 3, '.'), "abc"},
        {centre("", 3, '*'), "***"},
        {centre("abc", 0, '.'), ""},
    });
}

TEST(TextFormat, LeftPartRepeatAndCase) {
    // The characters next to the letter ranges, such as { @ ` and [, and bytes from 0x80 up must
    // come through unchanged: only a to z and A to Z change case.
    expect_cases({
        {left_part(3, "abcdef"), "abc"},
        {left_part(9, "abc"), "abc"},
        {left_part(0, "abc"), ""},
        {repeat_char('?', 4), "????"},
        {repeat_char('x', 0), ""},
        {upper_case("aZz{@`\x84"), "AZZ{@`\x84"},
        {lower_case("AzZ[@`\x8e"), "azz[@`\x8e"},
    });
    EXPECT_EQ(repeat_char(0xC4, 255).size(), 255u);
    EXPECT_EQ(repeat_char(0xC4, 3), PString("\xc4\xc4\xc4"));
}

TEST(TextFormat, TextToNumber) {
    struct N {
        const char* text;
        int16_t want;
    };
    // Leading spaces and a sign are accepted, but anything after the digits, or a value outside
    // -32768 to 32767, gives 0. A caller thus cannot tell a bad text from a real 0.
    for (auto [text, want] : std::vector<N>{{"12a", 0},
                                            {"", 0},
                                            {"-3", -3},
                                            {"42", 42},
                                            {"+7", 7},
                                            {"  65", 65},
                                            {"32767", 32767},
                                            {"-32768", -32768},
                                            {"32768", 0},
                                            {"-32769", 0},
                                            {"99999999999", 0},
                                            {"-", 0},
                                            {"1 ", 0},
                                            {"0x10", 0},
                                            {"abc", 0}})
        EXPECT_EQ(text_to_number(text), want) << "'" << text << "'";
}

class TextFormatFiles : public MachineTest {};

TEST_F(TextFormatFiles, FileExists) {
    write_host_file("DATA.TXT", "x");
    ASSERT_EQ(mkdir(host_file("SUBDIR").c_str(), 0700), 0);
    EXPECT_TRUE(file_exists("DATA.TXT"));
    EXPECT_TRUE(file_exists("data.txt"));             // DOS names ignore case
    EXPECT_TRUE(file_exists("C:\\DATA.TXT"));
    EXPECT_FALSE(file_exists("SUBDIR"));              // a directory is no file
    EXPECT_FALSE(file_exists("MISSING.TXT"));
    EXPECT_FALSE(file_exists("DATA.*"));              // no wildcards
    EXPECT_FALSE(file_exists("DAT?.TXT"));
    EXPECT_FALSE(file_exists(""));
    // Only the first 79 characters count.
    std::string dos_path, host_path = temp_dir();
    // Eight folders of 9 characters each make 72, and ABC.TXT adds 7, which gives exactly the 79
    // that count.
    for (int i = 0; i < 8; ++i) {
        dos_path += "ABCDEFGH\\";
        host_path += "/ABCDEFGH";
        ASSERT_EQ(mkdir(host_path.c_str(), 0700), 0);
    }
    dos_path += "ABC.TXT";
    ASSERT_EQ(dos_path.size(), 79u);
    write_host_file(host_path.substr(temp_dir().size() + 1) + "/ABC.TXT", "x");
    EXPECT_TRUE(file_exists(dos_path));
    // JUNK starts at character 80 and is dropped, so the same file is found; one character less
    // names ABC.TX, which does not exist.
    EXPECT_TRUE(file_exists(dos_path + "JUNK"));
    EXPECT_FALSE(file_exists(dos_path.substr(0, 78)));
}

class TextFormatClock : public MachineTest {
protected:
    void at(uint16_t y, uint8_t mo, uint8_t d, uint8_t dow, uint8_t h, uint8_t mi, uint8_t s) {
        clock().set(DateTime{y, mo, d, dow, h, mi, s, 0});
    }
};

TEST_F(TextFormatClock, TimeText) {
    struct T {
        uint8_t h, m, s;
        char style;
        const char* want;
    };
    // With U or u, hours after noon are padded to two places while morning hours are not, and
    // midnight shows as 0, not 12. The other styles tried give the 24-hour time without a suffix.
    for (auto c : std::vector<T>{{9, 5, 7, 'U', "9:05:07 a.m."},
                                 {12, 30, 0, 'U', "12:30:00 p.m."},
                                 {15, 4, 9, 'U', " 3:04:09 p.m."},
                                 {0, 15, 0, 'U', "0:15:00 a.m."},
                                 {0, 0, 0, 'u', "0:00:00 a.m."},
                                 {23, 59, 59, 'U', "11:59:59 p.m."},
                                 {13, 0, 1, 'u', " 1:00:01 p.m."},
                                 {11, 59, 59, 'U', "11:59:59 a.m."},
                                 {9, 5, 7, 'x', "9:05:07"},
                                 {15, 4, 9, ' ', "15:04:09"},
                                 {0, 0, 0, 'L', "0:00:00"}}) {
        at(2026, 3, 14, 6, c.h, c.m, c.s);
        EXPECT_EQ(time_text(c.style).str(), c.want) << int(c.h) << ":" << int(c.m) << " " << c.style;
    }
}

TEST_F(TextFormatClock, DateText) {
    at(1996, 1, 5, 5, 10, 0, 0);
    // L, M and U have their own forms; the other letters tried, and a space, fall back to
    // year-month-day with a two-digit year.
    expect_cases({
        {date_text('L'), "Friday January 5, 1996"},
        {date_text('l'), "Friday January 5, 1996"},
        {date_text('M'), "Fri 1996-01-05"},
        {date_text('U'), "01/05/96"},
        {date_text('u'), "01/05/96"},
        {date_text('X'), "96-01-05"},
        {date_text(' '), "96-01-05"},
    });
    at(2026, 12, 31, 4, 23, 0, 0);
    expect_cases({
        {date_text('L'), "Thursday December 31, 2026"},
        {date_text('M'), "Thu 2026-12-31"},
        {date_text('U'), "12/31/26"},
        {date_text('E'), "26-12-31"},
    });
    at(2000, 2, 29, 2, 0, 0, 0);
    EXPECT_EQ(date_text('U').str(), "02/29/00");
    EXPECT_EQ(date_text('L').str(), "Tuesday February 29, 2000");
}

TEST(TextFormat, Names) {
    // Days count from 0 for Sunday, but months from 1, so a month number is used as the index
    // without subtracting.
    EXPECT_STREQ(day_names[0], "Sunday");
    EXPECT_STREQ(day_names[6], "Saturday");
    EXPECT_STREQ(month_names[1], "January");
    EXPECT_STREQ(month_names[9], "September");
    EXPECT_STREQ(month_names[12], "December");
}

}  // namespace
