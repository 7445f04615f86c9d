/*
 * Drives input_line, the one-line field editor, and compares the edited text, the return value and
 * the exact bytes sent to the caller. Keys are queued before the call, so input_line finds them
 * waiting and runs until Enter or Esc ends it. Most cases sit in one table and run over a remote
 * line that records what is sent. The later tests cover very wide fields, typing at the local
 * keyboard, and a caller who receives UTF-8 instead of CP437.
 */
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console_fixture.h"

namespace {

// Builds expected screen bytes: L(n) is n cursor moves left.
std::string L(std::size_t n) {
    // Moves are spelled as repeated single steps, because the expected output has one four-byte
    // sequence per column: L(3) is three of them, not one move with a count of 3.
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\x1b[1D";
    return s;
}
std::string fill(std::size_t n, char c = '.') { return std::string(n, c); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

// The caller's keys as they arrive over the line.
const std::string HOME = "\x1b[H", END = "\x1b[K", LEFT = "\x1b[D", RIGHT = "\x1b[C", UP = "\x1b[A", DOWN = "\x1b[B";
const std::string BACKSPACE = "\x08", DELETE = "\xd3", ENTER = "\r", ESC = "\x1b";
// A VT terminal's Home and Delete.
const std::string VT_HOME = "\x1b[1~", VT_DELETE = "\x1b[3~";

// Starts each test with a caller on the line. The local tests undo this themselves by dropping
// line and setting local_mode.
class LineInput : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        go_remote();
    }
};

// One run of input_line: the starting text and options, the keys, and what must come out.
struct Case {
    const char* name;
    std::string text;
    uint8_t width;
    // clear starts with an empty field whatever text holds, upper turns typed letters into
    // capitals, and masked shows '?' for each character while the result keeps the real ones.
    bool clear, upper, masked;
    std::string keys;
    std::string result;
    std::string screen;   // every byte sent to the caller
    // Expected both as the return value and in the global input_escaped.
    bool escaped;
};

TEST_F(LineInput, EditingTable) {
    // A screen string reads in order: text, fill up to the width, moves back to the end of the
    // text, the echo of each key, then the closing redraw. For "hello" in width 10, two Lefts put
    // the cursor at offset 3. Backspace drops the character at offset 2, goes back 3, writes
    // "helo" and 6 dots, then returns 8 columns to offset 2. Enter writes the remaining "lo",
    // blanks the 6 fill places and sends CR LF. Esc goes back to the field's start and writes the
    // old text, or blanks when clear is set.
    const Case cases[] = {
        {"type into empty field", "", 10, false, false, false, "abc" + ENTER, "abc",
         fill(10) + L(10) + "abc" + spaces(7) + "\r\n", false},
        {"full field keeps replacing the last", "", 3, false, false, false, "abcde" + ENTER, "abe",
         fill(3) + L(3) + "abc" + L(1) + "d" + L(1) + "e" + "\r\n", false},
        {"overwrite after Home", "hello", 10, false, false, false, HOME + "J" + ENTER, "Jello",
         "hello" + fill(5) + L(5) + L(5) + "J" + "ello" + spaces(5) + "\r\n", false},
        {"overwrite in a full field", "abc", 3, false, false, false, LEFT + LEFT + "X" + ENTER, "aXc",
         "abc" + L(1) + L(1) + "X" + "c" + "\r\n", false},
        {"Backspace at the end", "abc", 5, false, false, false, BACKSPACE + ENTER, "ab",
         "abc" + fill(2) + L(2) + L(1) + "." + L(1) + spaces(3) + "\r\n", false},
        {"Backspace in the middle closes the gap", "hello", 10, false, false, false,
         LEFT + LEFT + BACKSPACE + ENTER, "helo",
         "hello" + fill(5) + L(5) + L(1) + L(1) + L(3) + "helo" + fill(6) + L(8) + "lo" + spaces(6) + "\r\n", false},
        {"Backspace at the start does nothing", "ab", 4, false, false, false, HOME + BACKSPACE + ENTER, "ab",
         "ab" + fill(2) + L(2) + L(2) + "ab" + spaces(2) + "\r\n", false},
        {"Delete at the start", "abc", 5, false, false, false, HOME + DELETE + ENTER, "bc",
         "abc" + fill(2) + L(2) + L(3) + "bc" + "." + L(3) + "bc" + spaces(3) + "\r\n", false},
        {"a VT terminal's Home and Delete", "abc", 5, false, false, false, VT_HOME + VT_DELETE + ENTER, "bc",
         "abc" + fill(2) + L(2) + L(3) + "bc" + "." + L(3) + "bc" + spaces(3) + "\r\n", false},
        {"Delete in the middle", "abcd", 6, false, false, false, LEFT + LEFT + DELETE + ENTER, "abd",
         "abcd" + fill(2) + L(2) + L(1) + L(1) + L(1) + "bd" + "." + L(2) + "d" + spaces(3) + "\r\n", false},
        {"Delete at the end removes nothing", "abc", 5, false, false, false, DELETE + ENTER, "abc",
         "abc" + fill(2) + L(2) + L(1) + "c" + "." + L(1) + spaces(2) + "\r\n", false},
        {"Delete in an empty field does nothing", "", 3, false, false, false, DELETE + ENTER, "",
         fill(3) + L(3) + spaces(3) + "\r\n", false},
        {"Home and End", "abc", 5, false, false, false, HOME + END + ENTER, "abc",
         "abc" + fill(2) + L(2) + L(3) + "abc" + spaces(2) + "\r\n", false},
        {"Right walks over the text", "abc", 5, false, false, false, HOME + RIGHT + "Z" + ENTER, "aZc",
         "abc" + fill(2) + L(2) + L(3) + "a" + "Z" + "c" + spaces(2) + "\r\n", false},
        {"Left at the start and Right at the end do nothing", "ab", 3, false, false, false,
         RIGHT + HOME + LEFT + ENTER, "ab", "ab" + fill(1) + L(1) + L(2) + "ab" + spaces(1) + "\r\n", false},
        {"Up, Down and control bytes do nothing", "ab", 3, false, false, false, UP + DOWN + "\x01\x1f" + ENTER, "ab",
         "ab" + fill(1) + L(1) + spaces(1) + "\r\n", false},
        {"upper case", "", 5, false, true, false, "abZ1" + ENTER, "ABZ1", fill(5) + L(5) + "ABZ1" + spaces(1) + "\r\n",
         false},
        {"masked", "", 5, false, false, true, "abc" + ENTER, "abc", fill(5) + L(5) + "???" + spaces(2) + "\r\n", false},
        {"masked initial text and redraws", "pw", 4, false, false, true, HOME + DELETE + END + ENTER, "w",
         "??" + fill(2) + L(2) + L(2) + "?" + "." + L(2) + "?" + spaces(3) + "\r\n", false},
        {"Esc keeps the old text", "old", 5, false, false, false, "x" + ESC, "old",
         "old" + fill(2) + L(2) + "x" + L(4) + "old" + spaces(2) + "\r\n", true},
        {"Esc with clear gives an empty text", "old", 5, true, false, false, "new" + ESC, "",
         fill(5) + L(5) + "new" + L(3) + spaces(5) + "\r\n", true},
        {"masked Esc", "ab", 3, false, false, true, "c" + ESC, "ab", "??" + fill(1) + L(1) + "?" + L(3) + "??" + " " + "\r\n",
         true},
        {"over-long text is cut first", "abcdefgh", 5, false, false, false, ESC, "abcde", "abcde" + L(5) + "abcde" + "\r\n",
         true},
        {"the box character 0xC7 acts as Home", "abc", 3, false, false, false, "\xc7" "X" + ENTER, "Xbc",
         "abc" + L(3) + "X" + "bc" + "\r\n", false},
        {"DEL (127) is Backspace", "", 3, false, false, false, "ab\x7f" + ENTER, "a",
         fill(3) + L(3) + "ab" + L(1) + "." + L(1) + "  \r\n", false},
    };
    for (const Case& c : cases) {
        // The rows share one line, so the bytes of the row before must go first.
        line->sent.clear();
        line->type(c.keys);
        PString text = c.text;
        // Set to the opposite of the expected value, so the check below passes only if input_line
        // writes the flag itself, also when it ends with Enter.
        input_escaped = !c.escaped;
        const bool escaped = input_line(text, c.width, c.clear, c.upper, '.', c.masked);
        EXPECT_EQ(escaped, c.escaped) << c.name;
        EXPECT_EQ(text.str(), c.result) << c.name;
        EXPECT_EQ(line->sent, c.screen) << c.name;
        EXPECT_EQ(input_escaped, c.escaped) << c.name;
        // Each key must have been consumed; a leftover byte would be read as input by the next
        // row.
        EXPECT_TRUE(line->incoming.empty()) << c.name;
    }
}

// Takes the width past 127, where a count held in a signed byte would go wrong. One typed
// character leaves 199 of the 200 places to be blanked.
TEST_F(LineInput, WideFieldDrawsEveryPosition) {
    line->type("z" + ENTER);
    PString text;
    input_line(text, 200, false, false, '_', false);
    EXPECT_EQ(text, "z");
    EXPECT_EQ(line->sent, fill(200, '_') + L(200) + "z" + spaces(199) + "\r\n");
}

// Uses 255, the largest width a uint8_t holds, with text that fills it. Home has to go back 255
// columns, and after the "a" Enter rewrites the other 254 characters with no blanks to add.
TEST_F(LineInput, WideFieldHomeFromTheEnd) {
    const std::string full(255, 'q');
    line->type(HOME + "a" + ENTER);
    PString text = full;
    input_line(text, 255, false, false, '.', false);
    EXPECT_EQ(text.str(), "a" + full.substr(1));
    EXPECT_EQ(line->sent, full + L(255) + "a" + full.substr(1) + "\r\n");
}

TEST_F(LineInput, LocalKeysEditTheLocalScreen) {
    // Without a line the keys can come only from the local keyboard, and the carrier check is
    // switched off to match.
    line.reset();
    local_mode = true;
    carrier_check = false;
    crt::gotoxy(1, 3);
    keyboard::feed_terminal_bytes("hix\x7f!\r");   // the terminal's Backspace is 7Fh
    PString text;
    input_line(text, 8, false, false, '.', false);
    EXPECT_EQ(text, "hi!");
    // The "x" is gone and the five fill dots of the 8-wide field were blanked by Enter.
    EXPECT_EQ(screen_row(3), "hi!");
    // The closing CR LF leaves the cursor at the start of the row below the field.
    EXPECT_EQ(crt::wherey(), 4);
    EXPECT_EQ(crt::wherex(), 1);
}

TEST_F(LineInput, LocalFieldShowsFillUntilEnter) {
    line.reset();
    local_mode = true;
    carrier_check = false;
    crt::gotoxy(5, 2);
    // No Enter follows, so input_line is still waiting when the timeout strikes.
    keyboard::feed_terminal_bytes("ab");
    PString text;
    // Ends the program at the next wait so the half-typed field can be seen.
    inactivity_timeout = 1;
    // Later than the timeout, so no warning is drawn on the row above before the program ends.
    inactivity_warning = 100;
    EXPECT_EQ(halt_code_of([&] { input_line(text, 6, false, false, '.', false); }), 0);
    // Column 5 leaves four blanks in front; the 6-wide field then shows the two typed letters and
    // four dots.
    EXPECT_EQ(screen_row(2).substr(0, 10), "    ab....");
}

// Runs the same edit twice. The CP437 pass comes first and supplies the reference for the UTF-8
// pass, so the order of the charsets matters.
TEST_F(LineInput, Utf8CallerGetsEachByteOfTheFieldAsItsCharacter) {
    std::string sent_cp437, local_cp437;
    for (CallerCharset charset : {CallerCharset::CP437, CallerCharset::UTF8}) {
        caller_charset = charset;
        crt::clrscr();
        // Both passes begin at the same place on a cleared screen, so their local rows can be
        // compared.
        crt::gotoxy(1, 3);
        line->sent.clear();
        line->type(", Westshire!" + ENTER);
        PString text = "Harbour Town";
        input_line(text, 30, false, false, 0xFA, false);
        EXPECT_EQ(text, "Harbour Town, Westshire!");
        if (charset == CallerCharset::CP437) {
            sent_cp437 = line->sent;
            local_cp437 = screen_row(3);
            continue;
        }
        // The expected bytes are the CP437 output put through utf8_form one byte at a time, cursor
        // moves included.
        std::string want;
        for (unsigned char c : sent_cp437) want += utf8_form(c);
        EXPECT_EQ(line->sent, want);
        // C2 B7 is the UTF-8 form of the middle dot, which CP437 has at 0xFA. Looking for it shows
        // that the fill really was converted.
        EXPECT_NE(line->sent.find("\xC2\xB7"), std::string::npos) << "the fill dot";
        // The caller's charset changes what goes over the line, not what the local screen shows.
        EXPECT_EQ(screen_row(3), local_cp437);
        EXPECT_EQ(screen_row(3), "Harbour Town, Westshire!");
    }
}

}  // namespace
