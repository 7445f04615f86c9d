/*
 * Checks how a caller's typed UTF-8 bytes become CP437 key codes, first on the bare decoder and
 * then through the console's get_key. The decoder tests push whole byte strings through a new
 * decoder and compare the keys that fall out. The Utf8Caller tests put bytes on a simulated remote
 * line, where timing, local keys and discarded input also act on a half-received character.
 */
#include "console/utf8_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_fixture.h"
#include "machine/core/cpu.h"
#include "terminal/caller_charset.h"

namespace {

// A new decoder for each call keeps an unfinished sequence from leaking into the next case. A byte
// that completes no key adds nothing, so a sequence still open at the end of the string leaves no
// trace.
std::vector<uint8_t> keys_of(const std::string& bytes) {
    Utf8KeyDecoder decoder;
    std::vector<uint8_t> keys;
    for (unsigned char b : bytes) {
        uint8_t k = 0;
        if (decoder.take(b, k)) keys.push_back(k);
    }
    return keys;
}

// C3 A9 carries the bits of U+00E9, which CP437 holds at 0x82. Some literals are split, as in
// "\xAD" "b", because b, c, d, e and f are hex digits and would otherwise be read as part of the
// escape.
TEST(Utf8Keys, TypedCharactersBecomeCp437) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint8_t> keys;
    } cases[] = {
        {"ASCII and control codes as they are", "Az9\r\x08\x1b[A\x7f", {'A', 'z', '9', 13, 8, 27, '[', 'A', 127}},
        {"two-byte letters", "\xC3\xA9\xC3\x87\xC3\x9F\xC3\xB1", {0x82, 0x80, 0xE1, 0xA4}},
        {"the fill dot and the hard space", "\xC2\xB7\xC2\xA0", {0xFA, 0xFF}},
        {"three-byte boxes and blocks", "\xE2\x95\x94\xE2\x96\x88\xE2\x82\xA7", {0xC9, 0xDB, 0x9E}},
        {"a look-alike: beta for sharp s", "\xCE\xB2", {0xE1}},
        {"no CP437 form: euro, emoji, CJK", "a\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD" "b", {'a', 'b'}},
        {"glyphs of control codes act as nothing", "\xE2\x98\xBA\xE2\x99\xAA\xE2\x97\x98\xE2\x86\x90\xE2\x8C\x82", {}},
        {"C1 controls have no form", "\xC2\x80\xC2\x9B", {}},
        {"a stray continuation byte", "\x80\xBF" "c", {'c'}},
        {"a sequence cut off by ASCII keeps the ASCII", "\xC3" "d\xE2\x95" "e\xF0\x9F\x98" "f", {'d', 'e', 'f'}},
        {"a sequence cut off by a new one", "\xC3\xC3\xA9\xE2\xC2\xB7", {0x82, 0xFA}},
        {"overlong forms", "\xC0\x9B\xC1\xBF\xE0\x80\xAF\xE0\x9F\xBF\xF0\x8F\xBF\xBF" "g", {'g'}},
        {"surrogates and beyond U+10FFFF", "\xED\xA0\x80\xED\xBF\xBF\xF4\x90\x80\x80" "h", {'h'}},
        {"bytes that never stand in UTF-8", "\xF5\x80\x80\x80\xFE\xFF" "i", {'i'}},
        {"CP437 bytes sent raw by mistake", "\xFA\xFA\xC9\xCD" "j", {'j'}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
}

TEST(Utf8Keys, EveryUpperHalfCharacterComesBackAsItsByte) {
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and never end the loop.
    // The round trip also needs 128 different forms: two bytes sharing one would decode to the
    // same key, and one of them would fail.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string form = utf8_form(static_cast<uint8_t>(b));
        EXPECT_EQ(keys_of(form), std::vector<uint8_t>{static_cast<uint8_t>(b)}) << "byte " << b;
    }
}

// E2 80 80 completes U+2000, which gives no key; the other 99,998 continuation bytes are strays.
TEST(Utf8Keys, AFloodOfContinuationBytesKeepsNothing) {
    std::string flood = "\xE2";
    flood += std::string(100000, '\x80');
    EXPECT_EQ(keys_of(flood + "k"), std::vector<uint8_t>{'k'});
    EXPECT_LE(sizeof(Utf8KeyDecoder), 8u) << "the decoder's state is fixed, whatever arrives";
}

class Utf8Caller : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        go_remote();
        caller_charset = CallerCharset::UTF8;
    }
};

// The euro sign yields no key, so get_key goes on to the fill dot: seven calls cover é, the space,
// 0xFA and the arrow sequence.
TEST_F(Utf8Caller, KeysArriveAsCp437) {
    line->type("Caf\xC3\xA9 \xE2\x82\xAC\xC2\xB7\x1b[A\xE2\x95\x9F");
    std::vector<uint8_t> got;
    for (int i = 0; i < 7; ++i) got.push_back(get_key());
    // U+255F is 0xC7, which the door reads as Home, as from a CP437 caller.
    EXPECT_EQ(got, (std::vector<uint8_t>{'C', 'a', 'f', 0x82, ' ', 0xFA, KEY_UP}));
    EXPECT_EQ(get_key(), KEY_HOME);
    EXPECT_TRUE(line->incoming.empty());
}

// One get_key call must keep the partial character across its waits. It can return 0xC9 only once
// the third byte has come at 2000 ms.
TEST_F(Utf8Caller, CharacterInSeparatePacketsIsOneKey) {
    line->type("\xE2");
    line->type_at(1000, "\x95");
    line->type_at(2000, "\x94");
    EXPECT_EQ(get_key(), 0xC9);
    EXPECT_GE(now_ms(), 2000);
}

// Two bytes of three make no key, so get_key keeps waiting until the inactivity limit halts the
// call with code 0.
TEST_F(Utf8Caller, CutOffSequenceStillEndsTheCallForInactivity) {
    line->type("\xE2\x95");
    EXPECT_EQ(halt_code_of([] { get_key(); }), 0);
    EXPECT_GE(now_ms(), 180000);
    EXPECT_LT(now_ms(), 182000);
}

TEST_F(Utf8Caller, Cp437CallerKeysAreTakenAsTheyCome) {
    caller_charset = CallerCharset::CP437;
    line->type("\xC3\xA9\xFA");
    EXPECT_EQ(get_key(), 0xC3);
    EXPECT_EQ(get_key(), 0xA9);
    EXPECT_EQ(get_key(), 0xFA);
}

// If discard_input left the C3 pending, A9 would complete é and the last get_key would return
// 0x82. With the decoder reset, A9 is a stray and x is the first key.
TEST_F(Utf8Caller, DiscardInputForgetsASequenceBegun) {
    line->type("\xC3");
    // The sysop's key ends the wait that took the first byte.
    set_entry_hook([this, done = false]() mutable {
        // The hook runs many times during a wait; the flag makes it push the key once.
        if (!done && now_ms() >= 100) {
            done = true;
            keyboard::push_key('l', 38);
        }
    });
    EXPECT_EQ(get_key(), 'l');
    set_entry_hook(nullptr);
    discard_input();
    line->type("\xA9x");
    EXPECT_EQ(get_key(), 'x');
}

}  // namespace
