// The screen dump: its exact format, the parser, and the file at exit.
#include <string>

#include "machine/video/crt.h"
#include "machine/video/screen_dump.h"
#include "machine/video/video.h"
#include "support/machine_fixture.h"

namespace {

// Each test starts on a cleared 80-column screen of 25 rows whose untouched cells carry attribute
// 07, so the expected dumps below can count on finding nothing but what the test itself writes.
class ScreenDumpTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
        crt::text_mode(crt::MODE_CO80);
    }
};

TEST_F(ScreenDumpTest, RowsAsUtf8ThenAnEmptyLineThenTheAttributes) {
    crt::text_attr = 0x1E;
    crt::write_text("Hi \xb3 ");   // the trailing space is trimmed
    // Positions are 1-based, column first: this is the last cell of row 24, so row 25 stays empty
    // beneath it.
    crt::gotoxy(80, 24);
    crt::text_attr = 0x8C;
    crt::write_char('!');
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    std::string expected = "Hi \u2502\n";
    expected += repeat("\n", 22);
    expected += std::string(79, ' ') + "!\n";
    expected += "\n";
    expected += "\n";   // the separator
    // Trimming touches only the text half. "Hi", a space, the bar and the trimmed space are five
    // cells, so 1E appears five times, and 5 + 75 fills the 80 columns.
    expected += repeat("1E", 5) + repeat("07", 75) + "\n";
    expected += repeat(repeat("07", 80) + "\n", 22);
    expected += repeat("07", 79) + "8C\n";
    expected += repeat("07", 80) + "\n";
    EXPECT_EQ(screen_dump_text(), expected);
}

TEST_F(ScreenDumpTest, ParsesWhatItWrites) {
    crt::text_attr = 0x4F;
    crt::gotoxy(3, 2);
    crt::write_text("KORVEN.INI not found!");
    crt::text_attr = 0x07;
    crt::gotoxy(1, 10);
    crt::write_text("\xda\xc4\xbf");
    ScreenDump d;
    ASSERT_TRUE(parse_screen_dump(screen_dump_text(), d));
    ASSERT_EQ(d.rows.size(), 25u);
    ASSERT_EQ(d.attributes.size(), 25u);
    // gotoxy counts from 1 and the parsed dump from 0: column 3 of row 2 becomes two leading
    // spaces in row(1), and its first letter has its color at attribute(2, 1).
    EXPECT_EQ(d.row(1), "  KORVEN.INI not found!");
    EXPECT_EQ(d.row(9), "\u250c\u2500\u2510");
    EXPECT_EQ(d.row(0), "");
    EXPECT_EQ(d.attribute(2, 1), 0x4F);
    EXPECT_EQ(d.attribute(1, 1), 0x07);
    EXPECT_EQ(d.attributes[24].size(), 80u);
    EXPECT_TRUE(d.contains("not found"));
    EXPECT_FALSE(d.contains("found!!"));
    // Reads out of range are defined: an empty row past the last one, attribute 0 past column 79.
    EXPECT_EQ(d.row(99), "");
    EXPECT_EQ(d.attribute(80, 0), 0);
}

TEST_F(ScreenDumpTest, TallScreenHasFiftyRows) {
    crt::text_mode(crt::MODE_CO80 + crt::MODE_FONT8X8);
    ScreenDump d;
    ASSERT_TRUE(parse_screen_dump(screen_dump_text(), d));
    EXPECT_EQ(d.rows.size(), 50u);
}

TEST_F(ScreenDumpTest, RejectsWhatIsNoDump) {
    ScreenDump d;
    const char* bad[] = {
        "",
        "one row\n",
        "row\nrow2\n0707\n",          // no empty separator line
        "row\n\n07G7\n",              // not hex
        "row\n\n070\n",               // odd digits
        "a\nb\n\n0707\n",             // the halves differ
    };
    for (const char* text : bad) EXPECT_FALSE(parse_screen_dump(text, d)) << text;
    // Two attribute pairs beside three letters still parse: the halves must agree in their number
    // of rows, not in width.
    EXPECT_TRUE(parse_screen_dump("row\n\n0707\n", d));
    EXPECT_EQ(d.row(0), "row");
}

TEST_F(ScreenDumpTest, WritesAndReadsAFile) {
    crt::write_text("saved");
    ASSERT_TRUE(write_screen_dump(host_file("screen.txt")));
    ScreenDump d;
    ASSERT_TRUE(read_screen_dump(host_file("screen.txt"), d));
    EXPECT_EQ(d.row(0), "saved");
    EXPECT_FALSE(read_screen_dump(host_file("missing.txt"), d));
    // The writer does not create missing directories; it returns false.
    EXPECT_FALSE(write_screen_dump(host_file("no/such/dir/screen.txt")));
}

}  // namespace
