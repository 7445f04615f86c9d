// The CRT-style console: window, go-to, where, clear, write with wrapping and
// scrolling, BIOS writes for the no-direct-video switch, text modes, speaker.
#include <string>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/core/cp437.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "support/machine_fixture.h"

namespace {

// Columns and rows count from 0 here, as char_at takes them, while gotoxy and window count from 1.
// So cells(1, 4, 4) reads the window columns that window(5, 2, 8, 3) puts on screen row 2.
std::string cells(uint8_t row, uint8_t from, uint8_t n) {
    std::string s;
    for (uint8_t i = 0; i < n; ++i) s += static_cast<char>(crt::char_at(static_cast<uint8_t>(from + i), row));
    return s;
}

class CrtTest : public MachineTest {
protected:
    // The attribute and the direct-video switch are globals that tests change, so both get known
    // values before the mode set gives a blank screen and a full window.
    void SetUp() override {
        MachineTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
        crt::text_mode(crt::MODE_CO80);
    }
    void TearDown() override {
        crt::direct_video = true;
        crt::text_attr = 0x07;
        MachineTest::TearDown();
    }
};

TEST_F(CrtTest, GotoIsRelativeToTheWindowAndIgnoredOutsideIt) {
    crt::window(10, 5, 30, 8);
    EXPECT_EQ(crt::wherex(), 1);   // window() homes the cursor
    EXPECT_EQ(crt::wherey(), 1);
    EXPECT_EQ(video::cursor_col(), 9);
    EXPECT_EQ(video::cursor_row(), 4);
    crt::gotoxy(21, 4);            // the bottom right corner
    EXPECT_EQ(crt::wherex(), 21);
    EXPECT_EQ(crt::wherey(), 4);
    // The window is 21 columns (10 to 30) by 4 rows (5 to 8). Each of the first four pairs misses
    // it by one on a single side; the last takes the largest byte values.
    struct {
        uint8_t x, y;
    } outside[] = {{22, 1}, {1, 5}, {0, 1}, {1, 0}, {255, 255}};
    for (auto o : outside) {
        crt::gotoxy(o.x, o.y);
        // The int casts make a failure print the numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(crt::wherex(), 21) << int(o.x) << "," << int(o.y);
        EXPECT_EQ(crt::wherey(), 4) << int(o.x) << "," << int(o.y);
    }
}

TEST_F(CrtTest, InvalidWindowsAreIgnored) {
    // The top row is 3 and not 1, so a bad call that fell back to the full screen would show up in
    // window_min_y.
    crt::window(1, 3, 80, 25);
    // In order: a column of 0, left beyond right, right beyond column 80, bottom beyond row 25,
    // top below bottom.
    struct {
        uint8_t x1, y1, x2, y2;
    } bad[] = {{0, 1, 10, 10}, {5, 5, 4, 10}, {1, 1, 81, 25}, {1, 1, 80, 26}, {1, 10, 80, 9}};
    for (auto b : bad) {
        crt::window(b.x1, b.y1, b.x2, b.y2);
        EXPECT_EQ(crt::window_min_x(), 1);
        EXPECT_EQ(crt::window_min_y(), 3);
        EXPECT_EQ(crt::window_max_x(), 80);
        EXPECT_EQ(crt::window_max_y(), 25);
    }
}

TEST_F(CrtTest, WriteWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
    crt::gotoxy(1, 1);
    crt::write_text("top");
    crt::window(5, 2, 8, 3);   // 4 columns, 2 rows
    crt::text_attr = 0x1E;
    crt::write_text("abcdefghij");
    // "abcd" on row 2 wraps to row 3 "efgh", then "ij" scrolls: row 2 "efgh", row 3 "ij  ".
    EXPECT_EQ(cells(1, 4, 4), "efgh");
    EXPECT_EQ(cells(2, 4, 4), "ij  ");
    EXPECT_EQ(crt::attr_at(7, 2), 0x1E);   // the new row is in text_attr
    EXPECT_EQ(cells(0, 0, 3), "top");      // outside the window
    // Screen columns 3 and 8, counted from 0, lie just left and right of the window's columns 4 to
    // 7, so neither the text nor the scroll may touch them.
    EXPECT_EQ(cells(1, 3, 1), " ");
    EXPECT_EQ(cells(1, 8, 1), " ");
    EXPECT_EQ(crt::wherex(), 3);
    EXPECT_EQ(crt::wherey(), 2);
}

TEST_F(CrtTest, ControlCharacters) {
    crt::window(11, 1, 30, 25);
    // After "abc" the cursor is in column 4; two backspaces bring it to column 2, where X replaces
    // the b. The c survives because a backspace only moves the cursor.
    crt::write_text("abc\b\bX");
    EXPECT_EQ(cells(0, 10, 3), "aXc");
    // The cursor is in column 3, so the first two backspaces reach column 1 and the other two must
    // do nothing.
    crt::write_text("\b\b\b\bY");   // not past the window's left edge
    EXPECT_EQ(cells(0, 10, 1), "Y");
    // Y left the cursor in window column 2, which is screen column 11 counted from 0; Z lands
    // there, one row down.
    crt::write_text("\nZ");         // LF keeps the column
    EXPECT_EQ(crt::char_at(11, 1), 'Z');
    crt::write_text("\rQ");         // CR goes to the window's column 1
    EXPECT_EQ(crt::char_at(10, 1), 'Q');
    crt::clear_tone_log();
    int64_t before = monotonic_ms();
    // The bell logs a tone start and a stop (0 Hz) and holds the caller for the 100 ms between
    // them, measured on the machine's clock.
    crt::write_char(7);
    ASSERT_EQ(crt::tone_log().size(), 2u);
    EXPECT_EQ(crt::tone_log()[0].hz, 800);
    EXPECT_EQ(crt::tone_log()[1].hz, 0);
    EXPECT_EQ(crt::tone_log()[1].at_ms - crt::tone_log()[0].at_ms, 100);
    EXPECT_EQ(monotonic_ms() - before, 100);
    EXPECT_EQ(crt::wherex(), 2);   // BEL does not move the cursor
}

TEST_F(CrtTest, LineFeedAtTheBottomScrollsInARowInTextAttr) {
    crt::write_text("first");
    crt::gotoxy(1, 25);
    crt::write_text("last");
    // Changed only after the text is written, so the row scrolled in (0x4F) can be told from the
    // row that moved up (0x07).
    crt::text_attr = 0x4F;
    crt::write_char('\n');
    EXPECT_EQ(cells(23, 0, 4), "last");
    EXPECT_EQ(cells(24, 0, 4), "    ");
    EXPECT_EQ(crt::attr_at(0, 24), 0x4F);
    EXPECT_EQ(crt::attr_at(0, 23), 0x07);
    EXPECT_EQ(cells(0, 0, 5), "     ");   // "first" scrolled away
    EXPECT_EQ(crt::wherey(), 25);
    EXPECT_EQ(crt::wherex(), 5);
}

TEST_F(CrtTest, LastCellOfTheScreenScrolls) {
    crt::gotoxy(80, 25);
    // The wrap happens with the write itself and is not put off until the next character. The
    // screen therefore scrolls at once, and x is found one row higher, in row 23 counted from 0.
    crt::write_char('x');
    EXPECT_EQ(crt::char_at(79, 23), 'x');
    EXPECT_EQ(crt::wherex(), 1);
    EXPECT_EQ(crt::wherey(), 25);
}

TEST_F(CrtTest, ClearScreenAndClearToEndOfLineStayInTheWindow) {
    // 2000 characters fill the screen, and the last one scrolls it by a row. The bottom row ends
    // up blank, so the checks below stay on rows above it.
    for (int i = 0; i < 25 * 80; ++i) crt::write_char('#');
    crt::window(3, 2, 10, 4);
    crt::text_attr = 0x2A;
    crt::clrscr();
    // Window columns 3 to 10 are 2 to 9 counted from 0. The ten cells read start one column
    // earlier, so a '#' remains on each side of eight blanks.
    EXPECT_EQ(cells(1, 1, 10), "#        #");
    EXPECT_EQ(cells(3, 2, 8), "        ");
    EXPECT_EQ(cells(4, 2, 8), "########");
    EXPECT_EQ(crt::attr_at(2, 1), 0x2A);
    EXPECT_EQ(crt::wherex(), 1);
    EXPECT_EQ(crt::wherey(), 1);
    crt::window(1, 1, 80, 25);
    crt::gotoxy(70, 10);
    crt::text_attr = 0x07;
    crt::clreol();
    EXPECT_EQ(cells(9, 68, 3), "#  ");
    EXPECT_EQ(cells(9, 79, 1), " ");
    EXPECT_EQ(crt::wherex(), 70);   // the cursor stays
    crt::window(1, 1, 72, 25);
    crt::gotoxy(1, 11);
    crt::clreol();
    // The right edge, column 72, is 71 counted from 0: cells 70 and 71 are cleared, 72 and 73 are
    // not.
    EXPECT_EQ(cells(10, 70, 4), "  ##");   // to the window's right edge only
}

TEST_F(CrtTest, CursorPlacedOutsideTheWindowIsWhereTheNextWriteLands) {
    crt::window(1, 3, 80, 25);
    Regs r;
    // INT 10h function 02h takes screen coordinates, row in DH and column in DL, both from 0. It
    // knows nothing of the window, so it can put the cursor where gotoxy would refuse to.
    r.set_ah(0x02);
    r.dx = 0x0000;   // row 1, column 1 of the screen
    intr(0x10, r);
    crt::write_text("bar");
    EXPECT_EQ(cells(0, 0, 3), "bar");
    // Screen row 0 less the window's top offset of 2, plus 1, is -1, which a byte holds as 255.
    EXPECT_EQ(crt::wherey(), static_cast<uint8_t>(-1));   // above the window
}

TEST_F(CrtTest, InsertAndDeleteLine) {
    for (uint8_t r = 1; r <= 4; ++r) {
        crt::gotoxy(1, r);
        crt::write_char(static_cast<uint8_t>('0' + r));
    }
    crt::window(1, 1, 80, 4);
    crt::gotoxy(1, 2);
    // Rows 2 and 3 move down and the 4 is pushed out of the window. The fifth cell read lies below
    // the window and must still be blank.
    crt::insline();
    EXPECT_EQ(cells(0, 0, 1) + cells(1, 0, 1) + cells(2, 0, 1) + cells(3, 0, 1) + cells(4, 0, 1), "1 23 ");
    // Removing the blank row brings 2 and 3 back up, but the 4 is lost and the window's last row
    // comes in empty.
    crt::delline();
    EXPECT_EQ(cells(0, 0, 1) + cells(1, 0, 1) + cells(2, 0, 1) + cells(3, 0, 1), "123 ");
}

TEST_F(CrtTest, BiosWritesGiveTheSameScreenAndGoThroughInt10) {
    // Returns all 4000 bytes of the text screen (80 x 25 cells, character and attribute) followed
    // by the cursor position. The mode set at its start makes each run independent of the one
    // before.
    auto draw = [] {
        crt::text_mode(crt::MODE_CO80);
        crt::window(2, 2, 20, 5);
        crt::text_attr = 0x1F;
        crt::clrscr();
        crt::write_text("Hello\r\nworld, this wraps around the window edge\n\b!");
        crt::gotoxy(5, 4);
        crt::clreol();
        std::string shot(reinterpret_cast<const char*>(mem_ptr(0xB800, 0)), 4000);
        return shot + char(video::cursor_col()) + char(video::cursor_row());
    };
    std::string direct = draw();
    int calls = 0;
    // The old vector is fetched before it is replaced: the counting handler passes each call on to
    // it, and would otherwise call itself without end.
    FarPtr bios = get_vector(0x10);
    set_vector(0x10, register_handler([&](Regs& r) {
        ++calls;
        far_call(bios, r);
    }));
    crt::direct_video = false;
    std::string through_bios = draw();
    EXPECT_EQ(through_bios, direct);
    EXPECT_GT(calls, 50);   // every character write, cursor move and scroll
    crt::direct_video = true;
    calls = 0;
    draw();
    EXPECT_EQ(calls, 1);    // only the mode set of text_mode
}

TEST_F(CrtTest, TextModeWithTheSmallFontAndBack) {
    // A reduced window first, so that the full window after the mode set is a visible change.
    crt::window(1, 3, 80, 25);
    crt::text_attr = 0x1E;
    crt::text_mode(crt::MODE_CO80 + crt::MODE_FONT8X8);
    EXPECT_EQ(crt::screen_rows(), 50);
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80 + crt::MODE_FONT8X8);
    EXPECT_EQ(crt::window_min_y(), 1);
    EXPECT_EQ(crt::window_max_y(), 50);
    EXPECT_EQ(crt::text_attr, 0x1E);   // kept
    crt::gotoxy(1, 50);
    crt::write_char('z');
    EXPECT_EQ(crt::char_at(0, 49), 'z');
    crt::text_mode(crt::MODE_CO80);
    EXPECT_EQ(crt::screen_rows(), 25);
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80);
    EXPECT_EQ(crt::window_max_y(), 25);
    EXPECT_EQ(crt::char_at(0, 0), ' ');
    // text_attr is still 0x1E here, so the blank screen of a mode set gets 0x07 and not the
    // current attribute.
    EXPECT_EQ(crt::attr_at(0, 0), 0x07);
}

TEST_F(CrtTest, RowTextShowsCp437Glyphs) {
    crt::write_text(std::string("\xc9\xcd\xbb \x01", 5));
    // Four glyphs of three UTF-8 bytes each and one space make 13 bytes; the other 75 of the 80
    // cells are one-byte spaces.
    EXPECT_EQ(crt::row_text(0).substr(0, 13), "\u2554\u2550\u2557 \u263a");
    EXPECT_EQ(crt::row_text(0).size(), 13u + 75);   // trailing spaces kept
}

TEST_F(CrtTest, SoundLogAndDelayOnTheSteppedClock) {
    crt::clear_tone_log();
    int64_t t0 = monotonic_ms();
    crt::sound(400);
    crt::delay(150);
    crt::sound(300);
    crt::delay(100);
    crt::nosound();
    ASSERT_EQ(crt::tone_log().size(), 3u);
    EXPECT_EQ(crt::tone_log()[0].hz, 400);
    EXPECT_EQ(crt::tone_log()[0].at_ms, t0);
    EXPECT_EQ(crt::tone_log()[1].hz, 300);
    EXPECT_EQ(crt::tone_log()[1].at_ms, t0 + 150);
    EXPECT_EQ(crt::tone_log()[2].hz, 0);
    EXPECT_EQ(crt::tone_log()[2].at_ms, t0 + 250);
    // With an idle step the delay idles until the time has passed.
    clock().set_idle_step_ms(7);
    int64_t t1 = monotonic_ms();
    crt::delay(20);
    // Steps of 7 ms reach 7, 14 and then 21, the first value not below 20. The overshoot is always
    // less than one step, hence the limit of 27.
    EXPECT_GE(monotonic_ms() - t1, 20);
    EXPECT_LT(monotonic_ms() - t1, 27);
}

TEST(Cp437, GlyphsAndTextEncoding) {
    struct {
        uint8_t byte;
        uint32_t code;
    } cases[] = {{0x00, 0x20}, {0x01, 0x263A}, {0x41, 0x41}, {0x7F, 0x2302}, {0x80, 0xC7},
                 {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588}, {0xE1, 0xDF}, {0xFE, 0x25A0}, {0xFF, 0xA0}};
    for (auto c : cases) {
        EXPECT_EQ(cp437_to_unicode(c.byte), c.code) << int(c.byte);
        uint8_t back = 0;
        // Byte 0 is shown as a space, and a space turns back into byte 0x20, so 0 cannot make the
        // round trip.
        if (c.byte != 0) {
            EXPECT_TRUE(unicode_to_cp437(c.code, back));
            EXPECT_EQ(back, c.byte);
        }
    }
    // In a text, controls stay controls.
    EXPECT_EQ(cp437_to_utf8("A\r\n\xb3\x1b"), "A\r\n\u2502\x1b");
    uint8_t none;
    EXPECT_FALSE(unicode_to_cp437(0x4E2D, none));
    // Every byte but 0 comes back from its glyph.
    for (int b = 1; b < 256; ++b) {
        uint8_t back = 0;
        ASSERT_TRUE(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b)), back)) << b;
        // This also proves that bytes 1 to 255 have different glyphs: if two shared one, one of
        // them would come back as the other.
        EXPECT_EQ(back, b);
    }
}

}  // namespace
