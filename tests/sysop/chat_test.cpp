/*
 * Runs the chat between sysop and caller from Alt+C to Esc and checks the exact bytes the caller
 * receives as well as the text and colours on the local screen. The remote tests queue turns on a
 * ScriptedCall, which hands out the next one when neither side has input waiting, so the typing
 * order is fixed. wait_key() then drives it all: it meets Alt+C, stays in the chat until an Esc,
 * and returns the key of the last turn.
 */
#include "sysop/chat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sysop/sysop_fixture.h"

namespace {

const std::string SYSOP = "\x1b[1;33m";    // yellow
const std::string CALLER = "\x1b[1;36m";   // light cyan
// The screen attributes of the two sequences above: 1;33 shows as 0x0E and 1;36 as 0x0B, both on
// black.
constexpr uint8_t YELLOW = 0x0E, LIGHT_CYAN = 0x0B;

class Chat : public SysopTest {
protected:
    void SetUp() override {
        SysopTest::SetUp();
        host.set_chat_colour_sysop(SYSOP);
        host.set_chat_colour_caller(CALLER);
        write_host_file("CHATSTART.ASC", "Chat begins\r\n");
        write_host_file("CHATEND.ASC", "Chat ends\r\n");
    }
    // After the chat, a key the door reads later (past the caller's Esc window).
    int64_t later() { return now_ms() + 5000; }
};

TEST_F(Chat, BothSidesTypeInTheirColoursAndBackspaceErasesOneCharacter) {
    ScriptedCall& call = go_scripted();
    call.sysop_turn(keys::alt('c'));
    call.caller_turn("hi");
    call.sysop_turn("yo");
    call.caller_turn("\x08");
    call.sysop_turn("\x7f");   // the local Backspace
    call.caller_turn("\r");
    call.sysop_turn("ok");
    call.caller_turn("\x1b");
    call.sysop_turn("z", later());

    EXPECT_EQ(wait_key(), 'z') << "the chat returns to the wait it interrupted";
    const std::string erase = "\x1b[1D ";
    // The colour goes out before each character, but the work of Backspace and Enter comes ahead
    // of it. For Backspace the cursor moves left and a space blanks the cell, then the colour and
    // byte 08 step back over the blank, so "hiyo" shrinks to "hiy" and then to "hi".
    EXPECT_EQ(call.sent, "Chat begins\r\n" + CALLER + "h" + CALLER + "i" + SYSOP + "y" + SYSOP + "o" + erase + CALLER +
                             "\x08" + erase + SYSOP + "\x08" + "\r\n" + CALLER + "\r" + SYSOP + "o" + SYSOP + "k" +
                             "Chat ends\r\n");   // the Esc ends the chat unprinted
    EXPECT_EQ(screen_row(1), "Chat begins");
    EXPECT_EQ(screen_row(2), "hi") << "each Backspace took one character";
    EXPECT_EQ(screen_row(3).substr(0, 2), "ok");
    EXPECT_EQ(attr(1, 2), LIGHT_CYAN);
    EXPECT_EQ(attr(2, 2), LIGHT_CYAN);
    EXPECT_EQ(attr(1, 3), YELLOW);
    EXPECT_EQ(attr(2, 3), YELLOW);
}

TEST_F(Chat, EscFromTheSysopEndsIt) {
    ScriptedCall& call = go_scripted();
    call.sysop_turn(keys::alt('c'));
    call.caller_turn("a");
    call.sysop_turn("\x1b");
    call.caller_turn("q", later());
    EXPECT_EQ(wait_key(), 'q');
    EXPECT_EQ(call.sent, "Chat begins\r\n" + CALLER + "a" + "Chat ends\r\n") << "the Esc is not printed";
}

TEST_F(Chat, HotkeysGoOnDuringTheChat) {
    ScriptedCall& call = go_scripted();
    caller.set_security_level(20);
    call.sysop_turn(keys::alt('c'));
    call.sysop_turn(keys::SHIFT_PGUP + keys::F2);
    call.caller_turn("\x1b");
    call.sysop_turn("z", later());
    EXPECT_EQ(wait_key(), 'z');
    EXPECT_EQ(caller.security_level(), 25);
    EXPECT_TRUE(bar_shown);
    EXPECT_EQ(call.sent, "Chat begins\r\nChat ends\r\n") << "the hotkeys print nothing";
}

TEST_F(Chat, WithoutTheHostsScreensTheChatStillRuns) {
    std::remove(host_file("CHATSTART.ASC").c_str());
    std::remove(host_file("CHATEND.ASC").c_str());
    ScriptedCall& call = go_scripted();
    call.sysop_turn(keys::alt('c'));
    call.caller_turn("b\x1b");
    call.sysop_turn("z", later());
    EXPECT_EQ(wait_key(), 'z');
    EXPECT_EQ(call.sent, CALLER + "b");
}

TEST_F(Chat, LocalChatUsesTheSysopsColour) {
    // The keys wait in the keyboard before the chat opens, and the test sets up no remote line. No
    // line break comes before the end text, so it follows "hey" on the same row.
    press("hey\x1b");
    sysop_chat();
    EXPECT_EQ(screen_row(2), "heyChat ends") << "the Esc is not shown locally";
    EXPECT_EQ(attr(1, 2), YELLOW);
}

}  // namespace
