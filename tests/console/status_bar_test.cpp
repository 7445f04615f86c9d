/*
 * Drives a two-row bar at the top of the text screen and reads the result back cell by cell:
 * characters, attributes, cursor and output window. show_bar draws both rows and confines the
 * output to row 3 and below, bar_write overwrites part of a row, and hide_bar blanks the rows and
 * gives the output the whole screen again. These calls share the crt cursor, window and text
 * attribute with the output, so the tests check that the output finds them as it left them. Tests
 * that loop over cases call reset_status_bar first where a bar was shown in the round before.
 */
#include "console/status_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "console/console_state.h"
#include "machine/video/renderer.h"
#include "machine/video/video.h"
#include "terminal/output.h"

namespace {

// The same value bar_attribute gives for colour 0 on background 15: 15 & 7 = 7 in the high half, 0
// in the low half.
constexpr uint8_t PLAIN = 0x70;       // black on light grey
constexpr uint8_t HIGHLIGHT = 0x74;   // red on light grey

class StatusBar : public ConsoleTest {
protected:
    // Positions are 1-based like those of gotoxy, but attr_at and char_at count from 0: attr(80,
    // 2) reads cell (79, 1).
    static uint8_t attr(int x, int y) { return crt::attr_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    static uint8_t cell(int x, int y) { return crt::char_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    // The cursor on the whole screen, 1-based.
    static int screen_x() { return video::cursor_col() + 1; }
    static int screen_y() { return video::cursor_row() + 1; }
};

TEST_F(StatusBar, ColoursAreAttributes) {
    struct Case {
        uint8_t colour, background, attr;
    } cases[] = {
        {0, 15, 0x70}, {4, 15, 0x74}, {15, 0, 0x0F}, {138, 15, 0xFA}, {140, 15, 0xFC},
        {20, 1, 0x94},   // 16 and more: the low four bits, blinking
        {7, 9, 0x17},    // the background's low three bits
    };
    // Example: 138 is 128 + 10, so the blink bit 0x80, background 15 & 7 = 7 as 0x70 and colour
    // 0x0A make 0xFA.
    for (const Case& c : cases)
        EXPECT_EQ(bar_attribute(c.colour, c.background), c.attr) << int(c.colour) << " on " << int(c.background);
}

TEST_F(StatusBar, CaretsSwitchColoursAndCarryTheHighlightToTheNextLine) {
    struct Case {
        const char* line1;
        const char* line2;
        std::string text1, text2;
        std::vector<uint8_t> attrs1, attrs2;   // of the shown characters
        bool highlight_after;
    } cases[] = {
        {"a^b^c", "d", "abc", "d", {PLAIN, HIGHLIGHT, PLAIN}, {PLAIN}, false},
        {"a^b", "c^d", "ab", "cd", {PLAIN, HIGHLIGHT}, {HIGHLIGHT, PLAIN}, false},
        {"^^x", "^y", "x", "y", {PLAIN}, {HIGHLIGHT}, true},
        {"", "", "", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        // The third case ends with the highlight on; the reset keeps it out of the next round.
        reset_status_bar();
        crt::clrscr();
        show_bar(c.line1, c.line2);
        EXPECT_EQ(screen_row(1), c.text1) << c.line1;
        EXPECT_EQ(screen_row(2), c.text2) << c.line2;
        for (std::size_t i = 0; i < c.attrs1.size(); ++i) EXPECT_EQ(attr(int(i) + 1, 1), c.attrs1[i]) << c.line1 << " " << i;
        for (std::size_t i = 0; i < c.attrs2.size(); ++i) EXPECT_EQ(attr(int(i) + 1, 2), c.attrs2[i]) << c.line2 << " " << i;
        EXPECT_EQ(bar_highlight_on, c.highlight_after) << c.line1;
        EXPECT_EQ(crt::text_attr, 7) << "the output's attribute comes back";
    }
}

// The rows are filled first so that any cell the bar fails to clear shows. Column 80 has the
// colour in force at the end of its line: plain without a caret, highlighted after the one in
// "c^d".
TEST_F(StatusBar, TheRestOfEachRowIsClearedInTheColourInUse) {
    crt::text_attr = 0x1F;
    crt::write_text(std::string(80, 'x') + std::string(80, 'y'));
    show_bar("ab", "c^d");
    EXPECT_EQ(screen_row(1), "ab");
    EXPECT_EQ(screen_row(2), "cd");
    EXPECT_EQ(attr(80, 1), PLAIN);
    EXPECT_EQ(attr(80, 2), HIGHLIGHT);
    EXPECT_EQ(crt::text_attr, 0x1F);
}

TEST_F(StatusBar, ALineLongerThanTheRowIsCutAtColumn80) {
    for (int length : {79, 80, 81, 90, 200}) {
        reset_status_bar();
        // The round before left the window starting at row 3. With the full window back, clrscr
        // covers the bar's rows and gotoxy(1, 3) means screen row 3.
        crt::window(1, 1, 80, 25);
        crt::clrscr();
        crt::gotoxy(1, 3);
        crt::write_text("output");
        show_bar(std::string(length, 'a'), std::string(length, 'b') + "^");
        EXPECT_EQ(screen_row(1), std::string(std::min(length, 80), 'a')) << length;
        EXPECT_EQ(screen_row(2), std::string(std::min(length, 80), 'b')) << length;
        EXPECT_EQ(screen_row(3), "output") << "the row below the bar is untouched, " << length;
        EXPECT_TRUE(bar_highlight_on) << "a mark past the cut still counts, " << length;
    }
}

TEST_F(StatusBar, OutputScrollsBelowTheBarAndUsesTheWholeScreenAfterItIsHidden) {
    show_bar("line one", "line two");
    for (int i = 1; i <= 40; ++i) print_line("out " + std::to_string(i));
    EXPECT_EQ(screen_row(1), "line one");
    EXPECT_EQ(screen_row(2), "line two");
    EXPECT_EQ(screen_row(3), "out 19");
    EXPECT_EQ(screen_row(24), "out 40");
    EXPECT_EQ(crt::window_min_y(), 3);
    EXPECT_EQ(crt::window_max_y(), 25);

    hide_bar();
    EXPECT_FALSE(bar_shown);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_row(2), "");
    EXPECT_EQ(crt::window_min_y(), 1);
    for (int i = 41; i <= 45; ++i) print_line("out " + std::to_string(i));
    EXPECT_EQ(screen_row(1), "out 22") << "the rows of the bar scroll with the output again";
}

// Showing a second page while the bar is up must leave the count at 2, not add to it.
TEST_F(StatusBar, ACutLocalViewKeepsTheBarRowsWhileItIsShown) {
    EXPECT_EQ(local_screen_view().kept_top_rows, 0);
    show_bar("line one", "line two");
    EXPECT_EQ(local_screen_view().kept_top_rows, 2);
    show_bar("again", "and again");
    EXPECT_EQ(local_screen_view().kept_top_rows, 2);
    hide_bar();
    EXPECT_EQ(local_screen_view().kept_top_rows, 0);
}

TEST_F(StatusBar, TheCursorStaysOnTheSameText) {
    struct Case {
        uint8_t x, y;          // screen position before the bar
        int shown_x, shown_y;  // screen position while the bar is shown
    } cases[] = {{10, 12, 10, 12}, {1, 25, 1, 25}, {80, 3, 80, 3}, {5, 1, 5, 3}, {7, 2, 7, 3}};
    // Only rows 1 and 2 lie under the bar: a cursor there moves to row 3 and keeps its column, as
    // (5, 1) becomes (5, 3). From row 3 down nothing moves.
    for (const Case& c : cases) {
        reset_status_bar();
        crt::window(1, 1, 80, 25);
        crt::gotoxy(c.x, c.y);
        crt::text_attr = 0x1E;
        show_bar("bar", "bar");
        EXPECT_EQ(screen_x(), c.shown_x) << int(c.x) << "," << int(c.y);
        EXPECT_EQ(screen_y(), c.shown_y) << int(c.x) << "," << int(c.y);
        EXPECT_EQ(crt::text_attr, 0x1E);
        show_bar("again", "again");   // a second page leaves the cursor alone
        EXPECT_EQ(screen_y(), c.shown_y);
        hide_bar();
        EXPECT_EQ(screen_x(), c.shown_x);
        EXPECT_EQ(screen_y(), c.shown_y) << "hiding keeps the cursor on the same screen row";
        EXPECT_EQ(crt::wherey(), c.shown_y);
        EXPECT_EQ(crt::text_attr, 0x1E);
    }
}

TEST_F(StatusBar, HidingTwiceDoesNothingTheSecondTime) {
    show_bar("bar", "bar");
    hide_bar();
    // The window is the full screen again, so this text lands on the bar's old first row, where a
    // second clearing would wipe it out.
    crt::gotoxy(1, 1);
    crt::write_text("kept");
    crt::gotoxy(20, 9);
    hide_bar();
    EXPECT_EQ(screen_row(1), "kept");
    EXPECT_EQ(screen_x(), 20);
    EXPECT_EQ(screen_y(), 9);
}

// Start 0 and end 7 are the shape that 'B' selects; a bar that left its own hidden cursor behind
// would fail here.
TEST_F(StatusBar, TheCursorIsHiddenWhileDrawingAndItsShapeComesBack) {
    set_cursor_shape('B');
    show_bar("bar", "bar");
    EXPECT_FALSE(video::cursor_hidden());
    EXPECT_EQ(video::cursor_start(), 0);
    EXPECT_EQ(video::cursor_end(), 7);
}

TEST_F(StatusBar, BarWriteWritesAtItsPositionAndKeepsTheOutput) {
    show_bar("0123456789", "");
    crt::gotoxy(4, 6);
    crt::text_attr = 0x1E;
    // Columns 3 and 4 are overwritten, so digits 2 and 3 give way to "ab". Of "xyz" only x fits at
    // column 80; the rest must not wrap onto row 3.
    bar_write(4, 15, 3, 1, "ab");
    bar_write(138, 15, 80, 2, "xyz");   // cut at the last column
    EXPECT_EQ(screen_row(1), "01ab456789");
    EXPECT_EQ(attr(3, 1), HIGHLIGHT);
    EXPECT_EQ(attr(4, 1), HIGHLIGHT);
    EXPECT_EQ(attr(5, 1), PLAIN);
    EXPECT_EQ(cell(80, 2), 'x');
    EXPECT_EQ(attr(80, 2), 0xFA);
    EXPECT_EQ(screen_row(3), "");
    EXPECT_EQ(crt::wherex(), 4);
    EXPECT_EQ(crt::wherey(), 6);
    EXPECT_EQ(crt::text_attr, 0x1E);
}

// Valid positions are columns 1 to 80 on rows 1 and 2; the cases lie just outside each edge, plus
// column 255.
TEST_F(StatusBar, BarWriteOutsideTheBarDoesNothing) {
    crt::gotoxy(1, 5);
    struct Case {
        uint8_t column, row;
    } cases[] = {{1, 0}, {1, 3}, {0, 1}, {81, 1}, {255, 2}};
    for (const Case& c : cases) bar_write(4, 15, c.column, c.row, "X");
    EXPECT_FALSE(screen_shows("X"));
    EXPECT_EQ(crt::wherey(), 5);
}

// The background is ignored: low four bits 0 to 7 show as 7, 8 to 15 as 15, and the blink bit is
// kept. So 134 = 0x86 becomes 0x87 and 138 = 0x8A becomes 0x8F.
TEST_F(StatusBar, BarWriteOnAMonochromeScreenMapsTheColours) {
    monochrome = true;
    struct Case {
        uint8_t colour, shown;
    } cases[] = {
        {0, 0x07},   {6, 0x07},   {7, 0x07},   {8, 0x0F},   {14, 0x0F},  {15, 0x0F},
        {128, 0x87}, {134, 0x87}, {135, 0x87}, {136, 0x8F}, {138, 0x8F}, {142, 0x8F},
    };
    for (const Case& c : cases) {
        bar_write(c.colour, 15, 1, 1, "m");
        EXPECT_EQ(attr(1, 1), c.shown) << int(c.colour);
    }
}

TEST_F(StatusBar, ConsoleStateIsOneSlot) {
    crt::gotoxy(12, 7);
    crt::text_attr = 0x4F;
    save_console_state();
    // Both values change after the save, so the ones checked below can only come from the restore.
    crt::gotoxy(1, 1);
    crt::text_attr = 7;
    restore_console_state();
    EXPECT_EQ(crt::wherex(), 12);
    EXPECT_EQ(crt::wherey(), 7);
    EXPECT_EQ(crt::text_attr, 0x4F);
}

}  // namespace
