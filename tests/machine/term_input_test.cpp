// The terminal key decoder: VT/xterm sequences with modifiers to PC keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/keyboard/keyboard.h"
#include "machine/keyboard/term_input.h"

namespace {

using keyboard::ALT;
using keyboard::CTRL;
using keyboard::LEFT_SHIFT;

// Feeds the bytes to a fresh decoder in one piece, so no state carries over between cases. The
// flush stands for "nothing more is coming": without it a lone ESC would stay held and give no
// key.
std::vector<PcKey> decode(const std::string& bytes, bool flush = true) {
    KeyDecoder d;
    std::vector<PcKey> out;
    d.feed(bytes, out);
    if (flush) d.flush(out);
    return out;
}

// Turns keys into text so that a failed comparison prints readable values and PcKey needs no
// operator==. Each key is character, scan code and shift state in hex: a plain Up arrow becomes
// (00,48,0).
std::string show(const std::vector<PcKey>& keys) {
    std::string s;
    char buf[32];
    for (const PcKey& k : keys) {
        snprintf(buf, sizeof buf, "(%02X,%02X,%X)", k.character, k.scan, k.shift);
        s += buf;
    }
    return s;
}

struct Case {
    const char* name;
    // Filled from a string literal, so a case with a NUL byte would be cut off there; it would
    // need an explicit length.
    std::string bytes;
    std::vector<PcKey> keys;
};

TEST(KeyDecoder, SequencesToPcKeys) {
    // A literal is split after \x1b when the next character is a hex digit: "\x1ba" would be read
    // as one escape, 1BA, instead of ESC and a. In CSI sequences the modifier parameter is 1 plus
    // a sum of Shift 1, Alt 2 and Ctrl 4, so in ESC [ 1 ; 5 D the 5 means Ctrl. Shift leaves the
    // scan code of an arrow alone, while Ctrl and Alt replace it: Left is 4B, Ctrl+Left 73. The
    // dropped inputs are followed by a plain letter, which shows that decoding resumes right after
    // them.
    const Case cases[] = {
        {"up", "\x1b[A", {{0, 0x48, 0}}},
        {"down", "\x1b[B", {{0, 0x50, 0}}},
        {"right", "\x1b[C", {{0, 0x4D, 0}}},
        {"left", "\x1b[D", {{0, 0x4B, 0}}},
        {"up, application mode", "\x1bOA", {{0, 0x48, 0}}},
        {"home", "\x1b[H", {{0, 0x47, 0}}},
        {"end", "\x1b[F", {{0, 0x4F, 0}}},
        {"home ~", "\x1b[1~", {{0, 0x47, 0}}},
        {"home rxvt", "\x1b[7~", {{0, 0x47, 0}}},
        {"end ~", "\x1b[4~", {{0, 0x4F, 0}}},
        {"insert", "\x1b[2~", {{0, 0x52, 0}}},
        {"delete", "\x1b[3~", {{0, 0x53, 0}}},
        {"page up", "\x1b[5~", {{0, 0x49, 0}}},
        {"page down", "\x1b[6~", {{0, 0x51, 0}}},
        {"F1", "\x1bOP", {{0, 0x3B, 0}}},
        {"F4", "\x1bOS", {{0, 0x3E, 0}}},
        {"F1 ~", "\x1b[11~", {{0, 0x3B, 0}}},
        {"F5", "\x1b[15~", {{0, 0x3F, 0}}},
        {"F6", "\x1b[17~", {{0, 0x40, 0}}},
        {"F10", "\x1b[21~", {{0, 0x44, 0}}},
        {"F11", "\x1b[23~", {{0, 0x85, 0}}},
        {"F12", "\x1b[24~", {{0, 0x86, 0}}},
        {"F3 linux console", "\x1b[[C", {{0, 0x3D, 0}}},
        {"shift up", "\x1b[1;2A", {{0, 0x48, LEFT_SHIFT}}},
        {"shift insert", "\x1b[2;2~", {{0, 0x52, LEFT_SHIFT}}},
        {"shift delete", "\x1b[3;2~", {{0, 0x53, LEFT_SHIFT}}},
        {"shift home", "\x1b[1;2H", {{0, 0x47, LEFT_SHIFT}}},
        {"ctrl left", "\x1b[1;5D", {{0, 0x73, CTRL}}},
        {"ctrl page down", "\x1b[6;5~", {{0, 0x76, CTRL}}},
        {"alt up", "\x1b[1;3A", {{0, 0x98, ALT}}},
        {"shift F1", "\x1b[1;2P", {{0, 0x54, LEFT_SHIFT}}},
        {"ctrl F10", "\x1b[21;5~", {{0, 0x67, CTRL}}},
        {"alt F2", "\x1bO3Q", {{0, 0x69, ALT}}},
        {"shift tab", "\x1b[Z", {{0, 0x0F, LEFT_SHIFT}}},
        {"alt a", "\x1b" "a", {{0, 0x1E, ALT}}},
        {"alt Z", "\x1bZ", {{0, 0x2C, ALT}}},
        {"alt j", "\x1bj", {{0, 0x24, ALT}}},
        {"alt 1", "\x1b" "1", {{0, 0x78, ALT}}},
        {"alt 0", "\x1b" "0", {{0, 0x81, ALT}}},
        {"alt backspace", "\x1b\x7f", {{0, 0x0E, ALT}}},
        // A shifted number-row key with Alt is that key's Alt code (never a
        // scan code the door reads as a control: Alt+'+' as Enter, Alt+'&' as
        // Backspace); Alt+Space is a space.
        {"alt star", "\x1b*", {{0, 0x7F, ALT}}},
        {"alt plus", "\x1b+", {{0, 0x83, ALT}}},
        {"alt ampersand", "\x1b&", {{0, 0x7E, ALT}}},
        {"alt exclamation", "\x1b!", {{0, 0x78, ALT}}},
        {"alt right parenthesis", "\x1b)", {{0, 0x81, ALT}}},
        {"alt underscore", "\x1b_", {{0, 0x82, ALT}}},
        {"alt space", "\x1b ", {{' ', 0x39, ALT}}},
        {"backspace del", "\x7f", {{8, 0x0E, 0}}},
        {"backspace bs", "\x08", {{8, 0x0E, 0}}},
        {"enter", "\r", {{13, 0x1C, 0}}},
        {"ctrl enter", "\n", {{10, 0x1C, 0}}},
        {"tab", "\t", {{9, 0x0F, 0}}},
        {"ctrl c", "\x03", {{3, 0x2E, 0}}},
        {"letters", "aZ5 ", {{'a', 0x1E, 0}, {'Z', 0x2C, 0}, {'5', 0x06, 0}, {' ', 0x39, 0}}},
        {"lone esc", "\x1b", {{27, 0x01, 0}}},
        {"esc esc", "\x1b\x1b", {{27, 0x01, 0}, {27, 0x01, 0}}},
        {"esc then a control", "\x1b\x01", {{27, 0x01, 0}, {1, 0x1E, 0}}},
        {"utf-8 e acute", "\xc3\xa9", {{0x82, 0, 0}}},
        {"utf-8 box", "\xe2\x94\x80", {{0xC4, 0, 0}}},
        {"utf-8 outside cp437", "\xe4\xb8\xad" "x", {{'x', 0x2D, 0}}},
        // Glyphs CP437 keeps in a control code's place never act as that control.
        {"utf-8 note, cp437 0dh", "\xe2\x99\xaa" "x", {{'x', 0x2D, 0}}},
        {"utf-8 section, cp437 15h", "\xc2\xa7" "x", {{'x', 0x2D, 0}}},
        {"utf-8 house, cp437 7fh", "\xe2\x8c\x82" "x", {{'x', 0x2D, 0}}},
        {"unknown sequence dropped", "\x1b[?1;2c" "q", {{'q', 0x10, 0}}},
        {"focus report dropped", "\x1b[I" "w", {{'w', 0x11, 0}}},
        {"two keys in a row", "\x1b[A\x1b[B", {{0, 0x48, 0}, {0, 0x50, 0}}},
    };
    // The case name is printed on failure, since the raw bytes contain escapes that would disturb
    // a terminal.
    for (const Case& c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.name;
}

// F1-F10 in every common encoding: xterm (SS3 and CSI with a modifier),
// vt220/rxvt (ESC [ 11~..21~), the Linux console (ESC [ [ A..E).
TEST(KeyDecoder, FunctionKeysInEveryCommonEncoding) {
    // The vt220 numbers have gaps: F5 is 15 but F6 is 17, so a key cannot be found by adding to
    // F1's 11. The scan codes of F1 to F10 are regular: 3B to 44 plain, plus 19h with Shift, 23h
    // with Ctrl and 2Dh with Alt. Shift+F5 is 3F + 19 = 58, and Alt+F10 is 44 + 2D = 71.
    const Case cases[] = {
        {"F1 xterm", "\x1bOP", {{0, 0x3B, 0}}},
        {"F2 xterm", "\x1bOQ", {{0, 0x3C, 0}}},
        {"F3 xterm", "\x1bOR", {{0, 0x3D, 0}}},
        {"F4 xterm", "\x1bOS", {{0, 0x3E, 0}}},
        {"F1 xterm CSI", "\x1b[1P", {{0, 0x3B, 0}}},
        {"F1 vt220", "\x1b[11~", {{0, 0x3B, 0}}},
        {"F2 vt220", "\x1b[12~", {{0, 0x3C, 0}}},
        {"F3 vt220", "\x1b[13~", {{0, 0x3D, 0}}},
        {"F4 vt220", "\x1b[14~", {{0, 0x3E, 0}}},
        {"F5", "\x1b[15~", {{0, 0x3F, 0}}},
        {"F6", "\x1b[17~", {{0, 0x40, 0}}},
        {"F7", "\x1b[18~", {{0, 0x41, 0}}},
        {"F8", "\x1b[19~", {{0, 0x42, 0}}},
        {"F9", "\x1b[20~", {{0, 0x43, 0}}},
        {"F10", "\x1b[21~", {{0, 0x44, 0}}},
        {"F1 linux", "\x1b[[A", {{0, 0x3B, 0}}},
        {"F2 linux", "\x1b[[B", {{0, 0x3C, 0}}},
        {"F4 linux", "\x1b[[D", {{0, 0x3E, 0}}},
        {"F5 linux", "\x1b[[E", {{0, 0x3F, 0}}},
        {"shift F2 xterm", "\x1b[1;2Q", {{0, 0x55, LEFT_SHIFT}}},
        {"shift F5 xterm", "\x1b[15;2~", {{0, 0x58, LEFT_SHIFT}}},
        {"ctrl F1 xterm SS3", "\x1bO5P", {{0, 0x5E, CTRL}}},
        {"alt F10 xterm", "\x1b[21;3~", {{0, 0x71, ALT}}},
        {"ctrl F1 rxvt", "\x1b[11^", {{0, 0x5E, CTRL}}},
    };
    for (const Case& c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.name;
}

// Shift, Ctrl and Alt with the navigation keys, xterm and rxvt alike.
TEST(KeyDecoder, ModifiersInTheXtermAndRxvtForms) {
    const uint8_t SHIFT_CTRL = LEFT_SHIFT | CTRL;
    // xterm sends a number: 6 is 1 + Shift 1 + Ctrl 4, 4 is 1 + Shift 1 + Alt 2, and 9 is 1 + Meta
    // 8, which counts as Alt. rxvt changes the final byte instead: $ is Shift, ^ is Ctrl and @ is
    // both, while a lower-case arrow letter means Shift after ESC [ and Ctrl after ESC O. When
    // Shift joins Ctrl or Alt, the other key picks the scan code, so Shift+Ctrl+Up has the 8D of
    // Ctrl+Up. The $ must end its sequence at once, or the q typed after Shift+Insert would be
    // swallowed.
    const Case cases[] = {
        {"shift up xterm", "\x1b[1;2A", {{0, 0x48, LEFT_SHIFT}}},
        {"shift down xterm SS3", "\x1bO2B", {{0, 0x50, LEFT_SHIFT}}},
        {"shift right", "\x1b[1;2C", {{0, 0x4D, LEFT_SHIFT}}},
        {"shift left", "\x1b[1;2D", {{0, 0x4B, LEFT_SHIFT}}},
        {"shift page up", "\x1b[5;2~", {{0, 0x49, LEFT_SHIFT}}},
        {"shift page down", "\x1b[6;2~", {{0, 0x51, LEFT_SHIFT}}},
        {"shift end", "\x1b[1;2F", {{0, 0x4F, LEFT_SHIFT}}},
        {"shift end vt", "\x1b[4;2~", {{0, 0x4F, LEFT_SHIFT}}},
        {"shift home vt", "\x1b[1;2~", {{0, 0x47, LEFT_SHIFT}}},
        {"shift ctrl up", "\x1b[1;6A", {{0, 0x8D, SHIFT_CTRL}}},
        {"alt shift delete", "\x1b[3;4~", {{0, 0xA3, LEFT_SHIFT | ALT}}},
        {"meta as alt", "\x1b[1;9A", {{0, 0x98, ALT}}},
        {"shift up rxvt", "\x1b[a", {{0, 0x48, LEFT_SHIFT}}},
        {"shift down rxvt", "\x1b[b", {{0, 0x50, LEFT_SHIFT}}},
        {"shift right rxvt", "\x1b[c", {{0, 0x4D, LEFT_SHIFT}}},
        {"shift left rxvt", "\x1b[d", {{0, 0x4B, LEFT_SHIFT}}},
        {"ctrl up rxvt", "\x1bOa", {{0, 0x8D, CTRL}}},
        {"ctrl left rxvt", "\x1bOd", {{0, 0x73, CTRL}}},
        {"shift insert rxvt", "\x1b[2$", {{0, 0x52, LEFT_SHIFT}}},
        {"shift delete rxvt", "\x1b[3$", {{0, 0x53, LEFT_SHIFT}}},
        {"shift page up rxvt", "\x1b[5$", {{0, 0x49, LEFT_SHIFT}}},
        {"shift page down rxvt", "\x1b[6$", {{0, 0x51, LEFT_SHIFT}}},
        {"shift home rxvt", "\x1b[7$", {{0, 0x47, LEFT_SHIFT}}},
        {"shift end rxvt", "\x1b[8$", {{0, 0x4F, LEFT_SHIFT}}},
        {"ctrl delete rxvt", "\x1b[3^", {{0, 0x93, CTRL}}},
        {"ctrl shift page up rxvt", "\x1b[5@", {{0, 0x84, SHIFT_CTRL}}},
        {"a key after shift insert rxvt", "\x1b[2$" "q", {{0, 0x52, LEFT_SHIFT}, {'q', 0x10, 0}}},
        {"alt letters", "\x1b" "c\x1bq\x1bL", {{0, 0x2E, ALT}, {0, 0x10, ALT}, {0, 0x26, ALT}}},
        {"esc then alt letter", "\x1b\x1b" "c", {{27, 0x01, 0}, {0, 0x2E, ALT}}},
        {"esc then an arrow", "\x1b\x1b[B", {{27, 0x01, 0}, {0, 0x50, 0}}},
        {"esc then F3", "\x1b\x1b[13~", {{27, 0x01, 0}, {0, 0x3D, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.name;
}

// One decoder serves the whole test, because what is held between calls is the subject. feed and
// flush append to out, hence the clear() before each new stage.
TEST(KeyDecoder, UnfinishedSequencesAreHeldUntilFlush) {
    KeyDecoder d;
    std::vector<PcKey> out;
    // ESC alone is ambiguous: it may be the Esc key or the start of a sequence, so no key comes
    // out and holding() tells the caller that something is pending.
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.holding());
    d.feed("[", out);
    d.feed("1;2", out);
    EXPECT_TRUE(out.empty());
    d.feed("B", out);   // the rest arrives in a later read
    EXPECT_EQ(show(out), show({{0, 0x50, LEFT_SHIFT}}));
    // A finished sequence leaves nothing behind, so no flush is owed after it.
    EXPECT_FALSE(d.holding());
    out.clear();
    d.feed("\x1b[", out);
    d.flush(out);       // nothing came after ESC [: Alt+[
    EXPECT_EQ(show(out), show({{0, 0x1A, ALT}}));
    out.clear();
    // Unlike the bare ESC [ above, parameters have already arrived, so this can no longer be Alt+[
    // and is discarded whole.
    d.feed("\x1b[1;", out);
    d.flush(out);       // cut short: no key
    EXPECT_TRUE(out.empty());
    // C3 announces a two-byte character. When the second byte never comes, the lead byte is
    // delivered as the character, with scan code 0.
    d.feed("\xc3", out);
    d.flush(out);       // half a UTF-8 character: the byte as it is
    EXPECT_EQ(show(out), show({{0xC3, 0, 0}}));
}

TEST(KeyDecoder, OverlongSequenceIsDroppedAndDecodingGoesOn) {
    // Forty digits are far more than a real key sends. The closing A would make this an Up arrow
    // if the length were ignored, and the k shows where normal decoding is back.
    std::string junk = "\x1b[" + std::string(40, '1') + "A" + "k";
    auto keys = decode(junk);
    // An assertion, not an expectation: back() on an empty vector below would be undefined.
    ASSERT_FALSE(keys.empty());
    // Only the last key is fixed; how many keys the junk itself yields is left open, as long as
    // none of them is Up.
    EXPECT_EQ(show({keys.back()}), show({{'k', 0x25, 0}}));
    for (const PcKey& k : keys) EXPECT_NE(k.scan, 0x48);   // never taken for Up
}

}  // namespace
