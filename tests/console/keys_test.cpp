#include "console/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console_fixture.h"
#include "machine/cpu.h"

namespace {

class Keys : public ConsoleTest {};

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
    keyboard::push_key('a', 30);
    EXPECT_EQ(read_local_key(), KEY_F1);
    EXPECT_EQ(read_local_key(), 'a');
}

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
        EXPECT_EQ(get_key(), c.key) << "local " << c.local + 1;
        EXPECT_FALSE(key_from_remote);
        caller_line.type(c.remote);
        EXPECT_EQ(get_key(), c.key) << "remote " << c.remote + 1;
        EXPECT_TRUE(key_from_remote);
    }
}

TEST_F(Keys, CallerEscapeSequences) {
    struct Case {
        const char* bytes;
        std::vector<uint8_t> keys;
    } cases[] = {
        {"\x1bx", {'x'}},            // the Esc is dropped
        {"\x1b[Z", {'Z'}},           // unknown final: the Esc and "[" are dropped
        {"\x1b[Ab", {KEY_UP, 'b'}},
        {"\x1b\x1b[B", {KEY_ESC, '[', 'B'}},  // the second Esc is taken as it is
    };
    for (const Case& c : cases) {
        CallerLine& caller_line = go_remote();
        caller_line.type(c.bytes);
        std::vector<uint8_t> got;
        for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(get_key());
        EXPECT_EQ(got, c.keys) << "bytes " << c.bytes + 1;
        EXPECT_TRUE(caller_line.incoming.empty()) << "bytes " << c.bytes + 1;
    }
}

TEST_F(Keys, CallersLoneEscIsReturnedAfterTheWindow) {
    CallerLine& caller_line = go_remote();
    caller_line.type("\x1b");
    const int64_t start = now_ms();
    EXPECT_EQ(get_key(), KEY_ESC);
    const int64_t waited = now_ms() - start;
    EXPECT_GE(waited, ESC_SEQUENCE_WINDOW_MS);
    EXPECT_LT(waited, ESC_SEQUENCE_WINDOW_MS + 50);
}

TEST_F(Keys, SequenceInSeparatePacketsWithinTheWindowIsOneKey) {
    CallerLine& caller_line = go_remote();
    caller_line.type("\x1b");
    caller_line.type_at(200, "[");
    caller_line.type_at(400, "C");
    EXPECT_EQ(get_key(), KEY_RIGHT);
}

TEST_F(Keys, BracketAfterTheWindowIsAKeyOfItsOwn) {
    CallerLine& caller_line = go_remote();
    caller_line.type("\x1b");
    caller_line.type_at(300, "[A");
    EXPECT_EQ(get_key(), KEY_ESC);
    EXPECT_EQ(get_key(), '[');
    EXPECT_EQ(get_key(), 'A');
}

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
    EXPECT_EQ(caller_line.incoming.size(), 1u);
}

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
    caller_line.type_at(1000, "z");
    EXPECT_EQ(read_remote_byte(), 'z');
    EXPECT_GE(now_ms(), 1000);
}

TEST_F(Keys, MinutesLeft) {
    struct Case {
        CallStart start;
        int16_t limit;
        DateTime now;
        int16_t left;
    } cases[] = {
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 10, 0, 59, 99}, 60},   // seconds do not count
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 10, 1, 0, 0}, 59},
        {{10, 30, 0, 0}, 60, {2026, 3, 14, 6, 11, 29, 0, 0}, 1},
        {{10, 0, 0, 0}, 60, {2026, 3, 14, 6, 11, 5, 0, 0}, -5},
        {{23, 50, 0, 0}, 30, {2026, 3, 14, 6, 23, 59, 0, 0}, 21},
        {{23, 50, 0, 0}, 30, {2026, 3, 15, 0, 0, 0, 0, 0}, 20},     // past midnight
        {{23, 50, 0, 0}, 30, {2026, 3, 15, 0, 0, 25, 0, 0}, -5},
        {{22, 50, 0, 0}, 90, {2026, 3, 15, 0, 0, 10, 0, 0}, 1450},  // only an hour-23 start is counted on
    };
    for (const Case& c : cases) {
        call_start = c.start;
        time_limit_minutes = c.limit;
        clock().set(c.now);
        EXPECT_EQ(minutes_left(), c.left) << int(c.now.hour) << ":" << int(c.now.minute);
    }
}

TEST_F(Keys, GiveUpTimeSliceReleasesToBothMultitaskers) {
    std::vector<std::pair<int, uint16_t>> calls;
    const FarPtr old15 = get_vector(0x15), old2f = get_vector(0x2F);
    const FarPtr h15 = register_handler([&](Regs& r) { calls.emplace_back(0x15, r.ax); });
    const FarPtr h2f = register_handler([&](Regs& r) { calls.emplace_back(0x2F, r.ax); });
    set_vector(0x15, h15);
    set_vector(0x2F, h2f);
    give_up_time_slice();
    set_vector(0x15, old15);
    set_vector(0x2F, old2f);
    unregister_handler(h15);
    unregister_handler(h2f);
    const std::vector<std::pair<int, uint16_t>> expected = {{0x15, 0x1000}, {0x2F, 0x1680}};
    EXPECT_EQ(calls, expected);
}

TEST_F(Keys, GiveUpTimeSliceIdlesTheMachine) {
    const int64_t start = now_ms();
    give_up_time_slice();
    EXPECT_EQ(now_ms() - start, 2 * IDLE_STEP_MS);
}

TEST_F(Keys, DiscardInputEmptiesBothSides) {
    CallerLine& caller_line = go_remote();
    keyboard::push_key('a', 30);
    keyboard::push_key(0, 72);
    caller_line.type("xyz");
    discard_input();
    EXPECT_FALSE(keyboard::key_waiting());
    EXPECT_TRUE(caller_line.incoming.empty());
    EXPECT_EQ(caller_line.input_flushes, 1);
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
    EXPECT_EQ(caller_line.input_flushes + caller_line.output_flushes, 0);
}

TEST_F(Keys, HangUpAndExitDropsDtrThenEndsWithZero) {
    CallerLine& caller_line = go_remote();
    EXPECT_EQ(halt_code_of([] { hang_up_and_exit(); }), 0);
    EXPECT_TRUE(caller_line.hung_up());
    EXPECT_TRUE(caller_line.port.modem_control & MCR_DTR);   // raised again
}

TEST_F(Keys, HangUpAndExitInLocalModeOnlyEnds) {
    CallerLine& caller_line = go_remote();
    local_mode = true;
    EXPECT_EQ(halt_code_of([] { hang_up_and_exit(); }), 0);
    EXPECT_TRUE(caller_line.dtr_log.empty());
}

}  // namespace
