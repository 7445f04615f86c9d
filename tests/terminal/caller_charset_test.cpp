/*
 * Checks how CP437 bytes reach callers who want UTF-8 and callers who want CP437. utf8_form gives
 * the form of a single byte, and the output tests show it applied only on the way to the caller,
 * while the local screen keeps one CP437 byte a cell.
 */
#include "terminal/caller_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "call/door_state.h"
#include "terminal/output.h"
#include "terminal/output_fixture.h"
#include "terminal/screen_helpers.h"

namespace {

using namespace std::string_literals;

TEST(Utf8Form, EveryKindOfByte) {
    struct Case {
        uint8_t byte;
        // The form takes one to three bytes: 80h is the character U+00C7, which UTF-8 splits into
        // C3 87. The zero byte needs the s suffix, since a plain literal would end at it and give
        // an empty string.
        std::string form;
    } cases[] = {
        // The control codes the screens act on pass as they are.
        {0x00, "\x00"s}, {0x07, "\x07"}, {0x08, "\x08"}, {0x0A, "\n"}, {0x0C, "\x0c"}, {0x0D, "\r"}, {0x1B, "\x1b"},
        // The other bytes below 20h are glyphs on a CP437 screen, and so here.
        {0x01, "\xE2\x98\xBA"}, {0x09, "\xE2\x97\x8B"}, {0x0E, "\xE2\x99\xAB"}, {0x10, "\xE2\x96\xBA"},
        {0x11, "\xE2\x97\x84"}, {0x18, "\xE2\x86\x91"}, {0x1E, "\xE2\x96\xB2"}, {0x1F, "\xE2\x96\xBC"},
        // ASCII as it is, 7Fh the house.
        {' ', " "}, {'A', "A"}, {'[', "["}, {'~', "~"}, {0x7F, "\xE2\x8C\x82"},
        // The upper half: letters, boxes, blocks, the fill dot, the hard space.
        {0x80, "\xC3\x87"}, {0x82, "\xC3\xA9"}, {0x9E, "\xE2\x82\xA7"}, {0xB3, "\xE2\x94\x82"},
        {0xC9, "\xE2\x95\x94"}, {0xCD, "\xE2\x95\x90"}, {0xDB, "\xE2\x96\x88"}, {0xE1, "\xC3\x9F"},
        {0xFA, "\xC2\xB7"}, {0xFF, "\xC2\xA0"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_form(c.byte), c.form) << "byte " << int(c.byte);
}

class CallerCharsetOutput : public CallerOutputTest {};

TEST_F(CallerCharsetOutput, Utf8CallerGetsCharactersWhileTheLocalScreenKeepsCp437) {
    struct Case {
        CallerCharset charset;
        std::string sent;
    } cases[] = {
        {CallerCharset::CP437, "\x1b[0;1;37m\xC9\xCD\xBB \x10Ok\x11 \xFA\xFA\r\n"},
        {CallerCharset::UTF8,
         "\x1b[0;1;37m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\xBAOk\xE2\x97\x84 \xC2\xB7\xC2\xB7\r\n"},
    };
    for (const Case& c : cases) {
        // Both sides start empty for each charset. The 11 cells take 11 bytes after the colour
        // sequence in CP437 and 23 in UTF-8, yet the cursor ends in the same place.
        crt::clrscr();
        driver->sent.clear();
        caller_charset = c.charset;
        print_line("|15\xC9\xCD\xBB \x10Ok\x11 \xFA\xFA");
        EXPECT_EQ(driver->sent, c.sent);
        EXPECT_EQ(screen::row(1), "\xC9\xCD\xBB \x10Ok\x11 \xFA\xFA");
        EXPECT_EQ(screen::attr(1, 1), 0x0F);
        EXPECT_EQ(screen::cursor(), (std::pair<int, int>{1, 2}));
    }
}

TEST_F(CallerCharsetOutput, SequencesAndCursorCallsPassUnchanged) {
    caller_charset = CallerCharset::UTF8;
    // The call takes the column first, the sequence the row, so 5, 10 is sent as 10;5.
    goto_xy(5, 10);
    save_cursor();
    clear_screen();
    print("\x1b[1;31m\x1b[2K\x07");
    EXPECT_EQ(driver->sent, "\x1b[10;5H\x1b[s\x1b[2J\x1b[1;31m\x1b[2K\x07");
}

TEST_F(CallerCharsetOutput, SendByteSendsTheWholeCharacter) {
    caller_charset = CallerCharset::UTF8;
    driver->busy_queries = 2;
    send_byte(0xC4);
    EXPECT_EQ(driver->sent, "\xE2\x94\x80");
    caller_charset = CallerCharset::CP437;
    send_byte(0xC4);
    // The stream still holds the first character; the same C4h now goes out as one byte.
    EXPECT_EQ(driver->sent, "\xE2\x94\x80\xC4");
}

}  // namespace
