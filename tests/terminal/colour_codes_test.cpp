/*
 * Pins the exact escape text that pipe codes such as |14 and @X codes such as @X1E turn into,
 * including malformed codes, colours switched off and the 255-byte limit. Two helpers copy a
 * literal into a PString, let the translator change it in place and return the result. The fixture
 * resets the shared kit state around each test, because the output depends on ansi_enabled and on
 * the host's theme colours.
 */
#include "terminal/colour_codes.h"

#include <gtest/gtest.h>

#include "call/door_state.h"
#include "serial/kit_state.h"

namespace {

class ColourCodes : public ::testing::Test {
protected:
    void SetUp() override {
        reset_kit_state();
        ansi_enabled = true;
        // Markers instead of escape text, so that a failing row shows which theme slot was
        // inserted.
        host.set_theme_colour_1("<T1>");
        host.set_theme_colour_2("<T2>");
        host.set_theme_colour_3("<T3>");
        host.set_theme_colour_4("<T4>");
    }
    void TearDown() override { reset_kit_state(); }
};

std::string pipe(const char* s) {
    PString t(s);
    translate_pipe_codes(t);
    return t.str();
}

std::string xcode(const char* s) {
    PString t(s);
    translate_x_codes(t);
    return t.str();
}

struct Case {
    const char* in;
    const char* out;
};

// The builder leaves the sequence open, without its final "m", so that a background can follow.
// Adding 8 to a colour means bright and adding 128 means blink: 12 is 8 + 4 and gives 1;31, 131 is
// 128 + 3 and gives 5;36.
TEST_F(ColourCodes, ForegroundBuilder) {
    EXPECT_EQ(ansi_foreground(7).str(), "\x1b[0;37");
    EXPECT_EQ(ansi_foreground(15).str(), "\x1b[0;1;37");
    EXPECT_EQ(ansi_foreground(131).str(), "\x1b[5;36");
    EXPECT_EQ(ansi_foreground(128).str(), "\x1b[5;30");
    EXPECT_EQ(ansi_foreground(1).str(), "\x1b[0;34");
    EXPECT_EQ(ansi_foreground(12).str(), "\x1b[0;1;31");
}

// With true the result starts with ";" and continues an open foreground sequence; with false it
// opens a sequence of its own.
TEST_F(ColourCodes, BackgroundBuilder) {
    EXPECT_EQ(ansi_background(1, false).str(), "\x1b[44");
    EXPECT_EQ(ansi_background(6, true).str(), ";43");
    EXPECT_EQ(ansi_background(0, true).str(), ";40");
}

// A bar counts only with two digits behind it. In "|1|12" the first bar has one, so "|1" stays as
// text and scanning goes on at the next bar. Some numbers, such as 19, are removed without output,
// while 60 is left as it stands.
TEST_F(ColourCodes, PipeCodes) {
    const Case cases[] = {
        {"||07Hi", "|\x1b[0;37mHi"},
        {"|60", "|60"},
        {"a|7", "a|7"},
        {"|7", "|7"},
        {"|", "|"},
        {"|19x", "x"},
        {"|16|17|18|36|39|48|49|50|55|59", ""},
        {"|20", "\x1b[5;30m"},
        {"|23", "\x1b[5;36m"},
        {"|35", "\x1b[5;1;37m"},
        {"|41", "\x1b[44m"},
        {"|40|47", "\x1b[40m\x1b[47m"},
        {"|15", "\x1b[0;1;37m"},
        {"|00", "\x1b[0;30m"},
        {"|09", "\x1b[0;1;34m"},
        {"|51|52|53|54", "<T1><T2><T3><T4>"},
        {"a|1x|14b", "a|1x\x1b[0;1;33mb"},
        {"|6", "|6"},
        {"|a1", "|a1"},
        {"Hello", "Hello"},
        {"|1|12", "|1\x1b[0;1;31m"},
    };
    for (const Case& c : cases) EXPECT_EQ(pipe(c.in), c.out) << c.in;
}

// The first hex digit is the background and the second the foreground: @X1E gives 44 and bright
// 33.
TEST_F(ColourCodes, XCodesTellingRows) {
    const Case cases[] = {
        {"@X07", "\x1b[0m\x1b[0;37m"},
        {"@X0F", "\x1b[0m\x1b[1;37m"},
        {"@X00", "\x1b[0m\x1b[0;30m"},
        {"@X1E", "\x1b[1;33;44m"},
        {"@X17", "\x1b[0;37;44m"},
        {"@X70", "\x1b[0;30;47m"},
        {"@X1F", "\x1b[0;1;44m"},
        {"@X4F", "\x1b[0;1;41m"},
        {"@X81", "\x1b[0;34m\x1b[5m"},
        {"@X89", "\x1b[0;34m\x1b[5m"},
        {"@X8F", "\x1b[0;37m\x1b[5m"},
        {"@X88", "\x1b[1;30m\x1b[5m"},
        {"@X90", "\x1b[00m"},
        {"@X91@X92@X93@X94", "<T1><T2><T3><T4>"},
        {"@x0F", "\x1b[0m\x1b[1;37m"},
    };
    for (const Case& c : cases) EXPECT_EQ(xcode(c.in), c.out) << c.in;
}

// A code of valid shape without a row is removed, as @X1e is for its small "e"; one of invalid
// shape, such as @XA0, stays in the text.
TEST_F(ColourCodes, XCodesWithoutRowOrMalformed) {
    const Case cases[] = {
        {"a@X0fb", "ab"},
        {"@X95@X99@X9A@X9F", ""},
        {"@X1e", ""},
        {"@XA0", "@XA0"},
        {"@ X07", "@ X07"},
        {"mail@host", "mail@host"},
        {"@X0", "@X0"},
        {"@X0G", "@X0G"},
        {"@Y07", "@Y07"},
        {"@", "@"},
        {"@@X07!", "@\x1b[0m\x1b[0;37m!"},
    };
    for (const Case& c : cases) EXPECT_EQ(xcode(c.in), c.out) << c.in;
}

TEST_F(ColourCodes, AnsiOffRemovesValidCodesOnly) {
    ansi_enabled = false;
    PString t("|14Hello@X1F");
    translate_pipe_codes(t);
    translate_x_codes(t);
    EXPECT_EQ(t.str(), "Hello");
    EXPECT_EQ(pipe("||07a|60|51"), "|a|60");
    EXPECT_EQ(xcode("@XA0@X91b@"), "@XA0b@");
}

TEST_F(ColourCodes, GrowthIsCutAt255) {
    // 250 plain bytes, then a code whose sequence needs 10 bytes.
    PString t(std::string(250, 'a') + "|15");
    // Five bytes are free after the plain text, so the sequence itself is cut in the middle.
    translate_pipe_codes(t);
    ASSERT_EQ(t.size(), 255u);
    EXPECT_EQ(t.str(), std::string(250, 'a') + std::string("\x1b[0;1", 5));

    PString x(std::string(242, 'b') + "@X0F" + "tail");
    // The sequence takes 11 bytes, 242 + 11 = 253, which leaves room for two letters of "tail".
    translate_x_codes(x);
    ASSERT_EQ(x.size(), 255u);
    EXPECT_EQ(x.str(), std::string(242, 'b') + std::string("\x1b[0m\x1b[1;37m", 11) + "ta");
}

TEST_F(ColourCodes, DefaultThemeColours) {
    HostConfig config;
    write_default_theme_colours(config);
    EXPECT_EQ(config.theme_colour_1().str(), "\x1b[0;37m");
    EXPECT_EQ(config.theme_colour_2().str(), "\x1b[0;1;34m");
    EXPECT_EQ(config.theme_colour_3().str(), "\x1b[0;1;37m");
    EXPECT_EQ(config.theme_colour_4().str(), "\x1b[0;34m");
    // Nothing else of the record is touched.
    std::size_t non_zero = 0;
    for (uint8_t b : config.bytes) non_zero += b != 0;
    // One length byte for each of the four strings plus their characters. The sum holds only
    // because a new HostConfig is all zero.
    EXPECT_EQ(non_zero, 4u + 7 + 9 + 9 + 7);
}

}  // namespace
