/*
 * Checks the path prompt that opens on the status bar's rows, and the Alt+T and Alt+Z actions that
 * use it to type or send a file to the caller. Keys are queued first and then read by the prompt,
 * either called directly or reached through handle_sysop_key(). The tests look at the returned
 * path, at what the bar shows afterwards, at the output's cursor and at the bytes the caller got.
 */
#include "sysop/file_prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "console/bar_pages.h"
#include "console/status_bar.h"
#include "machine/core/event_log.h"
#include "sysop/sysop_fixture.h"
#include "terminal/output.h"

namespace {

class FilePrompts : public SysopTest {
protected:
    // Row 2 of the bar from the field's first column.
    static std::string field() { return screen_row(2).substr(2); }
};

TEST_F(FilePrompts, TheFieldTakesSeventySixCharactersAndBackspaceMakesRoom) {
    // The 77th a finds the field full and is dropped. Backspace takes the 76 down to 75, and the b
    // fills the last place again.
    press(std::string(77, 'a') + "\x7f" + "b\r");
    const PString path = prompt_for_path("[ ^Title^ ]");
    EXPECT_EQ(path.str(), std::string(75, 'a') + "b");
}

// F1 has scan code 59, the code of ";", and Up has 72, the code of "H". Characters past ASCII come
// in as UTF-8 and are taken by their CP437 code, so C3 A9 becomes 130.
TEST_F(FilePrompts, WhatTheKeysAdd) {
    struct Case {
        const char* name;
        std::string keys;
        std::string path;
    } cases[] = {
        {"printable", "C:\\X.TXT\r", "C:\\X.TXT"},
        {"F1 adds its scan code's character", keys::F1 + "\r", ";"},
        {"Up adds H", keys::UP + "\r", "H"},
        {"CP437 130 is taken", "a\xc3\xa9z\r", "a\x82z"},   // é
        {"codes above 154 are left out", "a\xc2\xa3z\r", "az"},   // £ is 156
        {"Esc empties the path", "abc\x1b", ""},
        {"Backspace on an empty field", "\x7f\x7fq\r", "q"},
        {"control keys are left out", "a\tb\r", "ab"},
    };
    for (const Case& c : cases) {
        press(c.keys);
        EXPECT_EQ(prompt_for_path("[ ^T^ ]").str(), c.path) << c.name;
    }
}

TEST_F(FilePrompts, ThePageShownBeforeComesBack) {
    caller.set_user_name("Night Owl");
    show_bar_page(1);
    print("output");
    press("ab\r");
    EXPECT_EQ(prompt_for_path("[ ^Enter path + filename to display or Esc to quit^ ]").str(), "ab");
    EXPECT_EQ(screen_row(1).substr(0, 16), " User [Night Owl");
    EXPECT_EQ(screen_row(3), "output");
    // Six characters of "output" were printed from column 1, which leaves the cursor in column 7.
    EXPECT_EQ(crt::wherex(), 7) << "the output's cursor is where it was";
}

TEST_F(FilePrompts, WithoutAPageShownThePromptStaysOnTheBar) {
    press("ab\r");
    prompt_for_path("[ ^Enter path + filename to display or Esc to quit^ ]");
    EXPECT_TRUE(bar_shown);
    // The title, "^" marks counted, centred in 80 columns with the line's leading space before it.
    const std::string title = "[ ^Enter path + filename to display or Esc to quit^ ]";
    // The title is 53 characters with its "^" marks, so (80 - 53) / 2 gives 13 line characters to
    // its left.
    const std::string left((80 - title.size()) / 2, '\xc4');
    EXPECT_EQ(screen_row(1).substr(0, 1 + left.size() + 12), " " + left + "[ Enter path");
    EXPECT_EQ(field().substr(0, 4), "ab\xfa\xfa");
    EXPECT_EQ(crt::window_min_y(), 3);
}

TEST_F(FilePrompts, AfterF10TheLastPageComesBack) {
    // F10 hides the bar but its page is remembered, so the prompt brings back page 2 even though
    // no bar was showing when it opened.
    show_bar_page(2);
    show_bar_page(10);
    press("\x1b");
    prompt_for_path("[ ^T^ ]");
    EXPECT_TRUE(bar_shown);
    EXPECT_EQ(screen_row(1).substr(0, 6), " LvL [");
}

TEST_F(FilePrompts, AltTTypesTheFileToTheCallerWithMore) {
    CallerLine& caller_line = go_remote();
    caller.set_screen_length(3);
    write_host_file("NEWS.ASC", "one\r\ntwo\r\nthree\r\nfour\r\n");
    caller_line.type("yy");
    press(keys::alt('t') + "C:NEWS.ASC\r");
    EXPECT_EQ(halt_code_of([] { EXPECT_TRUE(handle_sysop_key(read_local_key())); }), -1);
    EXPECT_EQ(caller_line.sent.find("Enter path"), std::string::npos) << "the caller sees nothing of the prompt";
    // With a screen length of 3 the first prompt comes after two lines. Position 0 means that
    // these are the first bytes the caller gets.
    EXPECT_EQ(caller_line.sent.find("\r\none\r\ntwo\r\n\x1b[sMore [Y/n] >"), 0u) << caller_line.sent;
    EXPECT_NE(caller_line.sent.find("four"), std::string::npos);
}

TEST_F(FilePrompts, AltTWithAMissingFileOrEscDoesNothingMore) {
    CallerLine& caller_line = go_remote();
    // The Esc case names a file that exists, so it is the Esc that keeps it from being typed.
    for (const char* typed : {"C:NOSUCH.ASC\r", "C:NEWS.ASC\x1b"}) {
        write_host_file("NEWS.ASC", "one\r\n");
        press(keys::alt('t') + typed);
        EXPECT_TRUE(handle_sysop_key(read_local_key()));
        EXPECT_EQ(caller_line.sent, "") << typed;
    }
}

// A receiver's hex headers: ZRINIT (CRC-32 frames), ZSKIP and ZFIN.
const char* const ZRINIT_HEADER = "**\x18" "B01000000208e33\r\n";
// The literals are split after \x18 because a hex escape takes in every hex digit that follows,
// and B is one.
const char* const ZSKIP_HEADER = "**\x18" "B05000000002357\r\n";
const char* const ZFIN_HEADER = "**\x18" "B0800000000022d\r\n";

// A receiver that spoils the log when the sender offers its file (a CRC-32
// ZFILE header), skips the file and ends the batch.
class ReceiverThatSkips : public CallerLine {
public:
    explicit ReceiverThatSkips(std::string log) : log_(std::move(log)) { type(ZRINIT_HEADER); }
    bool input_ready(PortRecord* p) override {
        // The sent bytes pile up and are searched at each poll, so the two flags keep each answer
        // from going out more than once.
        if (!skipped_ && sent.find("*\x18" "C\x04") != std::string::npos) {
            skipped_ = true;
            unlink(log_.c_str());
            type(ZSKIP_HEADER);
        }
        if (!finished_ && sent.find("B08") != std::string::npos) {
            finished_ = true;
            type(std::string(ZFIN_HEADER) + "OO");
        }
        return CallerLine::input_ready(p);
    }

private:
    std::string log_;
    bool skipped_ = false, finished_ = false;
};

// A log that fails while the transfer window covers the screen: its notice
// stands on the bar's rows once the window is gone, and the output's cursor
// is where the window found it.
TEST_F(FilePrompts, ALogThatFailsDuringAltZIsShownAfterTheTransferWindow) {
    line = std::make_unique<ReceiverThatSkips>(host_file("calls.log"));
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("calls.log"), why)) << why;
    set_log_failure_notice([](const std::string& text) { show_bar(" The log failed", " " + PString(text).substr(0, 78)); });
    write_host_file("NEWS.TXT", std::string(5000, 'n'));
    show_bar_page(1);
    print("\x1b[10;20H");
    press(keys::alt('z') + "C:NEWS.TXT\r");
    EXPECT_TRUE(handle_sysop_key(read_local_key()));
    close_event_log();
    set_log_failure_notice(nullptr);
    EXPECT_EQ(screen_row(1), " The log failed");
    EXPECT_EQ(screen_row(2).rfind(" VEXLOR_LOG=", 0), 0u) << screen_row(2);
    EXPECT_EQ(crt::wherex(), 20) << "the output's cursor is where it was";
    // The cursor was put on screen row 10, and the output window starts at row 3 below the bar, so
    // it counts as row 8.
    EXPECT_EQ(crt::wherey(), 8);
}

}  // namespace
