/*
 * Checks the sysop's two-line status bar, both as text and as drawn on the screen. bar_page_lines
 * builds the lines with ^ signs that switch the highlight on and off, and show_bar_page draws them
 * without those signs and remembers the page. The fixture fills the caller record with known
 * values, and the tests then read characters and colours back from the text screen.
 */
#include "console/bar_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_fixture.h"
#include "console/status_bar.h"
#include "terminal/output.h"

namespace {

constexpr uint8_t PLAIN = 0x70;       // black on light grey
constexpr uint8_t HIGHLIGHT = 0x74;   // red on light grey

// The values are chosen to test the layout: short and long texts, negative numbers, and the
// largest and smallest 32-bit numbers, which nearly or wholly fill their 11 columns.
class BarPages : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        caller.set_user_name("Night Owl");
        caller.set_location("Harbour Town");
        caller.set_comment("Pays in cookies");
        caller.set_security_level(20);
        caller.set_upload_count(7);
        caller.set_upload_bytes(1999999);
        caller.set_messages_posted(12);
        caller.set_call_count(345);
        caller.set_download_count(3);
        caller.set_download_bytes(25000000);
        caller.set_messages_read(99);
        caller.set_upload_week(1000);
        caller.set_download_week(-5);
        caller.set_upload_month(2147483647);
        caller.set_download_month(-2147483647 - 1);
        caller.set_byte_credit(42);
        caller.set_file_credit(-7);
        caller.set_baud_rate(28800);
        caller.set_lock_rate(115200);
        caller.set_top_upload_cps(1234);
        caller.set_top_download_cps(987);
        caller.set_last_date("03-13-26");
        caller.set_first_date("01-01-90");
        caller.set_last_time("21:15");
        caller.set_birth_date("12-24-70");
        about_line = " ^Korven^ credits";
        time_limit_minutes = 60;   // the call started at 10:00, the clock says 10:00
    }
    // Positions in these tests count from 1, as on the screen, while attr_at and char_at count
    // from 0.
    static uint8_t attr(int x, int y) { return crt::attr_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    static uint8_t cell(int x, int y) { return crt::char_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    // The ^ signs take up no column, so the expected screen row is the built line with them
    // removed.
    static std::string without_marks(std::string s) {
        std::erase(s, '^');
        return s;
    }
    static std::string spaces(int n) { return std::string(n, ' '); }
};

TEST_F(BarPages, EveryPageHasItsFieldsAndWidths) {
    // Texts are padded to the full field: "Night Owl" has 9 characters and gets 21 spaces for 30,
    // and the comment has 15 and gets 30 for 45. Min shows the whole 60 because no time has passed
    // since the call began.
    struct Case {
        uint8_t page;
        std::string line1, line2;
    } cases[] = {
        {1, " User [^Night Owl" + spaces(21) + "^][^Harbour Town" + spaces(18) + "^]  Vip [ ]",
         " Comment [^Pays in cookies" + spaces(30) + "^]  Help F5-F8   Chat [ ]"},
        {2, " LvL [^ 20^] UL(#/Mb) [^    7^/^    1^] Posted  [^   12^] Calls [^  345^]",
         " Min [^ 60^] DL(#/Mb) [^    3^/^   25^] Recived [^   99^] Kill User [ ]"},
        {3, " UL Week [^       1000^]      UL Month [^ 2147483647^]      Byte Cred [^         42^]",
         " DL Week [^         -5^]      UL Month [^-2147483648^]      File Cred [^         -7^]"},
        {4, " Baud rate  [^28800^] Top UL CPS [^1234^] Lastdate [^03-13-26^] First date [^01-01-90^]",
         " Lock rate [^115200^] Top DL CPS [^ 987^] Lasttime [^21:15^] Birthdate  [^12-24-70^]"},
        {5, " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
         "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"},
        {6, " Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
         "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"},
        {7, " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
         "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"},
        {8, " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
         " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"},
    };
    for (const Case& c : cases) {
        const BarLines lines = bar_page_lines(c.page);
        EXPECT_EQ(lines.line1.str(), c.line1) << "page " << int(c.page);
        EXPECT_EQ(lines.line2.str(), c.line2) << "page " << int(c.page);
        show_bar_page(c.page);
        EXPECT_EQ(bar_page, c.page);
        // The built line and the drawn row are compared separately, so a failure tells whether the
        // text or the drawing is wrong.
        EXPECT_EQ(screen_row(1), without_marks(c.line1)) << "page " << int(c.page);
        EXPECT_EQ(screen_row(2), without_marks(c.line2)) << "page " << int(c.page);
        // The ^ signs come in pairs. A highlight still on after the page would colour whatever is
        // drawn next.
        EXPECT_FALSE(bar_highlight_on) << "page " << int(c.page);
    }
}

TEST_F(BarPages, PageNineIsTheDoorsLineAndTheKitsLine) {
    const BarLines lines = bar_page_lines(9);
    EXPECT_EQ(lines.line1, about_line);
    const std::string kit = lines.line2.str();
    // Only the ends of the kit's line and a few words in it are checked, so the rest of its
    // wording may change.
    EXPECT_EQ(kit.substr(0, 4), " \xc4\xc4^");
    EXPECT_EQ(kit.substr(kit.size() - 3), "^\xc4\xc4");
    EXPECT_NE(kit.find("Vexlor"), std::string::npos);
    EXPECT_NE(kit.find("2.66"), std::string::npos);
    EXPECT_NE(kit.find("the Korven developers"), std::string::npos);
    show_bar_page(9);
    EXPECT_EQ(screen_row(1), " Korven credits");
    // Without its ^ signs the line has K in column 2, inside the highlighted word, and the c of
    // "credits" in column 9, after the highlight has ended.
    EXPECT_EQ(attr(2, 1), HIGHLIGHT);
    EXPECT_EQ(attr(9, 1), PLAIN);
}

TEST_F(BarPages, MegabytesAreWholeMillions) {
    struct Case {
        // The divisor is 1000000 and the rest is dropped: 1999999 shows 1 and 2000000 shows 2.
        // Dividing by 1048576 would show 1 for both.
        int32_t bytes;
        const char* shown;
    } cases[] = {{1999999, "    1"}, {999999, "    0"}, {2000000, "    2"}, {0, "    0"}, {2147483647, " 2147"}};
    for (const Case& c : cases) {
        caller.set_upload_bytes(c.bytes);
        caller.set_download_bytes(c.bytes);
        show_bar_page(2);
        // On both rows the count fills offsets 21 to 25 and the slash is at 26, so the megabytes
        // begin at 27.
        EXPECT_EQ(screen_row(1).substr(27, 5), c.shown) << c.bytes;
        EXPECT_EQ(screen_row(2).substr(27, 5), c.shown) << c.bytes;
    }
}

TEST_F(BarPages, NamesAndCommentsArePaddedOrCut) {
    struct Case {
        int length;   // the field's length byte; longer than the field is cut
        int shown;    // characters of the text on the bar
    } names[] = {{0, 0}, {2, 2}, {30, 30}, {40, 30}, {255, 30}},
      comments[] = {{0, 0}, {9, 9}, {45, 45}, {60, 45}};
    for (const Case& c : names) {
        // Letters run on past the 30 characters of the name and into the bytes after it. If a
        // length byte of 40 or 255 were believed, they would appear on the bar.
        for (int i = 0; i < 60; ++i) caller.bytes[1 + i] = static_cast<uint8_t>('a' + i % 26);
        caller.bytes[0] = static_cast<uint8_t>(c.length);
        show_bar_page(1);
        const std::string row = screen_row(1);
        std::string name;
        for (int i = 0; i < c.shown; ++i) name += static_cast<char>('a' + i % 26);
        EXPECT_EQ(row.substr(7, 31), name + spaces(30 - c.shown) + "]") << c.length;
        // The name's overflow has also replaced the location text, so only the closing bracket at
        // offset 69 and what follows are compared. They must not move, whatever the name's length.
        EXPECT_EQ(row.substr(69), "]  Vip [ ]") << c.length;
    }
    for (const Case& c : comments) {
        caller.set_comment(std::string(std::min(c.length, 45), 'c'));
        // The length byte is raised only after the setter has stored at most 45 characters,
        // because the setter would not leave a length beyond the field.
        caller.bytes[1205] = static_cast<uint8_t>(c.length);
        // The bytes past the field get an x, so reading too far shows up as a different letter and
        // not as one more c.
        for (int i = 45; i < c.length; ++i) caller.bytes[1206 + i] = 'x';
        show_bar_page(1);
        const std::string row = screen_row(2);
        EXPECT_EQ(row.substr(10, 46), std::string(c.shown, 'c') + spaces(45 - c.shown) + "]") << c.length;
        EXPECT_EQ(row.substr(55), "]  Help F5-F8   Chat [ ]") << c.length;
    }
}

TEST_F(BarPages, MarksAreDrawnInsideTheirBrackets) {
    struct Case {
        bool vip, chat, kill;
        uint8_t page;
        int column, row;
        // In a text attribute the top bit means blinking, the next three bits are the background
        // and the low four the text colour. 0xFA is thus bright green and 0xFC bright red, both
        // blinking on the light grey of the bar.
        uint8_t mark_attr;   // 0: no mark, a space in the text colour
    } cases[] = {
        {true, false, false, 1, 78, 1, 0xFA},  {false, true, false, 1, 78, 2, 0xFC},
        {false, false, true, 2, 62, 2, 0xFC},  {false, false, false, 1, 78, 1, 0},
        {false, false, false, 1, 78, 2, 0},    {false, false, false, 2, 62, 2, 0},
        {true, true, false, 2, 62, 2, 0},      {false, false, true, 1, 78, 2, 0},
    };
    // The last two cases set flags that belong to the other page: a mark may appear only on the
    // page and row that has its bracket.
    for (const Case& c : cases) {
        caller.set_vip_user(c.vip);
        caller.set_wants_chat(c.chat);
        caller.set_kill_user(c.kill);
        show_bar_page(c.page);
        if (c.mark_attr != 0) {
            EXPECT_EQ(cell(c.column, c.row), BAR_MARK) << "page " << int(c.page) << " row " << c.row;
            EXPECT_EQ(attr(c.column, c.row), c.mark_attr);
        } else {
            EXPECT_EQ(cell(c.column, c.row), ' ') << "page " << int(c.page) << " row " << c.row;
            EXPECT_EQ(attr(c.column, c.row), PLAIN);
        }
        // The mark replaces the space between the brackets, so the closing one must still be
        // there.
        EXPECT_EQ(cell(c.column + 1, c.row), ']');
    }
}

TEST_F(BarPages, TenRemovesTheBarAndKeepsThePage) {
    crt::gotoxy(1, 10);
    print("text");
    show_bar_page(3);
    // This number is a command and not a page, so bar_page keeps 3 while the bar itself goes away.
    show_bar_page(BAR_HIDE_PAGE);
    EXPECT_FALSE(bar_shown);
    EXPECT_EQ(bar_page, 3);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_row(10), "text");
    EXPECT_EQ(crt::wherey(), 10);
    // Printing "text" from column 1 left the cursor in column 5, and neither drawing nor removing
    // the bar may move it.
    EXPECT_EQ(crt::wherex(), 5);
    // With no bar on the screen, removing it again must not clear or shift anything.
    show_bar_page(BAR_HIDE_PAGE);
    EXPECT_EQ(screen_row(10), "text");
    EXPECT_EQ(crt::wherey(), 10);
    EXPECT_EQ(bar_page, 3);
}

TEST_F(BarPages, OtherPageNumbersDoNothing) {
    // These are the numbers just outside the valid range and the largest a byte can hold. bar_page
    // keeps its starting value of 0 and the built lines are empty.
    for (uint8_t page : {0, 11, 255}) {
        show_bar_page(page);
        EXPECT_FALSE(bar_shown) << int(page);
        EXPECT_EQ(bar_page, 0) << int(page);
        EXPECT_TRUE(bar_page_lines(page).line1.empty());
    }
}

TEST_F(BarPages, ValuesAreThoseOfTheMomentThePageIsDrawn) {
    show_bar_page(2);
    caller.set_call_count(346);
    // The record already says 346, but the screen keeps the old number until the page is drawn
    // again; changing a field does not refresh the bar.
    EXPECT_EQ(screen_row(1).substr(56, 7), "[  345]");
    show_bar_page(2);
    EXPECT_EQ(screen_row(1).substr(56, 7), "[  346]");
}

}  // namespace
