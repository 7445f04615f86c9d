/*
 * Drives the caller output routines against a recording driver and the emulated screen, so a case
 * can compare the exact bytes sent with what the local screen shows. The fixture base points
 * door_port at the driver and sets the global switches; a case then flips the ones it needs before
 * it prints. The driver's record only grows, so cases that print more than once clear it in
 * between. Where the carrier is lost the call ends through halt, and halt_code_of hands the exit
 * code back to the test.
 */
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <string>

#include "call/door_state.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "support/machine_fixture.h"
#include "terminal/local_screen.h"
#include "terminal/output_fixture.h"
#include "terminal/screen_helpers.h"

namespace {

using screen::row;

class Output : public CallerOutputTest {
protected:
    // The tone log is emptied after the base set-up, so StripBells counts only the tones of its
    // own prints.
    void SetUp() override {
        CallerOutputTest::SetUp();
        crt::clear_tone_log();
        caller.set_user_name("Alice");
    }
    const std::string& sent() const { return driver->sent; }
};

// The hook runs before a byte is recorded and keeps row 1 from the first byte only, since later
// calls find the string filled. "Hi Alice" takes eight columns, so the "!" coloured by @X1F stands
// in column 9.
TEST_F(Output, PrintShowsLocallyThenSends) {
    std::string screen_at_first_byte;
    driver->on_byte = [&](uint8_t) {
        if (screen_at_first_byte.empty()) screen_at_first_byte = row(1);
    };
    print("|14Hi @USERNAME@@X1F!");
    EXPECT_EQ(sent(), "\x1b[0;1;33mHi Alice\x1b[0;1;44m!");
    EXPECT_EQ(row(1), "Hi Alice!");
    EXPECT_EQ(screen_at_first_byte, "Hi Alice!") << "the local screen has the whole text before the first byte goes out";
    EXPECT_EQ(screen::attr(1, 1), 0x0E);
    EXPECT_EQ(screen::attr(9, 1), 0x1F) << "@X1F: reset, bold, blue background";
    EXPECT_FALSE(driver->wrong_port);
}

TEST_F(Output, EmptyTexts) {
    print("");
    EXPECT_EQ(sent(), "");
    print_line("");
    EXPECT_EQ(sent(), "\r\n");
    EXPECT_EQ(screen::cursor(), std::make_pair(1, 2));
}

// The limit covers the text and its line end together: 253 + 2 fits, 254 leaves room for the CR
// alone, and 255 for neither.
TEST_F(Output, PrintLineCutsAt255) {
    struct Case {
        std::size_t length;
        std::string ending;
    };
    const Case cases[] = {{253, "\r\n"}, {254, "\r"}, {255, ""}};
    for (const Case& c : cases) {
        driver->sent.clear();
        print_line(std::string(c.length, 'x'));
        EXPECT_EQ(sent(), std::string(c.length, 'x') + c.ending) << c.length;
    }
    // Growth through codes counts too: a 250-byte text and a pipe code.
    driver->sent.clear();
    // The three characters |07 become seven bytes, so 240 + 7 + 2 = 249 keeps its line end, while
    // 248 + 7 = 255 below loses it.
    print_line(std::string(240, 'y') + "|07");
    EXPECT_EQ(sent(), std::string(240, 'y') + "\x1b[0;37m\r\n");
    driver->sent.clear();
    print_line(std::string(248, 'y') + "|07");
    EXPECT_EQ(sent(), std::string(248, 'y') + "\x1b[0;37m");
}

// A macro value is not scanned for pipe codes, so |14 goes out as text, but an X code inside it
// still takes effect.
TEST_F(Output, MacroValuesKeepPipeCodesButTranslateXCodes) {
    caller.set_location("|14@X1Ehi");
    print("@LOCATION@");
    EXPECT_EQ(sent(), "|14\x1b[1;33;44mhi");
}

TEST_F(Output, SwitchesTurnTranslationsOff) {
    pipe_codes_enabled = false;
    macros_enabled = false;
    x_codes_enabled = false;
    print("|15@USERNAME@@X1F");
    EXPECT_EQ(sent(), "|15@USERNAME@@X1F");
}

// With ANSI off the codes are removed from the text, whereas a code whose own switch is off is
// sent as it was written.
TEST_F(Output, AnsiOffSendsBareText) {
    ansi_enabled = false;
    print("|14Hello@X1F");
    EXPECT_EQ(sent(), "Hello");
}

// The clear goes out ahead of the whole text even though the macro stands at its end, so "Line"
// survives on row 1.
TEST_F(Output, ClsMacroSendsTheClearFirst) {
    print("x");
    driver->sent.clear();
    print("Line@CLS@");
    EXPECT_EQ(sent(), "\x1b[2JLine");
    EXPECT_EQ(row(1), "Line");
}

// A count of zero ready queries shows that the driver is not even asked, not just that no byte
// came out.
TEST_F(Output, LocalModeSendsNothing) {
    local_mode = true;
    carrier_check = false;
    driver->carrier = false;
    print_line("Hello");
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(driver->ready_queries, 0);
    EXPECT_EQ(row(1), "Hello");
}

TEST_F(Output, StripBells) {
    // The literal is split because \x07b would be read as one hex escape. The bell in the macro
    // value must go too, so stripping has to cover expanded text.
    caller.set_location("a\x07" "b");
    strip_bells = true;
    print("Hi\x07\x07!@LOCATION@");
    EXPECT_EQ(sent(), "Hi!ab");
    EXPECT_EQ(row(1), "Hi!ab");
    EXPECT_TRUE(crt::tone_log().empty());

    strip_bells = false;
    driver->sent.clear();
    print("\x07");
    EXPECT_EQ(sent(), "\x07");
    // One bell leaves three entries in the tone log.
    EXPECT_EQ(crt::tone_log().size(), 3u);
}

// Lambdas without captures convert to the plain function pointer in Case. goto_xy takes column
// then row, but the sequence puts the row first: (5, 10) becomes 10;5H. Colour 34 adds blink to
// the bold yellow that 14 gives.
TEST_F(Output, CursorAndScreenSequences) {
    struct Case {
        void (*call)();
        const char* bytes;
    };
    const Case cases[] = {
        {[] { new_line(); }, "\r\n"},
        {[] { clear_screen(); }, "\x1b[2J"},
        {[] { save_cursor(); }, "\x1b[s"},
        {[] { restore_cursor(); }, "\x1b[u"},
        {[] { goto_xy(5, 10); }, "\x1b[10;5H"},
        {[] { goto_xy(1, 1); }, "\x1b[1;1H"},
        {[] { goto_xy(80, 25); }, "\x1b[25;80H"},
        {[] { set_colour(15, 1); }, "\x1b[0;1;37m\x1b[44m"},
        {[] { set_colour(7, 0); }, "\x1b[0;37m\x1b[40m"},
        {[] { set_colour(34, 4); }, "\x1b[5;1;33m\x1b[41m"},
    };
    for (const Case& c : cases) {
        driver->sent.clear();
        c.call();
        EXPECT_EQ(sent(), c.bytes);
    }
    EXPECT_EQ(screen::cursor(), std::make_pair(80, 25));
}

TEST_F(Output, SetColourWithAnsiOffSendsNothingWhileCursorCallsStillDo) {
    ansi_enabled = false;
    set_colour(15, 1);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(crt::text_attr, 0x07);
    goto_xy(5, 10);
    clear_screen();
    save_cursor();
    restore_cursor();
    EXPECT_EQ(sent(), "\x1b[10;5H\x1b[2J\x1b[s\x1b[u");
}

TEST_F(Output, SetColourTurnsPipeCodesOnForOneCall) {
    pipe_codes_enabled = false;
    set_colour(14, 2);
    EXPECT_EQ(sent(), "\x1b[0;1;33m\x1b[42m");
    EXPECT_FALSE(pipe_codes_enabled);
    EXPECT_EQ(crt::text_attr, 0x2E);
}

// The halt leaves set_colour halfway, so the switch it turned on must be put back on that path as
// well as on a normal return.
TEST_F(Output, SetColourLeavesThePipeCodeSwitchAsItWasWhenTheCarrierEndsTheCall) {
    pipe_codes_enabled = false;
    driver->carrier = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(halt_code_of([] { set_colour(14, 2); }), 99);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(pipe_codes_enabled) << "the exit sequence prints with the switch the door had";
}

// Three refusals and the final "ready" make four queries for one byte.
TEST_F(Output, SendByteWaitsUntilTheDriverIsReady) {
    driver->busy_queries = 3;
    send_byte('A');
    EXPECT_EQ(sent(), "A");
    EXPECT_EQ(driver->ready_queries, 4);
}

// The check comes before any output: "secret" reaches neither the line nor row 1, where the exit
// message stands instead.
TEST_F(Output, CarrierLossEndsWith99) {
    driver->carrier = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(halt_code_of([] { print("secret"); }), 99);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(row(1), "No carrier..., Exiting with error level 99.");
    EXPECT_EQ(screen::cursor(), std::make_pair(1, 2));
    if (local_terminal_attached())
        EXPECT_EQ(out, "");
    else
        EXPECT_EQ(out, "No carrier..., Exiting with error level 99.\n") << "no terminal shows the local screen";
}

TEST_F(Output, CarrierIsCheckedOnlyWhenAsked) {
    driver->carrier = false;
    carrier_check = false;
    print("ok");
    EXPECT_EQ(sent(), "ok");
}

TEST_F(Output, CarrierCheckRunsForAnEmptyText) {
    driver->carrier = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(halt_code_of([] { print(""); }), 99);
    testing::internal::GetCapturedStdout();
}

}  // namespace
