/*
 * Checks which sysop keys make the program draw its screen again, and that this happens once and
 * after the last text. The redraw hook stores a copy of what the caller had received at that
 * moment. Each case plays its turns on a new ScriptedCall, and wait_key() runs them until the
 * closing "z" comes back. The stored copies are then compared with everything that was sent.
 */
#include "sysop/screen_redraw.h"

#include <gtest/gtest.h>

#include <string>

#include "sysop/sysop_fixture.h"

namespace {

// What the caller had received when the program's screen was drawn again.
std::vector<std::string> redraws;
// Points into the call that line owns, so it has to be set again for each new call.
CallerLine* watched = nullptr;

class ScreenRedraw : public SysopTest {
protected:
    void SetUp() override {
        SysopTest::SetUp();
        redraws.clear();
        write_host_file("CHATSTART.ASC", "Chat begins\r\n");
        write_host_file("CHATEND.ASC", "Chat ends\r\n");
        write_host_file("NEWS.ASC", "news\r\n");
        set_screen_redraw_hook([] { redraws.push_back(watched ? watched->sent : std::string()); });
    }
    void TearDown() override {
        // The hook reads watched, so the hook is removed and the pointer cleared before the base
        // class takes the rest down.
        set_screen_redraw_hook(nullptr);
        watched = nullptr;
        SysopTest::TearDown();
    }
    int64_t later() { return now_ms() + 5000; }
};

// Each sysop key that writes over the program's screen draws it again when
// it returns, once, after its last text; the keys that write nothing over
// it do not.
TEST_F(ScreenRedraw, AfterTheActionsThatWriteOverTheScreen) {
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::string>> turns;   // (sysop, bytes)
        std::size_t redraws;
        std::string sent_last;   // what the caller got last before the redraw
    } cases[] = {
        {"chat", {{true, keys::alt('c')}, {false, "\x1b"}}, 1, "Chat ends\r\n"},
        {"a typed file", {{true, keys::alt('t') + "C:NEWS.ASC\r"}}, 1, "news\r\n"},
        {"a sent file (the caller cancels it)", {{true, keys::alt('z') + "C:NEWS.ASC\r"}, {false, std::string(5, '\x18')}}, 1,
         ""},
        {"the shell (no local screen to run it on)", {{true, keys::alt('j')}}, 1, "Thnx for waiting."},
        {"a file typed during the chat: once, at the chat's end",
         {{true, keys::alt('c')}, {true, keys::alt('t') + "C:NEWS.ASC\r"}, {false, "\x1b"}}, 1, "Chat ends\r\n"},
        {"the type prompt left with Esc", {{true, keys::alt('t') + "C:NEWS.ASC\x1b"}}, 0, ""},
        {"a path that names no file", {{true, keys::alt('t') + "C:NOSUCH.ASC\r"}}, 0, ""},
        {"the send prompt left with Esc", {{true, keys::alt('z') + "C:NEWS.ASC\x1b"}}, 0, ""},
        {"garbage", {{true, keys::alt('g')}}, 0, ""},
        {"a cleared screen", {{true, keys::alt('s')}}, 0, ""},
    };
    for (const Case& c : cases) {
        redraws.clear();
        ScriptedCall& call = go_scripted();
        watched = &call;
        for (const auto& [sysop, bytes] : c.turns) {
            if (sysop) call.sysop_turn(bytes);
            else call.caller_turn(bytes);
        }
        call.sysop_turn("z", later());
        uint8_t key = 0;
        // The result -1 means that wait_key() returned without halting, so none of these actions
        // ended the call.
        EXPECT_EQ(halt_code_of([&key] { key = wait_key(); }), -1) << c.name;
        EXPECT_EQ(key, 'z') << c.name << ": back at the wait it interrupted";
        EXPECT_EQ(redraws.size(), c.redraws) << c.name;
        if (redraws.empty()) continue;
        // The copy taken in the hook equals the final output, so no byte followed the redraw. For
        // a file typed during the chat, this places the redraw after the chat's end text and not
        // after the file.
        EXPECT_EQ(redraws[0], call.sent) << c.name << ": nothing is written after the redraw";
        // Compares the end of the output. The min keeps the start position from wrapping when less
        // was sent than expected, and an empty sent_last matches whatever was sent.
        EXPECT_EQ(call.sent.substr(call.sent.size() - std::min(call.sent.size(), c.sent_last.size())), c.sent_last)
            << c.name;
    }
}

}  // namespace
