/*
 * Draws title boxes on the emulated 80-column screen and compares whole rows, colours and the
 * final cursor with expected text. The fixed rows are constants and middle builds the one that
 * holds the texts; each framed row is 79 columns wide.
 */
#include "terminal/title_box.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"
#include "terminal/local_screen.h"
#include "terminal/screen_helpers.h"

namespace {

using screen::row;

class TitleBox : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        crt::clrscr();
        local_screen_init();
    }
};

std::string rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// The underscores fill columns 38 to 43, right above the open top of the mark in LINE_2; the mark
// narrows to two columns in LINE_4.
const std::string LINE_1 = rep(' ', 37) + "______";
const std::string LINE_2 = "\xda" + rep('\xc4', 36) + "\\    /" + rep('\xc4', 35) + "\xbf";
const std::string LINE_4 = "\xc0" + rep('\xc4', 38) + "\\/" + rep('\xc4', 37) + "\xd9";

// The title field ends at column 38, the mark and its gap take seven more, and the second text
// starts at column 46. The title may have at most 36 characters and the second text 33, or a
// padding count turns negative.
std::string middle(const std::string& title, const std::string& second) {
    std::string s = "\xb3 " + title + rep(' ', 36 - static_cast<int>(title.size())) + "\\  /   " + second;
    return s + rep(' ', 78 - static_cast<int>(s.size())) + "\xb3";
}

TEST_F(TitleBox, DrawsTheFrameAndBothTexts) {
    draw_title_box("KORVEN.INI not found!", "Korven settings");
    EXPECT_EQ(row(1), LINE_1);
    EXPECT_EQ(row(2), LINE_2);
    EXPECT_EQ(row(3), middle("KORVEN.INI not found!", "Korven settings"));
    EXPECT_EQ(row(4), LINE_4);
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(screen::cursor(), std::make_pair(1, 5));
    // Frame dark grey, the mark and the texts bright white.
    EXPECT_EQ(screen::attr(1, 2), 0x08);
    EXPECT_EQ(screen::attr(79, 4), 0x08);
    EXPECT_EQ(screen::attr(38, 1), 0x0F);
    EXPECT_EQ(screen::attr(38, 2), 0x0F);
    EXPECT_EQ(screen::attr(40, 4), 0x0F);
    EXPECT_EQ(screen::attr(3, 3), 0x0F);
    EXPECT_EQ(screen::attr(46, 3), 0x0F);
    EXPECT_EQ(screen::attr(79, 3), 0x08);
    EXPECT_EQ(screen::attr(80, 3), 0x07) << "the last column is never written";
}

// Cut to 33 and 32 characters, the texts leave three blanks before the mark and one before the
// right border.
TEST_F(TitleBox, CutsLongTexts) {
    draw_title_box(rep('T', 40).c_str(), rep('S', 40).c_str());
    EXPECT_EQ(row(3), middle(rep('T', 33), rep('S', 32)));
}

// From row 24 the box and the line after it need rows 24 to 28, so the screen scrolls three times
// and the box ends up on rows 21 to 24. Texts placed by a row number taken before the scroll would
// miss the middle line.
TEST_F(TitleBox, TextsStayOnTheMiddleLineWhenTheScreenScrolls) {
    crt::gotoxy(1, 24);
    draw_title_box("Title", "Second");
    EXPECT_EQ(row(21), LINE_1);
    EXPECT_EQ(row(22), LINE_2);
    EXPECT_EQ(row(23), middle("Title", "Second"));
    EXPECT_EQ(row(24), LINE_4);
    EXPECT_EQ(row(25), "");
}

}  // namespace
