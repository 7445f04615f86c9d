/*
 * Drives the local console's ANSI interpreter on the emulated PC and checks the cells, attributes,
 * cursor, tones and BIOS calls that come out. Bytes go in through local_write_char or
 * local_write_block; the interpreter keeps half-read sequences, saved positions and the bold,
 * blink and reverse flags in the global local_screen, so tests call local_screen_init wherever
 * earlier state would show. Derived fixtures add a status bar that covers the top rows, or a
 * recorder in place of the video BIOS. The last test compares the two ways of writing, with the
 * byte-by-byte result as the reference.
 */
#include "terminal/local_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"
#include "terminal/screen_helpers.h"

namespace {

using screen::cursor;
using screen::row;

class LocalScreen : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        crt::clrscr();
        local_screen_init();
        // Last in the set-up, so that tests which count tones start from an empty log.
        crt::clear_tone_log();
    }
    // Feeds one byte at a time. A sequence may be spread over several calls, because its
    // unfinished part is kept in local_screen.
    static void write(const std::string& s) {
        for (char c : s) local_write_char(local_screen, static_cast<uint8_t>(c));
    }
    static std::pair<int, int> at(int x, int y) { return {x, y}; }
};

// row() leaves out trailing blanks, so a row is compared with its text alone and an empty row with
// "".
TEST_F(LocalScreen, PlainTextAndLineEnds) {
    write("Hello\r\nWorld");
    EXPECT_EQ(row(1), "Hello");
    EXPECT_EQ(row(2), "World");
    EXPECT_EQ(cursor(), at(6, 2));
}

// Without a parameter J clears the whole screen and homes the cursor, just as 2J does; only an
// explicit 0 limits it to the part below the cursor.
TEST_F(LocalScreen, ClearScreenSequencesAndFormFeed) {
    for (const char* seq : {"\x1b[2J", "\x1b[J", "\x0c"}) {
        screen::fill('x', 0x1E);
        crt::gotoxy(10, 10);
        write(seq);
        for (int y = 1; y <= 25; ++y) EXPECT_EQ(row(y), "") << "row " << y << " after " << seq;
        EXPECT_EQ(cursor(), at(1, 1)) << seq;
    }
}

// Both directions include the cursor's own cell. From column 5 of row 3, 0J leaves four characters
// on that row and 1J blanks five. The cursor stays where it was.
TEST_F(LocalScreen, EraseDownAndUp) {
    const std::string full(80, 'x');
    screen::fill('x', 0x1E);
    crt::gotoxy(5, 3);
    write("\x1b[0J");
    EXPECT_EQ(row(2), full);
    EXPECT_EQ(row(3), "xxxx");
    for (int y = 4; y <= 25; ++y) EXPECT_EQ(row(y), "") << y;
    EXPECT_EQ(cursor(), at(5, 3));

    screen::fill('x', 0x1E);
    crt::text_attr = 0x2F;
    crt::gotoxy(5, 3);
    write("\x1b[1J");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "     " + std::string(75, 'x'));
    EXPECT_EQ(row(4), full);
    EXPECT_EQ(cursor(), at(5, 3));
    // Erased cells take the current attribute.
    EXPECT_EQ(screen::attr(5, 3), 0x2F);
    EXPECT_EQ(screen::attr(6, 3), 0x1E);
}

// A missing parameter means the whole line, as 2 does. From column 10, 0K leaves nine characters
// and 1K blanks ten. An unknown parameter such as 3 is swallowed: nothing is erased and nothing is
// shown.
TEST_F(LocalScreen, EraseInLine) {
    struct Case {
        const char* seq;
        std::string expected;
    };
    const Case cases[] = {
        {"\x1b[K", ""},
        {"\x1b[2K", ""},
        {"\x1b[0K", std::string(9, 'x')},
        {"\x1b[1K", std::string(10, ' ') + std::string(70, 'x')},
        {"\x1b[3K", std::string(80, 'x')},
    };
    for (const Case& c : cases) {
        screen::fill('x', 0x1E);
        crt::gotoxy(10, 7);
        write(c.seq);
        EXPECT_EQ(row(7), c.expected) << c.seq;
        EXPECT_EQ(row(6), std::string(80, 'x')) << c.seq;
        EXPECT_EQ(row(8), std::string(80, 'x')) << c.seq;
        EXPECT_EQ(cursor(), at(10, 7)) << c.seq;
    }
}

// Printing a blank in the last cell would scroll the screen. Row 24 is the telling check: after a
// scroll it would hold the erased row 25, while row 1 would still be full of x.
TEST_F(LocalScreen, EraseAtTheBottomRightNeverScrolls) {
    screen::fill('x', 0x1E);
    crt::gotoxy(80, 25);
    write("\x1b[1K");
    EXPECT_EQ(row(25), "");
    EXPECT_EQ(row(24), std::string(80, 'x'));
    EXPECT_EQ(row(1), std::string(80, 'x'));
    EXPECT_EQ(cursor(), at(80, 25));
}

// With this setting a missing parameter counts as 0, so K and J erase from the cursor onwards and
// what lies before it survives.
TEST_F(LocalScreen, EraseDefaultZeroSetting) {
    local_screen.settings.erase_default_zero = true;
    screen::fill('x', 0x1E);
    crt::gotoxy(10, 7);
    write("\x1b[K");
    EXPECT_EQ(row(7), std::string(9, 'x'));
    write("\x1b[J");
    EXPECT_EQ(row(6), std::string(80, 'x'));
    EXPECT_EQ(row(8), "");
}

// An absolute move with a row or column off the screen is ignored as a whole, not clamped: 26;1
// leaves the cursor at 7,7. Up and left stop at the edge, but down and right are ignored when they
// would pass it: 30B from row 3 does nothing. A missing or zero number counts as 1, and so does
// one as large as 99999, which moves right by one column, while 300 is taken as a number and
// ignored. "?" and "=" before the number are skipped.
TEST_F(LocalScreen, CursorMoves) {
    struct Case {
        int x, y;
        const char* seq;
        int to_x, to_y;
    };
    const Case cases[] = {
        {1, 1, "\x1b[10;5H", 5, 10},
        {7, 7, "\x1b[H", 1, 1},
        {7, 7, "\x1b[f", 1, 1},
        {7, 7, "\x1b[12;40f", 40, 12},
        {7, 7, "\x1b[99;99H", 7, 7},
        {7, 7, "\x1b[26;1H", 7, 7},
        {7, 7, "\x1b[1;81H", 7, 7},
        {7, 7, "\x1b[0;0H", 1, 1},
        {7, 7, "\x1b[;9H", 9, 1},
        {7, 7, "\x1b[4H", 1, 4},
        {5, 3, "\x1b[5A", 5, 1},
        {5, 3, "\x1b[A", 5, 2},
        {5, 3, "\x1b[0A", 5, 2},
        {5, 3, "\x1b[B", 5, 4},
        {5, 3, "\x1b[30B", 5, 3},
        {5, 3, "\x1b[3C", 8, 3},
        {5, 3, "\x1b[90C", 5, 3},
        {5, 3, "\x1b[300C", 5, 3},
        {5, 3, "\x1b[99999C", 6, 3},
        {5, 3, "\x1b[9D", 1, 3},
        {5, 3, "\x1b[D", 4, 3},
        {5, 3, "\x1b[?=2C", 7, 3},
    };
    for (const Case& c : cases) {
        crt::gotoxy(static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y));
        write(c.seq);
        EXPECT_EQ(cursor(), at(c.to_x, c.to_y)) << c.seq;
        // Even an ignored move must be consumed, or its characters would turn up as text on the
        // row.
        EXPECT_EQ(row(c.to_y), "") << "nothing shown for " << c.seq;
    }
}

TEST_F(LocalScreen, MovesStayInsideAWindow) {
    // A window of 40 columns by 10 rows. Sequence coordinates count from its top left corner, so
    // 10;40 is its last cell.
    crt::window(11, 6, 50, 15);
    crt::gotoxy(5, 5);
    write("\x1b[20;5H");   // row 20 is outside a window of 10 rows
    EXPECT_EQ(cursor(), at(5, 5));
    write("\x1b[10;40H");
    EXPECT_EQ(cursor(), at(40, 10));
    crt::window(1, 1, 80, 25);
}

// The status bar's two rows above a window of rows 3-25: the interpreter
// counts screen rows, drops what lands on rows 1-2, and keeps its scrolling
// and relative moves in the window.
class LocalScreenUnderTheBar : public LocalScreen {
protected:
    void SetUp() override {
        LocalScreen::SetUp();
        put_up_the_bar();
    }
    // Dots below two rows of the bar, the cursor at the window's top left.
    static void put_up_the_bar() {
        // Drops the saved position, any half sequence and the covered rows of the case before.
        local_screen_init();
        // The whole screen must be the window while the dots are written; with the bar's window
        // still set, the fill could not reach rows 1 and 2.
        crt::window(1, 1, 80, 25);
        crt::text_attr = 7;
        screen::fill('.', 0x07);
        for (int x = 1; x <= 80; ++x) {
            poke_cell(x, 1, 'B');
            poke_cell(x, 2, 'b');
        }
        // The window and the covered rows must agree: a window that starts on row 3 goes with two
        // covered rows.
        crt::window(1, 3, 80, 25);
        cover_top_rows(local_screen, 2);
    }
    // Writes straight to video memory, past window and cursor. A cell takes two bytes, character
    // first, and the attribute is left alone: column 1 of row 2 is at offset 160.
    static void poke_cell(int x, int y, uint8_t c) { mem_ptr(0xB800, 0)[((y - 1) * 80 + x - 1) * 2] = c; }
    // The console's cursor in screen rows.
    static std::pair<int, int> screen_cursor() { return {crt::wherex(), crt::wherey() + 2}; }
};

// On a covered row the interpreter tracks a position of its own, which text, BS, CR and LF move
// although nothing is drawn. "abcd" from 2;79 drops "a" and "b" in columns 79 and 80, wraps, and
// shows "cd" on row 3. "A" at 2;5 moves to column 6, so the line feed brings "B" to column 6 of
// row 3. After a clear the position is 1;1, and two line ends are needed to reach the window.
TEST_F(LocalScreenUnderTheBar, ScreenRowsAndWhatLandsUnderTheBar) {
    const std::string dots(80, '.'), bar1(80, 'B'), bar2(80, 'b');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<int, std::string>> rows;   // screen row, text
        // While the tracked position is on a covered row, the console's own cursor stays in the
        // window; the case that only erases covered rows therefore expects it at 1,3.
        std::pair<int, int> cursor;                      // screen position of the console's cursor
    } cases[] = {
        {"a move counts screen rows", "\x1b[5;10HX", {{5, "." + std::string(8, '.') + "X" + std::string(70, '.')}, {3, dots}}, {11, 5}},
        {"text on rows 1 and 2 is dropped", "\x1b[1;1HTitle\x1b[2;5Hrow 2\x1b[3;1Hrow 3",
         {{1, bar1}, {2, bar2}, {3, "row 3" + std::string(75, '.')}}, {6, 3}},
        {"dropped text wraps into the window", "\x1b[2;79Habcd", {{2, bar2}, {3, "cd" + std::string(78, '.')}}, {3, 3}},
        {"a line feed leaves the covered rows", "\x1b[2;5HA\nB", {{2, bar2}, {3, "....." "B" + std::string(74, '.')}}, {7, 3}},
        {"BS and CR move on a covered row", "\x1b[2;9Habc\x08\x08\nx\x1b[2;9Habc\r\ny",
         {{2, bar2}, {3, "y........x" + std::string(70, '.')}}, {2, 3}},
        {"a clear leaves the bar and homes under it", "\x1b[9;9Hz\x1b[2J\r\n\r\nhere",
         {{1, bar1}, {2, bar2}, {3, "here"}, {9, ""}}, {5, 3}},
        {"a form feed too", "\x1b[9;9Hz\x0c" "dropped\r\n\r\nhere", {{1, bar1}, {3, "here"}, {9, ""}}, {5, 3}},
        {"erase to the end of the screen", "\x1b[4;5H\x1b[0J", {{3, dots}, {4, "...."}, {5, ""}, {25, ""}}, {5, 4}},
        {"erase from the top stops at the bar", "\x1b[4;5H\x1b[1J", {{1, bar1}, {2, bar2}, {3, ""}, {4, "     " + std::string(75, '.')}, {5, dots}}, {5, 4}},
        {"erase in a covered row does nothing", "\x1b[1;5H\x1b[K\x1b[2;1H\x1b[2K", {{1, bar1}, {2, bar2}, {3, dots}}, {1, 3}},
        {"erase a line of the window", "\x1b[6;3H\x1b[K", {{6, ""}, {5, dots}, {7, dots}}, {3, 6}},
        {"a move up from the window stops at its top", "\x1b[4;5H\x1b[5AX", {{3, "....X" + std::string(75, '.')}}, {6, 3}},
        {"a move down from a covered row enters the window", "\x1b[1;5H\x1b[3BX", {{4, "....X" + std::string(75, '.')}}, {6, 4}},
        {"a move right on a covered row stays there", "\x1b[2;5H\x1b[3CX\nY", {{2, bar2}, {3, "......." "." "Y" + std::string(71, '.')}}, {10, 3}},
        {"the saved cursor is a screen position", "\x1b[10;7H\x1b[s\x1b[20;60H\x1b[u#", {{10, "......#" + std::string(73, '.')}}, {8, 10}},
        {"a saved covered position", "\x1b[2;7H\x1b[s\x1b[20;60H\x1b[uabc\r\nd", {{2, bar2}, {3, "d" + std::string(79, '.')}}, {2, 3}},
        {"rows past the screen are ignored", "\x1b[9;9H\x1b[26;1HX", {{9, "........X" + std::string(71, '.')}}, {10, 9}},
        {"a line feed at the bottom scrolls the window", "\x1b[25;1HA\r\nB",
         {{1, bar1}, {2, bar2}, {24, "A" + std::string(79, '.')}, {25, "B"}}, {2, 25}},
    };
    for (const Case& c : cases) {
        // Cases scroll, erase and save positions, so each one needs a fresh screen and
        // interpreter.
        put_up_the_bar();
        write(c.bytes);
        for (const auto& [y, text] : c.rows) EXPECT_EQ(row(y), text) << c.name << ", row " << y;
        EXPECT_EQ(screen_cursor(), c.cursor) << c.name;
    }
}

// The window still starts on row 3, so its row 5 is screen row 7.
TEST_F(LocalScreenUnderTheBar, TheWindowAloneWithoutCoveredRows) {
    cover_top_rows(local_screen, 0);
    write("\x1b[5;10HX");
    EXPECT_EQ(screen::ch(10, 7), 'X') << "without covered rows a move counts the window's rows";
}

// The cut falls inside a number: "1" and "0" must still join to row 10.
TEST_F(LocalScreen, SequenceSplitAcrossWrites) {
    write("\x1b[1");
    write("0;5H*");
    EXPECT_EQ(screen::ch(5, 10), '*');
}

// A restore without an earlier save goes to 1,1. After a save at 7,4 the "#" lands on that very
// cell, whatever was written in between.
TEST_F(LocalScreen, SaveAndRestoreCursor) {
    crt::gotoxy(30, 12);
    write("\x1b[u");
    EXPECT_EQ(cursor(), at(1, 1)) << "saved position starts at 1,1";
    crt::gotoxy(7, 4);
    write("\x1b[s");
    write("\x1b[20;60Habc");
    write("\x1b[u#");
    EXPECT_EQ(screen::ch(7, 4), '#');
    EXPECT_EQ(cursor(), at(8, 4));
}

// A sequence that turns out to be invalid is printed as text without its ESC. At most ten
// characters are held back for this, so of "[123456789012X" only "[123456789" appears. In
// "[1;2;3;4;5;6m" the fifth semicolon breaks the sequence; it comes after ten held characters and
// is lost, and "6m" follows as ordinary text.
TEST_F(LocalScreen, BrokenSequencesShowWithoutTheirEsc) {
    struct Case {
        const char* seq;
        const char* shown;
    };
    const Case cases[] = {
        {"\x1b[6n", "[6n"},
        {"\x1b" "X", "X"},
        {"\x1b[1;;2H", "[1;;2H"},
        {"\x1b[;;H", "[;;H"},
        {"\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m"},
        {"\x1b[123456789012X", "[123456789"},
        {"a\x1b[2Zb", "a[2Zb"},
    };
    for (const Case& c : cases) {
        crt::clrscr();
        write(c.seq);
        EXPECT_EQ(row(1), c.shown) << c.seq;
    }
}

// Control characters held in a broken sequence still act when it is printed. The form feed wipes
// the "[" printed just before it; the bell adds its three log entries after the "[" is shown.
TEST_F(LocalScreen, FormFeedAndBellInsideABrokenSequence) {
    write("abc\x1b[\x0c" "d");
    EXPECT_EQ(row(1), "d") << "the FF of the sequence cleared the screen after its \"[\"";
    crt::clear_tone_log();
    write("\x1b[\x07");
    EXPECT_EQ(row(1), "d[");
    ASSERT_EQ(crt::tone_log().size(), 3u);
}

// The low four bits are the foreground with its bright bit, the next three the background, and the
// top bit is blink. ANSI and PC number their colours differently: 31 is red, PC colour 4, and bold
// makes it 0x0C. 5;33 gives colour 6 plus 0x80, so 0x86. While reverse is on, a background code
// changes the foreground bits: in the last row 44 puts blue into the low digit of 0xF9.
TEST_F(LocalScreen, Attributes) {
    struct Case {
        uint8_t start;
        const char* seq;
        uint8_t attr;
    };
    const Case cases[] = {
        {0x07, "\x1b[1;31m", 0x0C},
        {0x17, "\x1b[1;31m", 0x1C},   // bright red on the current background
        {0x07, "\x1b[0m", 0x07},
        {0x4E, "\x1b[0m", 0x07},
        {0x07, "\x1b[m", 0x0F},       // a missing parameter is 1: bold, no reset
        {0x07, "\x1b[5;33m", 0x86},
        {0x07, "\x1b[6m", 0x87},
        {0x07, "\x1b[4m", 0x0F},
        {0x07, "\x1b[1;8m", 0x08},
        {0x07, "\x1b[0;1m", 0x0F},
        {0x07, "\x1b[8m", 0x00},
        {0x07, "\x1b[7m", 0x70},
        {0x07, "\x1b[1;33m\x1b[41m", 0x4E},   // background keeps foreground and bright
        {0x07, "\x1b[0;44;37m", 0x17},
        {0x07, "\x1b[39;49;99m", 0x07},
        {0x07, "\x1b[36m", 0x03},
        {0x07, "\x1b[30;47m", 0x70},
        // A background keeps the blink bit of the attribute in use.
        {0x87, "\x1b[44m", 0x97},
        {0x8E, "\x1b[42m", 0xAE},
        {0x07, "\x1b[5;7m\x1b[44m", 0xF9},
    };
    for (const Case& c : cases) {
        // Bold, blink and reverse are remembered apart from text_attr, so setting the attribute
        // alone would let the previous case leak in.
        local_screen_init();
        crt::text_attr = c.start;
        write(c.seq);
        EXPECT_EQ(crt::text_attr, c.attr) << c.seq;
    }
}

// Bold is a flag that later colours pick up: green after bold red is 0x0A, not 0x02. Only the 0
// switches it off.
TEST_F(LocalScreen, BoldSurvivesColourChanges) {
    write("\x1b[1;31mA\x1b[32mB\x1b[0mC");
    EXPECT_EQ(screen::attr(1, 1), 0x0C);
    EXPECT_EQ(screen::attr(2, 1), 0x0A);
    EXPECT_EQ(screen::attr(3, 1), 0x07);
}

// Under reverse a foreground code goes to the background bits, so 34 gives 0x10. Switching reverse
// off swaps them back to 0x01 instead of returning to the colour used before.
TEST_F(LocalScreen, ReverseThenColour) {
    write("\x1b[7mA\x1b[34mB\x1b[27mC\x1b[0mD");
    EXPECT_EQ(screen::attr(1, 1), 0x70);
    EXPECT_EQ(screen::attr(2, 1), 0x10) << "blue shows as the background";
    EXPECT_EQ(screen::attr(3, 1), 0x01) << "reverse off: blue foreground again";
    EXPECT_EQ(screen::attr(4, 1), 0x07);
}

// Reverse swaps the two halves of the attribute. The bright bit of 0x1E thereby becomes the blink
// bit of 0xE1; with the setting on it is masked out, which leaves 0x61.
TEST_F(LocalScreen, ReverseDropsBlinkSetting) {
    crt::text_attr = 0x1E;
    write("\x1b[7m");
    EXPECT_EQ(crt::text_attr, 0xE1);
    // Clears the reverse flag left by the first half, so that the second 7 starts from normal
    // video.
    local_screen_init();
    local_screen.settings.reverse_drops_blink = true;
    crt::text_attr = 0x1E;
    write("\x1b[7m");
    EXPECT_EQ(crt::text_attr, 0x61);
}

// The line that scrolls in must have neither background nor blink, whatever the attribute in use;
// the second colour has the blink bit set to prove it. The attribute itself must be back
// afterwards, or the text that follows would change colour.
TEST_F(LocalScreen, LineFeedAtTheBottomScrollsInABlackLine) {
    for (uint8_t colour : {uint8_t(0x1F), uint8_t(0x9E)}) {
        crt::clrscr();
        crt::text_attr = colour;
        crt::gotoxy(1, 25);
        write("A\r\n");
        EXPECT_EQ(screen::ch(1, 24), 'A');
        EXPECT_EQ(screen::attr(1, 24), colour);
        for (int x = 1; x <= 80; ++x) EXPECT_EQ(screen::attr(x, 25) & 0xF0, 0) << "column " << x;
        EXPECT_EQ(crt::text_attr, colour) << "attribute restored";
        EXPECT_EQ(cursor(), at(1, 25));
    }
}

// The beep is 400 Hz for 150 ms, then 300 Hz for 100 ms. The third entry, with 0 Hz, is the sound
// going off.
TEST_F(LocalScreen, BellBeeps) {
    write("a\x07" "b");
    EXPECT_EQ(row(1), "ab");
    const auto& log = crt::tone_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].hz, 400);
    EXPECT_EQ(log[1].hz, 300);
    EXPECT_EQ(log[2].hz, 0);
    EXPECT_EQ(log[1].at_ms - log[0].at_ms, 150);
    EXPECT_EQ(log[2].at_ms - log[1].at_ms, 100);
}

// With keep_text_mode on, mode sequences are swallowed without effect. With it off, both "h" and
// "l" set the mode of that number, and screen_columns has to follow the mode.
TEST_F(LocalScreen, ModeSequencesIgnoredWhileTextModeIsKept) {
    write("\x1b[=1h\x1b[?7l");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80);
    EXPECT_EQ(local_screen.settings.screen_columns, 80);

    local_screen.settings.keep_text_mode = false;
    write("\x1b[=1h");
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO40);
    EXPECT_EQ(local_screen.settings.screen_columns, 40);
    write("\x1b[3l");
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80);
    EXPECT_EQ(local_screen.settings.screen_columns, 80);
    write("\x1b[7h");
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80) << "modes above 3 are not set";
}

// Normally a character in column 80 moves the cursor on to the next row at once. With the setting
// on, the character is shown but the cursor stays in column 80.
TEST_F(LocalScreen, MarginWrapFixSetting) {
    crt::gotoxy(80, 5);
    write("Z");
    EXPECT_EQ(cursor(), at(1, 6));
    local_screen.settings.margin_wrap_fix = true;
    crt::gotoxy(80, 5);
    write("Y");
    EXPECT_EQ(screen::ch(80, 5), 'Y');
    EXPECT_EQ(cursor(), at(80, 5));
}

// ANSI.SYS installed: every byte goes to INT 29h, the interpreter sees none.
TEST_F(LocalScreen, AnsiSysBypassesTheInterpreter) {
    int queries = 0;
    std::string through_dos;
    // INT 2Fh with AX=1A00h asks whether ANSI.SYS is installed, and AL=FFh answers yes. Other
    // calls are left unanswered.
    set_vector(0x2F, register_handler([&](Regs& r) {
                   if (r.ax == 0x1A00) {
                       ++queries;
                       r.set_al(0xFF);
                   }
               }));
    set_vector(0x29, register_handler([&](Regs& r) { through_dos += static_cast<char>(r.al()); }));
    EXPECT_TRUE(ansi_sys_present());
    // The direct call above has already asked once and must not be counted with the bytes.
    queries = 0;
    const std::string text = "\x1b[2J\x1b[1;31mHi\x1b";
    write(text);
    EXPECT_EQ(through_dos, text);
    EXPECT_EQ(queries, static_cast<int>(text.size())) << "asked for every byte";
    EXPECT_EQ(crt::text_attr, 0x07);
    EXPECT_EQ(row(1), "");

    // ANSI.SYS still answers, but with this setting off the bytes go to the interpreter again.
    local_screen.settings.use_ansi_sys = false;
    write("[6n");   // the interpreter has no half sequence pending
    EXPECT_EQ(row(1), "[6n");
}

TEST_F(LocalScreen, NoAnsiSysByDefault) {
    EXPECT_FALSE(ansi_sys_present());
}

struct VideoCall {
    uint8_t ah, bh, ch, cl, dh, dl;
};

// Replaces INT 10h with a recorder that carries nothing out. It goes in after the base set-up, so
// the calls of that set-up are not in the list.
class LocalScreenBios : public LocalScreen {
protected:
    void SetUp() override {
        LocalScreen::SetUp();
        set_vector(0x10, register_handler([this](Regs& r) {
                       calls.push_back({r.ah(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl()});
                   }));
    }
    std::vector<VideoCall> calls;
};

// Function 01h takes the cursor's first scan line in CH and its last in CL; bit 5 of CH, the 0x20
// of the letter "n", hides it. Letters count in either case, and an unknown one makes no call at
// all.
TEST_F(LocalScreenBios, CursorShapes) {
    struct Case {
        char letter;
        uint8_t start, end;
    };
    const Case cases[] = {{'B', 0, 7}, {'h', 4, 7}, {'U', 6, 7}, {'n', 0x20, 0}, {'b', 0, 7}};
    for (const Case& c : cases) {
        calls.clear();
        set_cursor_shape(c.letter);
        ASSERT_EQ(calls.size(), 1u) << c.letter;
        EXPECT_EQ(calls[0].ah, 0x01);
        EXPECT_EQ(calls[0].ch, c.start) << c.letter;
        EXPECT_EQ(calls[0].cl, c.end) << c.letter;
    }
    calls.clear();
    set_cursor_shape('x');
    EXPECT_TRUE(calls.empty());
}

TEST_F(LocalScreenBios, HideAndRestoreTheRememberedShape) {
    EXPECT_EQ(cursor_shape_letter(), 'U');
    set_cursor_shape('H');
    hide_cursor();
    EXPECT_EQ(cursor_shape_letter(), 'H') << "hidden is never remembered";
    calls.clear();
    restore_cursor_shape();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ch, 4);
    EXPECT_EQ(calls[0].cl, 7);
}

// The BIOS counts from 0 and takes the row in DH, so column 5, row 10 becomes DL=4, DH=9 on page
// 0.
TEST_F(LocalScreenBios, BiosGotoXy) {
    crt::gotoxy(3, 3);
    bios_goto_xy(5, 10);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ah, 0x02);
    EXPECT_EQ(calls[0].bh, 0);
    EXPECT_EQ(calls[0].dh, 9);
    EXPECT_EQ(calls[0].dl, 4);
    EXPECT_EQ(cursor(), at(3, 3)) << "the console is not told";
}

// Bits 0 and 1 are the two shift keys. 0xFC sets the other six bits and must not count as shift.
TEST_F(LocalScreen, ShiftHeld) {
    const std::pair<uint8_t, bool> cases[] = {{0x00, false}, {0x01, true}, {0x02, true}, {0x03, true}, {0x04, false}, {0xFC, false}};
    for (auto [flags, held] : cases) {
        poke(0x40, BDA_SHIFT_FLAGS, flags);
        EXPECT_EQ(shift_held(), held) << int(flags);
    }
}

}  // namespace

namespace {

// What the local screen stands at: video memory, cursor, attribute, the
// interpreter's state and the tones.
struct ScreenState {
    std::string cells;
    std::pair<int, int> cursor;
    uint8_t attr;
    int state, pending_count, param_count;
    std::string pending;
    bool reverse, bold, blink, covered;
    int saved_x, saved_y, covered_x, covered_y;
    std::size_t tones;
    // Compares every member, so a field added here takes part by itself, but state_now must fill
    // it in the same position.
    bool operator==(const ScreenState&) const = default;
};

ScreenState state_now() {
    const AnsiInterpreter& a = local_screen.ansi;
    // 4000 bytes are 80 columns by 25 rows at two bytes a cell. Of the pending buffer only the
    // bytes in use are copied, so leftovers of earlier sequences cannot make two equal states
    // differ.
    return ScreenState{std::string(reinterpret_cast<const char*>(mem_ptr(0xB800, 0)), 4000),
                       {crt::wherex(), crt::wherey()}, crt::text_attr, a.state, a.pending_count, a.param_count,
                       std::string(reinterpret_cast<const char*>(a.pending), static_cast<std::size_t>(a.pending_count)),
                       a.reverse, a.bold, a.blink, a.covered, a.saved_x, a.saved_y, a.covered_x, a.covered_y,
                       crt::tone_log().size()};
}

// A block of bytes to the local screen shows what the same bytes shown one
// by one show, wherever the block is cut.
TEST_F(LocalScreen, ABlockShowsWhatItsBytesShowOneByOne) {
    const std::string wide(200, 'w');
    // Some entries stop inside a sequence, so the comparison also covers what the interpreter is
    // still holding back, not just what is on the screen.
    const std::string bytes[] = {
        "Hello\r\nWorld",
        "\x1b[1;33mYellow\x1b[0m plain \x1b[7mrev\x1b[27m\x1b[5;44mblink\x1b[m\x1b[0m",
        "\x1b[2J\x1b[10;5Hat\x1b[s\x1b[H\x1b[uback\x1b[f\x1b[3;4f",
        wide + "\r\n" + wide,
        "\x1b[1;;2H\x1b[1;2;3;4;5;6m\x1b[123456m\x1b[99999m\x1b[;5m\x1b[4;m",
        "\x1b[=5h\x1b[?7l\x1b[6n\x1bX\x1b\x1b[1m\x1b[1\x1b[2m\x1b[12345678901;2H",
        "\x07\x0c\x08\x09\x00\x1c\x1d\x1e\x1f \x7f\x80\xdb\xb2\xb0",
        "\x1b[5A\x1b[3B\x1b[10C\x1b[2D\x1b[0A\x1b[K\x1b[1K\x1b[2K\x1b[0K\x1b[J\x1b[0J\x1b[1J\x1b[5J",
        "\x1b[25;75Habcdefghij\x1b[25;80H\x1b[1;37;44mXY\nZ",
        "\x1b[",
        "text\x1b[1;3",
        "\x1b[0m\x1b[99999mB\x1b[0;32768;7mR",
    };
    struct Setting {
        const char* name;
        bool bar;
        bool margin_wrap_fix;
    } settings[] = {{"plain", false, false}, {"under the bar", true, false}, {"margin wrap fix", false, true}};
    for (const Setting& setting : settings) {
        auto start = [&] {
            local_screen_init();
            crt::window(1, 1, 80, 25);
            // Differs from the attribute of the dots, so a cell written with the wrong attribute
            // shows up as well as a wrong character.
            crt::text_attr = 0x17;
            screen::fill('.', 0x07);
            crt::clear_tone_log();
            if (setting.bar) {
                crt::window(1, 3, 80, 25);
                cover_top_rows(local_screen, 2);
                write("\x1b[2;70H");   // the cursor on a covered row
            }
            local_screen.settings.margin_wrap_fix = setting.margin_wrap_fix;
            crt::gotoxy(40, 12);
        };
        for (const std::string& b : bytes) {
            start();
            write(b);
            const ScreenState one_by_one = state_now();
            // Runs through both ends: cuts at 0 and at the full length make one of the two blocks
            // empty, and an empty block must change nothing.
            for (std::size_t cut = 0; cut <= b.size(); ++cut) {
                // Each cut starts from the same screen, tones and interpreter state as the
                // reference run did.
                start();
                const auto* data = reinterpret_cast<const uint8_t*>(b.data());
                local_write_block(local_screen, data, cut);
                local_write_block(local_screen, data + cut, b.size() - cut);
                EXPECT_TRUE(state_now() == one_by_one) << setting.name << ": " << testing::PrintToString(b)
                                                        << " cut at " << cut;
            }
        }
    }
}

}  // namespace
