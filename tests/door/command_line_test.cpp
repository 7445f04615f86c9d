/*
 * Checks the door's command line switches, which are read in two passes over one stored parameter
 * list. The first pass handles the node number, bells, direct video, help and malformed
 * parameters, and can halt the program. The second sets ANSI, local mode, the carrier check and
 * the time limit. Tests store the list with set_command_line, run one or both passes and look at
 * the global settings, the exit code and the printed text.
 */
#include "door/command_line.h"

#include "door/door_fixture.h"
#include "machine/core/process.h"
#include "machine/video/crt.h"

namespace {

class CommandLine : public DoorTest {
protected:
    // direct_video is a global that a switch can turn off, so it is put back both before and after
    // each test.
    void SetUp() override {
        DoorTest::SetUp();
        crt::direct_video = true;
    }
    void TearDown() override {
        crt::direct_video = true;
        DoorTest::TearDown();
    }
    void both_passes(const std::vector<std::string>& params) {
        set_command_line(params);
        first_command_line_pass();
        second_command_line_pass();
    }
    // The line breaks between rows keep a search from matching text that runs from one row into
    // the next.
    std::string screen() {
        std::string s;
        for (uint8_t r = 0; r < crt::screen_rows(); ++r) s += crt::row_text(r) + "\n";
        return s;
    }
};

TEST_F(CommandLine, NodeSwitch) {
    struct N {
        const char* param;
        uint8_t node;
    };
    for (auto n : std::vector<N>{{"-N", 0}, {"-n5", 5}, {"/N7", 7}, {"-N0", 0}, {"-Nx", 0}, {"-N9", 9}}) {
        // Starting from 3 shows that a missing or non-digit value really writes 0: "-N" and "-Nx"
        // must not leave the old number in place.
        node_number = 3;
        both_passes({n.param});
        EXPECT_EQ(node_number, n.node) << n.param;
    }
}

// The value is a single character straight after the N. "-N:5" and "-N12" are one too long and
// halt with 2, whereas "-Nx" has the right length and simply gives node 0.
TEST_F(CommandLine, OverlongNodeSwitchIsErrorTwo) {
    testing::internal::CaptureStdout();
    set_command_line({"-N:5"});
    EXPECT_HALTS(first_command_line_pass(), 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\nVexlor 2.66: Abnormal termination.\n"
              "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9\n\n"
              "Use /? or -? for help with command line switches...\n\n");
    // The message goes to the emulated screen as well as to stdout.
    EXPECT_NE(screen().find("ERROR #2 Invalid or missing value in -N:x."), std::string::npos);
    set_command_line({"-N12"});
    testing::internal::CaptureStdout();
    EXPECT_HALTS(first_command_line_pass(), 2);
    // The text is dropped, but the capture must still be ended, because googletest allows one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
}

TEST_F(CommandLine, ParameterWithoutPrefixIsErrorOne) {
    for (auto bad : {"x", "-", "/", "", "N5", "+N5"}) {
        // The valid "-N3" in front shows that parameters after the first are checked too. A lone
        // prefix and an empty string count as errors like a missing prefix.
        set_command_line({"-N3", bad});
        testing::internal::CaptureStdout();
        EXPECT_HALTS(first_command_line_pass(), 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("ERROR #1 Unknown or incorrect argument on command line.\n"), std::string::npos) << bad;
    }
}

// A known prefix with an unknown letter is no error, unlike a parameter without a prefix, and
// leaves the settings at their start values.
TEST_F(CommandLine, UnknownLettersAreIgnored) {
    both_passes({"-x", "/Z", "-1", "-!"});
    EXPECT_EQ(node_number, 0);
    EXPECT_FALSE(strip_bells);
    EXPECT_TRUE(local_mode);
    EXPECT_TRUE(carrier_check);
    EXPECT_TRUE(time_limit_on);
}

// Parameters are taken from left to right and the first that halts decides: help in front gives 0
// and the later errors are never reported, while "x" in front gives 1 and no help text.
TEST_F(CommandLine, HelpEndsAtOnceAndMalformedBeforeItWins) {
    set_command_line({"-?", "x", "-N:5"});
    testing::internal::CaptureStdout();
    EXPECT_HALTS(first_command_line_pass(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" -?  This help screen switch\n"), std::string::npos);

    set_command_line({"x", "-?"});
    testing::internal::CaptureStdout();
    EXPECT_HALTS(first_command_line_pass(), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("help screen"), std::string::npos);
    EXPECT_NE(out.find("ERROR #1"), std::string::npos);
}

TEST_F(CommandLine, PassesActOnTheirOwnLetters) {
    // Both values are set opposite to what the switches give, so that a change by either pass can
    // be seen.
    ansi_enabled = true;
    local_mode = false;
    set_command_line({"-A", "-C", "/l", "-t", "-q", "-D", "-n4"});
    first_command_line_pass();
    EXPECT_TRUE(strip_bells);
    EXPECT_FALSE(crt::direct_video);
    EXPECT_EQ(node_number, 4);
    // The second-pass switches have not acted yet.
    EXPECT_TRUE(ansi_enabled);
    EXPECT_FALSE(local_mode);
    EXPECT_TRUE(carrier_check);
    EXPECT_TRUE(time_limit_on);
    EXPECT_FALSE(no_carrier_check_switch);
    second_command_line_pass();
    EXPECT_FALSE(ansi_enabled);
    EXPECT_TRUE(local_mode);
    EXPECT_FALSE(carrier_check);
    // The switch is remembered apart from carrier_check because opening the port sets
    // carrier_check anew and goes by this flag.
    EXPECT_TRUE(no_carrier_check_switch);
    EXPECT_FALSE(time_limit_on);
}

// The program name in argv[0] is dropped, so three arguments leave two parameters.
TEST_F(CommandLine, TakesTheProgramParameters) {
    const char* argv[] = {"korven", "-N2", "/L"};
    set_command_line(3, argv);
    ASSERT_EQ(command_line().size(), 2u);
    EXPECT_EQ(command_line()[0], "-N2");
    EXPECT_EQ(command_line()[1], "/L");
}

}  // namespace
