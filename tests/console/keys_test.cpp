/*
 * Feeds bytes to the local keyboard and to the caller's line and checks the key codes that come
 * out. A caller's escape sequence is gathered into one key within a short window, and get_key
 * notes in key_from_remote which side the key came from. Bytes of a sequence that turns out to be
 * none are kept and returned one by one by later calls. That state outlives a call, so tests check
 * for leftovers. type delivers bytes at once, type_at at a given time on the clock that now_ms
 * reads.
 */
#include "console/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console_fixture.h"
#include "machine/core/cpu.h"
#include "serial/kit_state.h"

namespace {

class Keys : public ConsoleTest {};

// Mapped codes are the scan code plus 128, as 59 gives 187, except that 128 and 140 gain 6. The
// rest pass unchanged. Many cases sit at the edge of a range: 25 is mapped and 26 is not.
TEST(ScanCodes, MapToKeyCodes) {
    struct Case {
        uint8_t scan, key;
    } cases[] = {
        {15, 143},  {16, 144},  {25, 153},  {30, 158},  {38, 166},  {44, 172},  {50, 178},
        {59, 187},  {68, 196},  {71, 199},  {72, 200},  {73, 201},  {75, 203},  {77, 205},
        {79, 207},  {80, 208},  {81, 209},  {82, 210},  {83, 211},  {127, 255}, {128, 134},
        {140, 146}, {0, 0},     {1, 1},     {14, 14},   {26, 26},   {29, 29},   {39, 39},
        {43, 43},   {51, 51},   {58, 58},   {69, 69},   {70, 70},   {74, 74},   {76, 76},
        {78, 78},   {141, 141}, {255, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(map_scan_code(c.scan), c.key) << "scan " << int(c.scan);
}

TEST_F(Keys, LocalExtendedKeyIsMapped) {
    keyboard::push_key(0, 59);   // F1
    // The scan code counts only when the character is 0. This key stays 'a', although 30 by itself
    // would map to 158.
    keyboard::push_key('a', 30);
    EXPECT_EQ(read_local_key(), KEY_F1);
    EXPECT_EQ(read_local_key(), 'a');
}

// The two sides differ in some sequences: the caller may end one in a small letter, and ESC [ K
// from the caller is End.
TEST_F(Keys, LocalKeysAndCallerSequencesGiveTheSameCodes) {
    struct Case {
        const char* local;   // what the local terminal sends
        const char* remote;  // what the caller sends
        uint8_t key;
    } cases[] = {
        {"\x1b[A", "\x1b[A", KEY_UP},    {"\x1b[B", "\x1b[B", KEY_DOWN},  {"\x1b[C", "\x1b[C", KEY_RIGHT},
        {"\x1b[D", "\x1b[D", KEY_LEFT},  {"\x1b[H", "\x1b[H", KEY_HOME},  {"\x1b[F", "\x1b[K", KEY_END},
        {"\x1bOA", "\x1b[a", KEY_UP},    {"\x1b[4~", "\x1b[k", KEY_END},  {"\x1b[1~", "\x1b[h", KEY_HOME},
    };
    CallerLine& caller_line = go_remote();
    for (const Case& c : cases) {
        keyboard::feed_terminal_bytes(c.local);
        // Adding 1 skips the Esc, so that a failure message does not send an escape sequence to
        // the terminal.
        EXPECT_EQ(get_key(), c.key) << "local " << c.local + 1;
        // Local and caller keys take turns, so the flag has to change with each call and a stale
        // value would fail.
        EXPECT_FALSE(key_from_remote);
        caller_line.type(c.remote);
        EXPECT_EQ(get_key(), c.key) << "remote " << c.remote + 1;
        EXPECT_TRUE(key_from_remote);
    }
}

// When the bytes form no known sequence, the Esc and a "[" after it are dropped and the rest come
// back in order, so ESC [ 1;5C gives 1, ;, 5 and C. An O after the Esc is kept as a key. Nine
// digits are too long for a number and fall back this way too, while eight are still taken as a
// sequence.
TEST_F(Keys, CallerEscapeSequences) {
    struct Case {
        const char* bytes;
        std::vector<uint8_t> keys;
    } cases[] = {
        {"\x1bx", {'x'}},            // the Esc is dropped
        {"\x1b[Z", {'Z'}},           // unknown final: the Esc and "[" are dropped
        {"\x1b[Ab", {KEY_UP, 'b'}},
        {"\x1b\x1b[B", {KEY_ESC, '[', 'B'}},  // the second Esc is taken as it is
        // Not a VT key nor a cursor report: the first byte after "[", then the rest.
        {"\x1b[f", {'f'}},
        {"\x1b[1;5C", {'1', ';', '5', 'C'}},   // a modified arrow
        {"\x1b[3;5~", {'3', ';', '5', '~'}},
        {"\x1b[12x", {'1', '2', 'x'}},
        {"\x1b[1;R", {'1', ';', 'R'}},
        {"\x1b[123456789~", {'1', '2', '3', '4', '5', '6', '7', '8', '9', '~'}},   // longer than a number
        {"\x1b[1;123456789R", {'1', ';', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'R'}},
        {"\x1b[2\x1b[3~", {'2', KEY_DELETE}},   // a sequence cut off by the next
        {"\x1bOx", {'O', 'x'}},
        {"\x1bOa", {'O', 'a'}},
    };
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        caller_line.type(c.bytes);
        std::vector<uint8_t> got;
        // Exactly as many keys are read as expected, since one more get_key would wait. The checks
        // below then look for anything left at the port or read ahead.
        for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(get_key());
        EXPECT_EQ(got, c.keys) << "bytes " << c.bytes + 1;
        EXPECT_TRUE(caller_line.incoming.empty()) << "bytes " << c.bytes + 1;
        EXPECT_FALSE(key_available()) << "bytes " << c.bytes + 1 << ": keys read ahead are left";
    }
}

// What today's terminals send for Backspace and Enter: DEL is Backspace, a
// CR's LF or NUL is dropped and a LF alone is Enter, from either side.
TEST_F(Keys, TerminalsBackspaceAndEnterFold) {
    struct Case {
        std::string bytes;
        std::vector<uint8_t> keys;
        bool local_too;   // a local NUL is a key of its own (Ctrl+@)
    } cases[] = {
        {"a\x7f", {'a', KEY_BACKSPACE}, true},
        {"\r\nz", {KEY_ENTER, 'z'}, true},
        {std::string("\r\0z", 3), {KEY_ENTER, 'z'}, false},
        {"\nz", {KEY_ENTER, 'z'}, true},
        {"\r\r\nz", {KEY_ENTER, KEY_ENTER, 'z'}, true},
        {"\n\nz", {KEY_ENTER, KEY_ENTER, 'z'}, true},
        {"\n\rz", {KEY_ENTER, KEY_ENTER, 'z'}, true},
        // What follows the last key is no key: nothing counts as waiting.
        {"z\r\n", {'z', KEY_ENTER}, true},
        {std::string("z\r\0", 3), {'z', KEY_ENTER}, false},
        {std::string("z\0", 2), {'z'}, false},
    };
    for (const Case& c : cases) {
        // Each row runs once from the caller and once from the keyboard. Rows with a NUL are
        // skipped for the keyboard.
        for (bool local : {false, true}) {
            if (local && !c.local_too) continue;
            CallerLine& caller_line = go_remote();
            if (local)
                keyboard::feed_terminal_bytes(c.bytes);
            else
                caller_line.type(c.bytes);
            std::vector<uint8_t> got;
            // A CR takes at most one following byte with it. "\r\r\nz" gives Enter for the first
            // CR, Enter for the second with its LF, then z. "\n\r" is no such pair and gives two
            // Enters.
            for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(get_key());
            EXPECT_EQ(got, c.keys) << (local ? "local " : "caller ") << testing::PrintToString(c.bytes);
            // A trailing LF or NUL must not count as a waiting key. A program that polls here and
            // then calls get_key would be stuck until the next real key.
            EXPECT_FALSE(key_available()) << testing::PrintToString(c.bytes);
        }
    }
    // A CR's LF that comes in a later wait is dropped too.
    CallerLine& caller_line = go_remote();
    caller_line.type("\r");
    EXPECT_EQ(get_key(), KEY_ENTER);
    caller_line.type("\nq");
    EXPECT_EQ(get_key(), 'q');
}

// What key input began is forgotten with the rest of the kit's state: a CR
// whose LF would be dropped (on either side), the caller's keys read ahead
// for a sequence that was none.
TEST_F(Keys, KitResetForgetsWhatKeyInputBegan) {
    // go_remote's line is handed back because caller_line has to be pointed at it after each
    // reset. That is why it is a pointer here and not a reference.
    const auto start_over = [this]() -> CallerLine& {
        reset_kit_state();
        time_limit_minutes = 60;
        call_start = CallStart{10, 0, 0, 0};
        return go_remote();
    };
    CallerLine* caller_line = &go_remote();
    caller_line->type("\r");
    EXPECT_EQ(get_key(), KEY_ENTER);
    keyboard::feed_terminal_bytes("\r");
    EXPECT_EQ(get_key(), KEY_ENTER);
    // Both sides have just seen a CR. Without the reset the LF in "\nq" would be swallowed and q
    // would come first; now it has to count as Enter on each side.
    caller_line = &start_over();
    caller_line->type("\nq");
    EXPECT_EQ(get_key(), KEY_ENTER);
    EXPECT_EQ(get_key(), 'q');
    keyboard::feed_terminal_bytes("\nq");
    EXPECT_EQ(get_key(), KEY_ENTER);
    EXPECT_EQ(get_key(), 'q');

    caller_line->type("\x1bOx");
    EXPECT_EQ(get_key(), 'O');   // the x waits, read ahead
    // If the x survived the reset, it would be returned ahead of the q.
    caller_line = &start_over();
    caller_line->type("q");
    EXPECT_EQ(get_key(), 'q');
}

TEST_F(Keys, CallersVtKeysFoldIntoPcKeys) {
    struct Case {
        const char* bytes;
        uint8_t key;
    } cases[] = {
        {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},  {"\x1bOH", KEY_HOME},   {"\x1b[H", KEY_HOME},
        {"\x1b[4~", KEY_END},   {"\x1b[8~", KEY_END},   {"\x1bOF", KEY_END},    {"\x1b[F", KEY_END},
        {"\x1b[2~", KEY_INSERT}, {"\x1b[3~", KEY_DELETE}, {"\x1b[5~", KEY_PGUP}, {"\x1b[6~", KEY_PGDN},
        {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},   {"\x1bOC", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},
        {"\x1b[03~", KEY_DELETE},
    };
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        // The z behind the sequence shows that all its bytes were used up: a leftover "~" would
        // come before it. The number is read by value, so 03 is the same key as 3.
        caller_line.type(std::string(c.bytes) + "z");
        EXPECT_EQ(get_key(), c.key) << "bytes " << c.bytes + 1;
        EXPECT_TRUE(key_from_remote);
        EXPECT_EQ(get_key(), 'z') << "after " << c.bytes + 1;
    }
}

TEST_F(Keys, CallersSequencesWithoutAKeyAreConsumedWhole) {
    // Numbers that name no key are swallowed up to their final byte, and so is a cursor report,
    // which would otherwise reach the program as typed digits. 12345678 has the eight digits that
    // still pass as a number.
    const char* cases[] = {
        "\x1b[0~", "\x1b[9~", "\x1b[15~", "\x1b[24~", "\x1b[200~", "\x1b[12345678~",
        "\x1b[1;3R", "\x1b[24;80R",   // a terminal's cursor report
    };
    for (const char* bytes : cases) {
        CallerLine& caller_line = go_remote();
        caller_line.type(std::string(bytes) + "z");
        EXPECT_EQ(get_key(), 'z') << "bytes " << bytes + 1;
        EXPECT_TRUE(caller_line.incoming.empty());
    }
}

// A sequence that stops halfway is given up when the window ends, and its bytes come back as in
// the case of an unknown one. For ESC [ 12 the first key is 1.
TEST_F(Keys, UnfinishedSequenceGivesWhatCameAfterTheWindow) {
    struct Case {
        const char* bytes;
        uint8_t key;
    } cases[] = {{"\x1b[5", '5'}, {"\x1b[12", '1'}, {"\x1b[1;2", '1'}, {"\x1bO", 'O'}};
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        caller_line.type(c.bytes);
        const int64_t start = now_ms();
        EXPECT_EQ(get_key(), c.key) << "bytes " << c.bytes + 1;
        EXPECT_GE(now_ms() - start, esc_sequence_window_ms()) << "bytes " << c.bytes + 1;
        EXPECT_LT(now_ms() - start, esc_sequence_window_ms() + 50) << "bytes " << c.bytes + 1;
        // The other bytes, such as the 2 of ESC [ 12, are still read ahead and would show up in
        // the next case.
        discard_input();
    }
}

// An Esc by itself looks the same as the start of a sequence, so it can be returned only when
// nothing has followed in time. The upper bound leaves 50 ms for the steps of the wait.
TEST_F(Keys, CallersLoneEscIsReturnedAfterTheWindow) {
    CallerLine& caller_line = go_remote();
    caller_line.type("\x1b");
    const int64_t start = now_ms();
    EXPECT_EQ(get_key(), KEY_ESC);
    const int64_t waited = now_ms() - start;
    EXPECT_GE(waited, esc_sequence_window_ms());
    EXPECT_LT(waited, esc_sequence_window_ms() + 50);
}

// The window lasts four characters' time at the port's rate, 10 ms at least:
// a slow modem line's sequence still arrives within it.
TEST_F(Keys, TheWindowFollowsTheLinesRate) {
    // Four characters of 10 bits take 40000 / rate milliseconds, rounded up: 16.7 becomes 17 at
    // 2400, and 133.3 becomes 134 at 300. At 4800 it would be 8.3, so the minimum of 10 applies,
    // as it does when the rate is 0.
    struct Case {
        int32_t rate;   // 0: the port names none
        int window_ms;
    } cases[] = {{0, 10}, {115200, 10}, {38400, 10}, {4800, 10}, {2400, 17}, {1200, 34}, {300, 134}};
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        caller_line.port.baud = c.rate;
        EXPECT_EQ(esc_sequence_window_ms(), c.window_ms) << c.rate;
        const int64_t start = now_ms();
        caller_line.type("\x1b");
        // The rest of the sequence comes 5 ms before the window closes and must still join the
        // Esc.
        caller_line.type_at(start + c.window_ms - 5, "[A");
        EXPECT_EQ(get_key(), KEY_UP) << c.rate;
        // The same rate is tried with nothing following. The wait must last the whole window and
        // may run over by less than two idle steps.
        caller_line.type("\x1b");
        const int64_t lone = now_ms();
        EXPECT_EQ(get_key(), KEY_ESC) << c.rate;
        EXPECT_GE(now_ms() - lone, c.window_ms) << c.rate;
        EXPECT_LT(now_ms() - lone, c.window_ms + 2 * IDLE_STEP_MS) << c.rate;
    }
}

TEST_F(Keys, SequenceInSeparatePacketsWithinTheWindowIsOneKey) {
    CallerLine& caller_line = go_remote();
    const int64_t start = now_ms();
    const int window = esc_sequence_window_ms();
    caller_line.type("\x1b");
    caller_line.type_at(start + window / 2, "[");
    // The C comes a whole window after the Esc but only about half a window after the "[", so a
    // wait counted strictly from the Esc would be at its very end here.
    caller_line.type_at(start + window, "C");
    EXPECT_EQ(get_key(), KEY_RIGHT);
}

TEST_F(Keys, BracketAfterTheWindowIsAKeyOfItsOwn) {
    CallerLine& caller_line = go_remote();
    caller_line.type("\x1b");
    // At 300 ms the window for the Esc is long over, so the bytes are plain keys, and the "[" must
    // not be held back to wait for a sequence.
    caller_line.type_at(300, "[A");
    EXPECT_EQ(get_key(), KEY_ESC);
    EXPECT_EQ(get_key(), '[');
    EXPECT_EQ(get_key(), 'A');
}

// The window is for the caller's bytes. A key pushed at the keyboard is already whole, so its Esc
// neither waits nor joins up with what the caller sends.
TEST_F(Keys, LocalEscIsReturnedAtOnce) {
    CallerLine& caller_line = go_remote();
    keyboard::push_key(27, 1);
    caller_line.type("[A");   // would complete a caller's sequence
    const int64_t start = now_ms();
    EXPECT_EQ(get_key(), KEY_ESC);
    EXPECT_FALSE(key_from_remote);
    EXPECT_LT(now_ms() - start, 50);
    EXPECT_EQ(get_key(), '[');
}

TEST_F(Keys, LocalKeyComesFirstAndNulFromTheCallerIsNoKey) {
    CallerLine& caller_line = go_remote();
    // The length is given because the string would otherwise end at the NUL. The caller's bytes
    // are queued before the local key, yet the local key is returned first.
    caller_line.type(std::string("\0r", 2));
    keyboard::push_key('l', 38);
    EXPECT_EQ(wait_key(), 'l');
    EXPECT_FALSE(key_from_remote);
    EXPECT_EQ(wait_key(), 'r');
    EXPECT_TRUE(key_from_remote);
}

TEST_F(Keys, KeyAvailableLooksAtThePortOnlyWhenRemote) {
    CallerLine& caller_line = go_remote();
    EXPECT_FALSE(key_available());
    caller_line.type("x");
    EXPECT_TRUE(key_available());
    // The x is still unread, but in local mode it no longer counts as a waiting key. A key at the
    // keyboard does.
    local_mode = true;
    EXPECT_FALSE(key_available());
    keyboard::push_key('k', 37);
    EXPECT_TRUE(key_available());
}

TEST_F(Keys, LocalModeIgnoresThePort) {
    CallerLine& caller_line = go_remote();
    local_mode = true;
    carrier_check = false;
    caller_line.type("r");
    keyboard::push_key('l', 38);
    EXPECT_EQ(get_key(), 'l');
    // The caller's byte is still at the port, so it was not even read and thrown away.
    EXPECT_EQ(caller_line.incoming.size(), 1u);
}

// The byte that arrives with the overrun is still returned, and what was queued behind it is
// flushed. Once the status is clear, reading "d" must not flush again, so the count stays at 1.
TEST_F(Keys, ReceiveErrorFlushesTheRestOfTheInput) {
    CallerLine& caller_line = go_remote();
    caller_line.type("abc");
    caller_line.receive_status = PST_OVERRUN;
    EXPECT_EQ(read_remote_byte(), 'a');
    EXPECT_EQ(caller_line.input_flushes, 1);
    EXPECT_TRUE(caller_line.incoming.empty());
    caller_line.receive_status = 0;
    caller_line.type("d");
    EXPECT_EQ(read_remote_byte(), 'd');
    EXPECT_EQ(caller_line.input_flushes, 1);
}

TEST_F(Keys, ReadRemoteByteWaitsForTheByte) {
    CallerLine& caller_line = go_remote();
    // Nothing is there at first, so the read has to wait until the clock reaches 1000.
    caller_line.type_at(1000, "z");
    EXPECT_EQ(read_remote_byte(), 'z');
    EXPECT_GE(now_ms(), 1000);
}

TEST_F(Keys, DiscardInputEmptiesBothSides) {
    CallerLine& caller_line = go_remote();
    keyboard::push_key('a', 30);
    // An extended key has a scan code behind its 0 character, and both parts must go, or the 72
    // could be taken for a key later.
    keyboard::push_key(0, 72);
    caller_line.type("xyz");
    discard_input();
    EXPECT_FALSE(keyboard::key_waiting());
    EXPECT_TRUE(caller_line.incoming.empty());
    EXPECT_EQ(caller_line.input_flushes, 1);
    // Output that is still waiting to go to the caller is dropped along with the input.
    EXPECT_EQ(caller_line.output_flushes, 1);
}

TEST_F(Keys, DiscardInputInLocalModeLeavesThePort) {
    CallerLine& caller_line = go_remote();
    local_mode = true;
    keyboard::push_key('a', 30);
    caller_line.type("x");
    discard_input();
    EXPECT_FALSE(keyboard::key_waiting());
    EXPECT_EQ(caller_line.incoming.size(), 1u);
    // Neither flush may reach the port in local mode, so the sum of the two counts must be 0.
    EXPECT_EQ(caller_line.input_flushes + caller_line.output_flushes, 0);
}

}  // namespace
