/*
 * Checks the sysop's hotkeys: Shift with the cursor keys changes the caller's level, time and
 * flags, the function keys choose the status bar's page, and the Alt keys act on the call. Most
 * tests feed terminal bytes to the local keyboard and call wait_key(), which carries out the
 * hotkeys it meets and returns the first ordinary key, here often a closing "x". Results are read
 * from the caller record, the bar's cells, the speaker's log and the bytes sent. Keys that end the
 * call are run inside EXPECT_HALTS, since wait_key() does not return from them.
 */
#include "sysop/hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/bar_pages.h"
#include "console/display_file.h"
#include "console/line_input.h"
#include "console/status_bar.h"
#include "sysop/caller_changes.h"
#include "sysop/sysop_fixture.h"
#include "terminal/output.h"

namespace {

constexpr uint8_t PLAIN = 0x70;       // the bar's text colour on its background
constexpr uint8_t HIGHLIGHT = 0x74;   // the bar's highlight colour on its background

class Hotkeys : public SysopTest {};

// PgUp and PgDn move the level by 5 within 0 to 255, Up and Down the time by 1 minute, Right and
// Left by 5. A level above 255 is cut to 255 before the step, so 300 goes down to 250 and not 295.
// Time stops at 999 going up and at 0 going down, but adding to a negative time does not lift it
// to 0: -10 becomes -9.
TEST_F(Hotkeys, LevelAndTimeStayWithinTheirLimits) {
    struct Case {
        uint8_t key;
        int level_before, level_after;
        int time_before, time_after;
    } cases[] = {
        {KEY_PGUP, 253, 255, 60, 60},   {KEY_PGUP, 250, 255, 60, 60},  {KEY_PGUP, 255, 255, 60, 60},
        {KEY_PGUP, 20, 25, 60, 60},     {KEY_PGDN, 3, 0, 60, 60},      {KEY_PGDN, 5, 0, 60, 60},
        {KEY_PGDN, 0, 0, 60, 60},       {KEY_PGDN, 100, 95, 60, 60},
        {KEY_PGUP, 1000, 255, 60, 60},  // a level past 255 from the drop file counts as 255
        {KEY_PGUP, 300, 255, 60, 60},   {KEY_PGDN, 300, 250, 60, 60},  {KEY_PGDN, 65535, 250, 60, 60},
        {KEY_PGDN, 256, 250, 60, 60},
        {KEY_UP, 20, 20, 999, 999},     {KEY_UP, 20, 20, 60, 61},      {KEY_UP, 20, 20, 1200, 999},
        {KEY_UP, 20, 20, -10, -9},      {KEY_DOWN, 20, 20, 0, 0},      {KEY_DOWN, 20, 20, 60, 59},
        {KEY_RIGHT, 20, 20, 997, 999},  {KEY_RIGHT, 20, 20, 60, 65},   {KEY_LEFT, 20, 20, 3, 0},
        {KEY_LEFT, 20, 20, 60, 55},     {KEY_LEFT, 20, 20, -3, 0},
    };
    for (const Case& c : cases) {
        caller.set_security_level(static_cast<uint16_t>(c.level_before));
        time_limit_minutes = static_cast<int16_t>(c.time_before);
        crt::clear_tone_log();
        // The key codes are the same with and without Shift, so a direct call to the handler needs
        // the shift state set beforehand. Without it these keys are refused, as
        // OtherKeysAreNoHotkeys shows.
        keyboard::set_shift_flags(keyboard::LEFT_SHIFT);
        EXPECT_TRUE(handle_sysop_key(c.key));
        EXPECT_EQ(caller.security_level(), c.level_after) << int(c.key) << " at " << c.level_before;
        EXPECT_EQ(time_limit_minutes, c.time_after) << int(c.key) << " at " << c.time_before;
        // The log is cleared for each case, so this is one beep per key, including keys that
        // change nothing, such as PgUp at 255.
        EXPECT_EQ(tones(), (std::vector<uint16_t>{200, 0})) << "a beep";
    }
}

TEST_F(Hotkeys, ShiftedKeysFromTheTerminalAreConsumed) {
    struct Case {
        std::string key;
        int level_after, time_after;
    } cases[] = {
        {keys::SHIFT_PGUP, 25, 60}, {keys::SHIFT_PGDN, 15, 60}, {keys::SHIFT_UP, 20, 61},
        {keys::SHIFT_DOWN, 20, 59}, {keys::SHIFT_RIGHT, 20, 65}, {keys::SHIFT_LEFT, 20, 55},
    };
    for (const Case& c : cases) {
        caller.set_security_level(20);
        time_limit_minutes = 60;
        press(c.key + "x");
        EXPECT_EQ(wait_key(), 'x') << "the hotkey is consumed, the next key goes on";
        // substr(1) drops the leading Esc from the key's bytes, which keeps it out of the failure
        // message.
        EXPECT_EQ(caller.security_level(), c.level_after) << c.key.substr(1);
        EXPECT_EQ(time_limit_minutes, c.time_after) << c.key.substr(1);
    }
}

TEST_F(Hotkeys, TheBeepIs200HzFor5Ms) {
    press(keys::SHIFT_PGUP + "x");
    wait_key();
    const auto& log = crt::tone_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].hz, 200);
    EXPECT_EQ(log[1].hz, 0);
    // A lower bound, because a wait may run longer than asked.
    EXPECT_GE(log[1].at_ms - log[0].at_ms, 5);
}

TEST_F(Hotkeys, TimeTakenAwayEndsTheCallAtTheNextCheck) {
    CallerLine& caller_line = go_remote();
    time_limit_minutes = 3;
    // Five minutes off a limit of 3 stops at 0. No "x" follows, because the time check inside
    // wait_key() ends the call before another key is needed.
    press(keys::SHIFT_LEFT);
    EXPECT_HALTS(wait_key(), 0);
    EXPECT_EQ(time_limit_minutes, 0);
    EXPECT_NE(caller_line.sent.find("Your time limit has expired, please call back tomorrow."), std::string::npos);
    EXPECT_TRUE(caller_line.hung_up());
}

TEST_F(Hotkeys, TimeGivenShowsInTheMinutesLeftAtOnce) {
    time_limit_minutes = 60;
    press(keys::SHIFT_RIGHT + keys::SHIFT_RIGHT + keys::SHIFT_UP + "x");
    wait_key();
    // 60 + 5 + 5 + 1 = 71.
    EXPECT_EQ(minutes_left(), 71);
}

TEST_F(Hotkeys, UnshiftedKeysGoToTheProgram) {
    struct Case {
        std::string bytes;
        uint8_t key;
    } cases[] = {
        {keys::UP, KEY_UP},     {keys::DOWN, KEY_DOWN}, {keys::LEFT, KEY_LEFT},     {keys::RIGHT, KEY_RIGHT},
        {keys::HOME, KEY_HOME}, {keys::END, KEY_END},   {keys::PGUP, KEY_PGUP},     {keys::PGDN, KEY_PGDN},
        {keys::INSERT, KEY_INSERT}, {keys::DEL, KEY_DELETE}, {"a", 'a'}, {"\r", KEY_ENTER},
    };
    caller.set_security_level(20);
    time_limit_minutes = 60;
    for (const Case& c : cases) {
        // The same cursor keys as above but sent without the Shift modifier, so get_key() must
        // hand them on and leave the level, time, flags and speaker untouched.
        press(c.bytes);
        EXPECT_EQ(get_key(), c.key) << c.bytes.substr(1);
    }
    EXPECT_EQ(caller.security_level(), 20);
    EXPECT_EQ(time_limit_minutes, 60);
    EXPECT_FALSE(caller.vip_user());
    EXPECT_FALSE(caller.kill_user());
    EXPECT_TRUE(tones().empty());
    EXPECT_FALSE(tall_screen);
}

// A byte from the caller can come out as the very code of a hotkey: 0xBB is returned as KEY_F1.
// The code alone must therefore not set off an action, and key_from_remote tells which side typed
// it.
TEST_F(Hotkeys, TheCallersBytesNeverTriggerThem) {
    CallerLine& caller_line = go_remote();
    caller.set_security_level(20);
    struct Case {
        std::string bytes;
        uint8_t key;
    } cases[] = {
        {"\xbb", KEY_F1}, {"\xc4", KEY_F10}, {"\xae", KEY_ALT_C}, {"\x90", KEY_ALT_Q},
        {"\xa3", KEY_ALT_H}, {"\xa6", KEY_ALT_L}, {"\xc9", KEY_PGUP}, {"\x1b[A", KEY_UP},
    };
    for (const Case& c : cases) {
        caller_line.type(c.bytes);
        EXPECT_EQ(get_key(), c.key);
        EXPECT_TRUE(key_from_remote);
    }
    EXPECT_FALSE(bar_shown);
    EXPECT_EQ(caller.security_level(), 20);
    EXPECT_TRUE(caller_line.sent.empty());
}

TEST_F(Hotkeys, FunctionKeysShowThePagesAndF10RemovesTheBar) {
    struct Case {
        std::string key;
        bool shown;
        uint8_t page;
        const char* row1_start;
    } cases[] = {
        {keys::F1, true, 1, " User ["},   {keys::F2, true, 2, " LvL ["},     {keys::F3, true, 3, " UL Week ["},
        {keys::F4, true, 4, " Baud rate"}, {keys::F5, true, 5, " Alt: [C]"},  {keys::F6, true, 6, " Shift: ["},
        {keys::F7, true, 7, " Shift: [Insert]"}, {keys::F8, true, 8, " [F1]..[F4]"}, {keys::F9, true, 9, " credits"},
        {keys::F10, false, 9, ""},        {keys::F10, false, 9, ""},    {keys::F2, true, 2, " LvL ["},
    };
    about_line = " credits";
    // The cases run in order on one bar and build on each other. F10 hides the bar but leaves
    // bar_page at 9, a second F10 changes nothing, and F2 then brings the bar back. The empty
    // row1_start of the F10 cases compares no text, so those rest on bar_shown and bar_page.
    for (const Case& c : cases) {
        press(c.key + "x");
        EXPECT_EQ(wait_key(), 'x');
        EXPECT_EQ(bar_shown, c.shown) << c.key.substr(1);
        EXPECT_EQ(bar_page, c.page) << c.key.substr(1);
        EXPECT_EQ(screen_row(1).substr(0, std::string(c.row1_start).size()), c.row1_start) << c.key.substr(1);
    }
}

TEST_F(Hotkeys, ShiftedFunctionKeysAreNoHotkeys) {
    press("\x1b[1;2P");   // Shift+F1
    // Shift+F1 has scan code 84, and 84 + 128 = 212. This lies outside the range from KEY_F1 to
    // KEY_F10, so the key reaches the program.
    EXPECT_EQ(get_key(), 212);
    EXPECT_FALSE(bar_shown);
}

TEST_F(Hotkeys, LevelAndMinutesAreRefreshedOnPageTwoOnly) {
    caller.set_security_level(20);
    time_limit_minutes = 60;
    // F2 draws the page with level 20 and 60 minutes, and the two shifted keys must then rewrite
    // the numbers in place.
    press(keys::F2 + keys::SHIFT_PGUP + keys::SHIFT_LEFT + "x");
    wait_key();
    EXPECT_EQ(screen_row(1).substr(0, 10), " LvL [ 25]");
    EXPECT_EQ(screen_row(2).substr(0, 10), " Min [ 55]");
    // Each number is three characters wide and aligned to the right in columns 7 to 9. The closing
    // bracket in column 10 keeps the plain colour.
    for (int x = 7; x <= 9; ++x) {
        EXPECT_EQ(attr(x, 1), HIGHLIGHT);
        EXPECT_EQ(attr(x, 2), HIGHLIGHT);
    }
    EXPECT_EQ(attr(10, 1), PLAIN);

    press(keys::F1 + keys::SHIFT_PGUP + "x");   // page 1 has neither
    wait_key();
    const std::string page1 = screen_row(1);
    EXPECT_EQ(caller.security_level(), 30);
    EXPECT_EQ(page1.substr(0, 7), " User [");

    // The level still rises from 30 to 35, but a refresh that looked at the page number alone
    // would write over the output here, so both rows must stay empty.
    press(keys::F2 + keys::F10 + keys::SHIFT_PGUP + keys::SHIFT_UP + "x");   // page 2 kept, but hidden
    wait_key();
    EXPECT_EQ(caller.security_level(), 35);
    EXPECT_EQ(screen_row(1), "");
    EXPECT_EQ(screen_row(2), "");
}

TEST_F(Hotkeys, VipFlipsAndItsMarkShowsOnPageOneOnly) {
    press(keys::F9 + keys::SHIFT_INSERT + "x");
    wait_key();
    EXPECT_TRUE(caller.vip_user()) << "the flag flips";
    EXPECT_NE(cell(78, 1), BAR_MARK) << "but page 9 shows no mark";
    // A single beep comes from the VIP key, so showing page 9 makes no sound.
    EXPECT_EQ(tones(), (std::vector<uint16_t>{200, 0}));

    // The flag was changed while another page was showing, so page 1 has to draw the mark from the
    // flag when it opens.
    press(keys::F1 + "x");
    wait_key();
    EXPECT_EQ(cell(78, 1), BAR_MARK);
    EXPECT_EQ(attr(78, 1), 0xFA);   // blinking light green on light grey

    press(keys::SHIFT_INSERT + "x");
    wait_key();
    EXPECT_FALSE(caller.vip_user());
    EXPECT_EQ(cell(78, 1), ' ');
    // Taking the mark away also restores the attribute, or the blank cell would go on showing in
    // the mark's colours.
    EXPECT_EQ(attr(78, 1), PLAIN);

    press(keys::SHIFT_INSERT + "x");
    wait_key();
    EXPECT_TRUE(caller.vip_user());
    EXPECT_EQ(cell(78, 1), BAR_MARK);
}

TEST_F(Hotkeys, KillFlipsWithASweepAndItsMarkShowsOnPageTwo) {
    std::vector<uint16_t> down, up;
    // Both ends are included, so each sweep has 2001 tones and then the 0 that silences the
    // speaker. At 1 ms a step it lasts about two seconds.
    for (int hz = 4000; hz >= 2000; --hz) down.push_back(static_cast<uint16_t>(hz));
    for (int hz = 2000; hz <= 4000; ++hz) up.push_back(static_cast<uint16_t>(hz));
    down.push_back(0);
    up.push_back(0);

    press(keys::F2 + keys::SHIFT_DEL + "x");
    wait_key();
    EXPECT_TRUE(caller.kill_user());
    EXPECT_EQ(tones(), down) << "going on: from 4000 Hz down to 2000 Hz";
    EXPECT_EQ(cell(62, 2), BAR_MARK);
    EXPECT_EQ(attr(62, 2), 0xFC);   // blinking light red
    const auto& log = crt::tone_log();
    EXPECT_GE(log[1].at_ms - log[0].at_ms, 1) << "1 ms a step";

    // The log keeps growing, so it is emptied here to compare the second sweep by itself.
    crt::clear_tone_log();
    press(keys::SHIFT_DEL + "x");
    wait_key();
    EXPECT_FALSE(caller.kill_user());
    EXPECT_EQ(tones(), up) << "going off: from 2000 Hz up to 4000 Hz";
    EXPECT_EQ(cell(62, 2), ' ');

    // The third flip turns the flag on again, this time with page 1 showing, where the mark's cell
    // must be left alone.
    press(keys::F1 + keys::SHIFT_DEL + "x");
    wait_key();
    EXPECT_TRUE(caller.kill_user());
    EXPECT_NE(cell(62, 2), BAR_MARK);
}

TEST_F(Hotkeys, ShiftHomeRingsTheBellOnBothSides) {
    CallerLine& caller_line = go_remote();
    press(keys::SHIFT_HOME + "x");
    wait_key();
    EXPECT_EQ(caller_line.sent, "\x07");
    EXPECT_FALSE(tones().empty()) << "the local speaker";
}

TEST_F(Hotkeys, AltSClearsTheCallersScreen) {
    CallerLine& caller_line = go_remote();
    press(keys::alt('s') + "x");
    wait_key();
    EXPECT_EQ(caller_line.sent, "\x1b[2J");
}

TEST_F(Hotkeys, AltJLeavesForTheShellAndComesBack) {
    // No console here: the command processor cannot be loaded; the caller
    // is told both texts all the same.
    CallerLine& caller_line = go_remote();
    EXPECT_TRUE(handle_sysop_key(KEY_ALT_J));
    EXPECT_EQ(caller_line.sent, "SysOp has left the building...Thnx for waiting.");
}

TEST_F(Hotkeys, AltHHangsUp) {
    CallerLine& caller_line = go_remote();
    press(keys::alt('h'));
    EXPECT_HALTS(wait_key(), 0);
    EXPECT_TRUE(caller_line.hung_up());
}

TEST_F(Hotkeys, AltQThrowsTheCallerOutWithoutHangingUp) {
    CallerLine& caller_line = go_remote();
    ansi_enabled = true;
    press(keys::alt('q'));
    // Halt code 1 with the line still up sets this key apart from Alt+H and Alt+L, which halt with
    // 0 and hang up.
    EXPECT_HALTS(wait_key(), 1);
    const std::string& sent = caller_line.sent;
    const std::string body =
        "\x1b[2J\x07\r\nThe Sysop is throwing you out of the door!\r\nStandby as control returns to Test Board\r\n"
        "5 4 3 2 1 Poff!";
    // An assertion that stops the test, because the subtraction below would wrap round if less had
    // been sent than the body.
    ASSERT_GE(sent.size(), body.size());
    EXPECT_EQ(sent.substr(sent.size() - body.size()), body);
    EXPECT_EQ(sent.substr(0, 2), "\x1b[") << "white on black first";
    EXPECT_FALSE(caller_line.hung_up());
    EXPECT_TRUE(caller_line.dtr_log.empty()) << "the modem is left alone";
    const char* const countdown[] = {"5 ", "4 ", "3 ", "2 ", "1 ", "Poff!"};
    // Starts at 1 so that each countdown text is compared with the one before it: five gaps of at
    // least 200 ms each.
    for (int i = 1; i < 6; ++i)
        EXPECT_GE(caller_line.sent_time_of(countdown[i]) - caller_line.sent_time_of(countdown[i - 1]), 200) << countdown[i];
    EXPECT_TRUE(screen_shows("The Sysop is throwing you out of the door!"));
    EXPECT_EQ(crt::text_attr, 0x0F);
}

TEST_F(Hotkeys, AltLLocksTheCallerOut) {
    CallerLine& caller_line = go_remote();
    write_host_file("LOCKOUT.ASC", "You are locked out.\r\n");
    caller.set_security_level(20);
    press(keys::alt('l'));
    EXPECT_HALTS(wait_key(), 0);
    // The level drops to 0 as part of the lockout, and the call is still ended by hanging up.
    EXPECT_EQ(caller.security_level(), 0);
    EXPECT_NE(caller_line.sent.find("You are locked out."), std::string::npos);
    EXPECT_TRUE(caller_line.hung_up());
}

TEST_F(Hotkeys, AltLWithoutALockoutScreenStillLocksOut) {
    CallerLine& caller_line = go_remote();
    caller.set_security_level(20);
    press(keys::alt('l'));
    EXPECT_HALTS(wait_key(), 0);
    EXPECT_EQ(caller.security_level(), 0);
    EXPECT_TRUE(caller_line.sent.empty());
    EXPECT_TRUE(caller_line.hung_up());
}

TEST_F(Hotkeys, TheyActInsideTheLineInput) {
    caller.set_security_level(20);
    // The two hotkeys arrive in the middle of the text. They are carried out while input_line()
    // waits for a key and leave nothing in the field, so "ab" and "c" join up.
    press("ab" + keys::SHIFT_PGUP + keys::F2 + "c\r");
    PString text;
    input_line(text, 10, true, false, '.', false);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(caller.security_level(), 25);
    EXPECT_TRUE(bar_shown);
}

TEST_F(Hotkeys, TheyActAtTheMorePrompt) {
    CallerLine& caller_line = go_remote();
    caller.set_screen_length(3);
    write_host_file("LONG.ASC", "one\r\ntwo\r\nthree\r\nfour\r\n");
    caller_line.type_at(60000, "yy");   // the caller answers both prompts a minute later
    // These keys are only queued here. They take effect when show_file() waits at its first
    // prompt, so the limit of 60 set on the next line is the one that Shift+Up raises to 61.
    press(keys::F1 + keys::SHIFT_UP);
    time_limit_minutes = 60;
    show_file("LONG.ASC", true);
    EXPECT_TRUE(bar_shown);
    EXPECT_EQ(time_limit_minutes, 61);
    EXPECT_NE(caller_line.sent.find("four"), std::string::npos);
}

TEST_F(Hotkeys, OtherKeysAreNoHotkeys) {
    // Goes through all 256 codes with no Shift held, so the cursor keys, Insert, Delete and Home
    // are among those that must be refused.
    for (int key = 0; key < 256; ++key) {
        const uint8_t k = static_cast<uint8_t>(key);
        const bool hotkey = (k >= KEY_F1 && k <= KEY_F10) || k == KEY_ALT_C || k == KEY_ALT_Q || k == KEY_ALT_H ||
                            k == KEY_ALT_G || k == KEY_ALT_T || k == KEY_ALT_S || k == KEY_ALT_J || k == KEY_ALT_Z ||
                            k == KEY_ALT_L;
        if (hotkey) continue;
        EXPECT_FALSE(handle_sysop_key(k)) << key << " without Shift";
    }
    EXPECT_TRUE(tones().empty());
    EXPECT_FALSE(bar_shown);
}

}  // namespace
