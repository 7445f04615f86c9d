/*
 * Checks how the door learns whether a caller's terminal shows UTF-8 or CP437, either from an
 * environment setting or by asking the terminal. The question is a short probe followed by a
 * cursor position request, and the column in the reply decides. Bytes that arrive during the wait
 * but are not the reply must come back later, in order and undecoded, since the charset is not yet
 * known when they are taken in. The tests run on a simulated clock and cover the answers, the time
 * limit, the typed bytes and the ways a call can end while the door waits.
 */
#include "door/caller_charset_choice.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "call/call_fixture.h"
#include "console/keys.h"
#include "machine/core/cpu.h"
#include "machine/core/signals.h"
#include "machine/video/crt.h"
#include "terminal/caller_charset.h"
#include "support/saved_signals.h"

namespace {

// The two bytes C3 A9 fill one cell on a UTF-8 terminal and two on a CP437 one. Starting from
// column 1, the cursor then stands in column 2 or 3, which ESC [6n makes the terminal report. The
// return, two spaces and return wipe either form.
const std::string PROBE = "\r\xC3\xA9\x1b[6n\r  \r";

// A remote caller with an ANSI terminal; the setting unset unless a test sets it.
class CharsetChoice : public RemoteCallTest {
protected:
    // The setting is cleared because one inherited from the tester's environment would decide the
    // charset. The screen is cleared so that local_screen_blank can show that the probe went to
    // the caller alone.
    void SetUp() override {
        RemoteCallTest::SetUp();
        unsetenv(CHARSET_SETTING_NAME);
        caller_charset = CallerCharset::CP437;
        discard_input();
        crt::text_mode(crt::MODE_CO80);
        crt::clrscr();
        go_remote();
        ansi_enabled = true;
    }
    // The hook goes first, since hooks set by these tests capture the fixture and must not outlive
    // it.
    void TearDown() override {
        set_entry_hook(nullptr);
        std::signal(SIGHUP, SIG_DFL);
        unsetenv(CHARSET_SETTING_NAME);
        caller_charset = CallerCharset::CP437;
        discard_input();
        RemoteCallTest::TearDown();
    }
    // Everything the door reads from the caller until nothing is left.
    static std::string remaining_bytes() {
        // These are bytes before decoding: a kept é shows up as C3 A9 and an arrow key as its
        // whole escape sequence.
        std::string got;
        while (key_available()) got += static_cast<char>(read_remote_byte());
        return got;
    }
    static bool local_screen_blank() {
        for (uint8_t y = 0; y < crt::screen_rows(); ++y)
            if (crt::row_text(y).find_first_not_of(' ') != std::string::npos) return false;
        return true;
    }
};

// Each time limit is the moment of the answer plus 20 ms, so the wait must end on the answer and
// not run out its half second. An at_ms of -1 means that nothing is sent.
TEST_F(CharsetChoice, TheTerminalsAnswer) {
    struct Case {
        const char* what;
        std::string answer;
        int64_t at_ms;
        bool utf8;
        int64_t ends_by_ms;   // the wait ends before this
    } cases[] = {
        {"column 2: UTF-8", "\x1b[1;2R", 0, true, 20},
        {"column 3: CP437", "\x1b[1;3R", 0, false, 20},
        {"a late row, column 2", "\x1b[24;2R", 200, true, 220},
        {"any other column: CP437", "\x1b[5;40R", 100, false, 120},
        {"in pieces", "", 0, true, 320},
        {"no answer: CP437 after half a second", "", -1, false, 520},
    };
    for (const Case& c : cases) {
        go_remote();
        const int64_t start = now_ms();
        // This case is picked by its text, so renaming it in the table must be matched here. The
        // three pieces join to ESC [10;2R, which says column 2.
        if (std::string(c.what) == "in pieces") {
            line->type_at(start + 100, "\x1b[1");
            line->type_at(start + 200, "0;");
            line->type_at(start + 300, "2R");
        } else if (c.at_ms >= 0) {
            line->type_at(start + c.at_ms, c.answer);
        }
        EXPECT_EQ(caller_terminal_speaks_utf8(), c.utf8) << c.what;
        EXPECT_LT(now_ms() - start, c.ends_by_ms) << c.what;
        // Silence must last the full wait, or a slow terminal would be taken for CP437 too early.
        if (c.at_ms < 0) {
            EXPECT_GE(now_ms() - start, CHARSET_ANSWER_WAIT_MS) << c.what;
        }
        EXPECT_EQ(sent(), PROBE) << c.what;
        EXPECT_TRUE(line->incoming.empty()) << c.what;
        EXPECT_FALSE(key_available()) << c.what << ": the answer is no key";
        EXPECT_TRUE(local_screen_blank()) << c.what;
    }
}

TEST_F(CharsetChoice, WithoutAnAnswerTheWaitSleepsToItsOwnEnd) {
    // Idle calls that find nothing to do move the clock to their deadline:
    // the wait must name its own, not sleep to the next one-second check.
    clock().set_idle_to_deadline(true);
    go_remote();
    const int64_t start = now_ms();
    EXPECT_FALSE(caller_terminal_speaks_utf8());
    EXPECT_GE(now_ms() - start, CHARSET_ANSWER_WAIT_MS);
    EXPECT_LT(now_ms() - start, CHARSET_ANSWER_WAIT_MS + 20);
}

// Everything is on the line before the wait starts. For the Esc just before a report, the matcher
// has to begin again at the second Esc: the first is kept, column 3 gives CP437 and x follows.
// Text that only resembles a report is given back whole, even with a column of 2 as in ESC
// [12345;2R.
TEST_F(CharsetChoice, BytesTypedAroundTheAnswerAreKeptInOrder) {
    struct Case {
        const char* what;
        std::string typed;
        bool utf8;
        std::string kept;
    } cases[] = {
        {"keys before and after", "ab\x1b[A" "\x1b[12;2R" "c", true, "ab\x1b[Ac"},
        {"a UTF-8 character before", "\xC3\xA9" "\x1b[1;2R", true, "\xC3\xA9"},
        {"an Esc just before", "\x1b" "\x1b[3;3R" "x", false, "\x1bx"},
        {"a report begun but never finished", "\x1b[12;", false, "\x1b[12;"},
        {"a report with no column", "\x1b[12;R", false, "\x1b[12;R"},
        {"a number too long for a report", "\x1b[12345;2R", false, "\x1b[12345;2R"},
    };
    for (const Case& c : cases) {
        go_remote();
        line->type(c.typed);
        EXPECT_EQ(caller_terminal_speaks_utf8(), c.utf8) << c.what;
        EXPECT_EQ(remaining_bytes(), c.kept) << c.what;
    }
}

// The bytes ahead of the answer are read before the charset is set, yet they must still turn into
// keys afterwards: ESC [A becomes one KEY_UP, and C3 A9 after the answer becomes 0x82, five keys
// in all.
TEST_F(CharsetChoice, KeysAfterTheAnswerAreReadInTheChosenCharset) {
    line->type("ab\x1b[A" "\x1b[12;2R" "c\xC3\xA9");
    choose_caller_charset();
    EXPECT_EQ(caller_charset, CallerCharset::UTF8);
    std::vector<uint8_t> keys;
    for (int i = 0; i < 5; ++i) keys.push_back(get_key());
    EXPECT_EQ(keys, (std::vector<uint8_t>{'a', 'b', KEY_UP, 'c', 0x82}));
}

// The answer comes at 700 ms, after the wait has given up. It no longer changes the result, but
// get_key must still swallow it and return the z sent at 800 ms.
TEST_F(CharsetChoice, ALateAnswerNeverReachesTheProgramAsKeys) {
    line->type_at(700, "\x1b[1;2R");
    line->type_at(800, "z");
    EXPECT_FALSE(caller_terminal_speaks_utf8());
    EXPECT_EQ(get_key(), 'z');
}

// The wait gives up before it reaches the report behind the 1000 typed bytes. The report is
// therefore kept like other input, and all 1009 bytes come back.
TEST_F(CharsetChoice, AFloodOfTypingStopsTheWaitWithNothingLost) {
    const std::string typed = std::string(1000, 'q') + "\x1b[1;2R" + "end";
    line->type(typed);
    EXPECT_FALSE(caller_terminal_speaks_utf8());
    EXPECT_LT(now_ms(), CHARSET_ANSWER_WAIT_MS);
    EXPECT_EQ(remaining_bytes(), typed);
}

// A caller who hangs up during the wait must end the call with 99 at once, by a dropped carrier in
// the first half and by SIGHUP in the second.
TEST_F(CharsetChoice, TheWaitIsSupervised) {
    set_entry_hook([this] {
        if (now_ms() >= 200) line->carrier = false;
    });
    EXPECT_EQ(halt_code_of([] { caller_terminal_speaks_utf8(); }), 99);
    EXPECT_LT(now_ms(), 250);

    set_entry_hook(nullptr);
    go_remote();
    // With the carrier check off, the 99 below can come only from the signal.
    carrier_check = false;
    SavedSignals signals;
    install_signal_handlers();
    const int64_t start = now_ms();
    set_entry_hook([this, start, done = false]() mutable {
        if (!done && now_ms() >= start + 100) {
            done = true;
            std::raise(SIGHUP);
        }
    });
    EXPECT_EQ(halt_code_of([] { caller_terminal_speaks_utf8(); }), 99);
    EXPECT_LT(now_ms() - start, 150);
}

// A column 2 answer waits on the line in each case. Where the door asks, it is consumed and gives
// UTF-8; where the setting or the missing ANSI decides, it stays unread, which is how the test
// tells the two apart.
TEST_F(CharsetChoice, TheSettingChooses) {
    struct Case {
        const char* value;   // nullptr: unset
        bool ansi;
        bool asks;
        CallerCharset result;
    } cases[] = {
        {nullptr, true, true, CallerCharset::UTF8},
        {"auto", true, true, CallerCharset::UTF8},
        {"AUTO", true, true, CallerCharset::UTF8},
        {"auto", false, false, CallerCharset::CP437},   // a terminal without ANSI is not asked
        {"utf8", true, false, CallerCharset::UTF8},
        {"UTF8", false, false, CallerCharset::UTF8},
        {"cp437", true, false, CallerCharset::CP437},
        {"Cp437", true, false, CallerCharset::CP437},
    };
    for (const Case& c : cases) {
        // A std::string must not be built from a null pointer, so the unset case gets a name of
        // its own.
        const std::string what = c.value ? c.value : "(unset)";
        go_remote();
        if (c.value)
            setenv(CHARSET_SETTING_NAME, c.value, 1);
        else
            unsetenv(CHARSET_SETTING_NAME);
        ansi_enabled = c.ansi;
        // Starting from the opposite charset makes a call that sets nothing fail.
        caller_charset = c.result == CallerCharset::UTF8 ? CallerCharset::CP437 : CallerCharset::UTF8;
        line->type("\x1b[1;2R");
        choose_caller_charset();
        EXPECT_EQ(caller_charset, c.result) << what;
        EXPECT_EQ(sent(), c.asks ? PROBE : "") << what;
        EXPECT_EQ(line->incoming.empty(), c.asks) << what << ": only the asking reads the line";
        discard_input();
    }
}

TEST_F(CharsetChoice, ABadSettingStopsStartUpWithOneLine) {
    setenv(CHARSET_SETTING_NAME, "latin1", 1);
    // The call runs in a child process, which inherits the setting. The anchors at both ends of
    // the pattern allow no other output on stderr, and the predicate accepts a normal exit with a
    // non-zero code but not death by a signal.
    EXPECT_EXIT(choose_caller_charset(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                "^korven: VEXLOR_CALLER_CHARSET=latin1: accepts cp437, utf8 or auto\n$");
}

}  // namespace
