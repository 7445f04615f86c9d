/*
 * Runs the door from door_start to its end and checks which source of a setting wins, what is
 * written back and what is reported. A test writes the drop file and the configuration, sets the
 * environment and the command line, and then calls door_start, which loads both files into caller
 * and host and puts door_exit into exit_proc. Ending through halt or run_error runs that handler,
 * and the exit code comes back to the test. What a test changes in caller or host after the start
 * reaches the files only through the exit sequence, so the files are read again afterwards.
 */
#include "door/door_start.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "basics/time_slice.h"
#include "call/failed_updates.h"
#include "call/host_files.h"
#include "door/door_fixture.h"
#include "machine/core/cp437.h"
#include "machine/core/event_log.h"
#include "machine/core/signals.h"
#include "machine/dos/env.h"
#include "support/other_node.h"
#include "machine/core/cpu.h"
#include "machine/core/process.h"
#include "machine/dos/dos.h"
#include "machine/dos/files.h"
#include "machine/video/crt.h"
#include "support/saved_signals.h"

namespace {

class DoorStart : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // The door takes its home from the DOS environment, which does not follow the host's by
        // itself, so a reload goes with each change of the variable in these tests.
        unsetenv("MORVANEHOME");
        reload_dos_environment();
    }
    void TearDown() override {
        // Some tests leave the variable set, switch the video mode or change the text attribute,
        // so all three are put back before the base class tears down.
        unsetenv("MORVANEHOME");
        reload_dos_environment();
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        DoorTest::TearDown();
    }
    // A local caller and a configuration for node n in folder (relative to C:).
    void write_home(const std::string& folder, int node, int16_t time_left = 60) {
        CallerRecord c;
        c.set_user_name("Night Owl");
        // A local logon keeps door_start from opening a serial port, for which this fixture
        // prepares no line.
        c.set_local_logon(true);
        c.set_ansi(true);
        c.set_time_left(time_left);
        HostConfig h;
        h.set_board_name("Lighthouse");
        // This differs from the default colour the door fills in when there is no configuration,
        // so a test can tell which of the two it got.
        h.set_theme_colour_1("\x1b[0;32m");
        // An empty folder adds no slash, which keeps the files in the root of the test's drive;
        // "bbs" gives "bbs/" in front of both names.
        std::string prefix = folder.empty() ? "" : folder + "/";
        write_host_file(prefix + drop_name(node), image_bytes(c));
        write_host_file(prefix + config_name(node), image_bytes(h));
    }
    std::string screen() {
        std::string s;
        // Rows are joined with line breaks, so a message that runs on into the next row is not
        // found as a whole. Tests search for its beginning only.
        for (uint8_t r = 0; r < crt::screen_rows(); ++r) s += crt::row_text(r) + "\n";
        return s;
    }
};

TEST_F(DoorStart, LocalCallerLoadsBothFiles) {
    write_home("", 0);
    door_start();
    EXPECT_TRUE(drop_loaded);
    EXPECT_TRUE(config_loaded);
    EXPECT_TRUE(local_mode);
    EXPECT_FALSE(carrier_check);
    EXPECT_TRUE(ansi_enabled);
    EXPECT_EQ(host.theme_colour_1().str(), "\x1b[0;32m");   // a read configuration is not touched
    // Default colours are filled in only when the configuration is missing. One that was read
    // keeps even its empty fields.
    EXPECT_EQ(host.chat_colour_sysop().str(), "");
    EXPECT_EQ(exit_proc, &door_exit);
}

TEST_F(DoorStart, HomeDirectoryFromTheEnvironment) {
    ASSERT_EQ(mkdir(host_file("bbs").c_str(), 0700), 0);
    write_home("bbs", 0);
    // The home is accepted without a closing backslash, with one, and with forward slashes; in all
    // three forms it must end in a backslash so that file names can be added to it.
    for (const char* value : {"C:\\bbs", "C:\\bbs\\", "C:/bbs/"}) {
        // Without the reset, drop_loaded would still be true from the round before and prove
        // nothing.
        reset_door_state();
        setenv("MORVANEHOME", value, 1);
        reload_dos_environment();
        door_start();
        EXPECT_TRUE(drop_loaded) << value;
        EXPECT_EQ(home_dir.back(), '\\') << value;
        // Takes the handler out without running it. Otherwise the next door_start would find
        // door_exit installed and chain to it as the previous handler.
        exit_proc = nullptr;
    }
    reset_door_state();
    setenv("MORVANEHOME", "C:\\bbs", 1);
    reload_dos_environment();
    door_start();
    EXPECT_EQ(home_dir.str(), "C:\\bbs\\");
    exit_proc = nullptr;
}

TEST_F(DoorStart, UnsetHomeLooksInTheCurrentDirectory) {
    write_home("", 0);
    door_start();
    // An empty home leaves the file names bare, so they are looked up in the current directory.
    EXPECT_EQ(home_dir.str(), "");
    EXPECT_TRUE(drop_loaded);
}

TEST_F(DoorStart, HomeDirectoryIsCutAt79) {
    setenv("MORVANEHOME", std::string(100, 'D').c_str(), 1);
    reload_dos_environment();
    door_start();
    // The 100 letters are cut to 79 characters in all. No such folder exists, and the start still
    // goes through, only without a drop file.
    EXPECT_EQ(home_dir.size(), 79u);
    EXPECT_FALSE(drop_loaded);
}

TEST_F(DoorStart, NodeFiveAndLocalSwitchBeatTheDropFile) {
    CallerRecord remote;
    // The record asks for a remote call, so local mode below can only come from the switch.
    remote.set_local_logon(false);
    remote.set_user_name("Node Five");
    write_host_file(drop_name(5), image_bytes(remote));
    // A missing configuration would force local mode by itself, so one is written to leave the
    // switch as the only cause. Both files exist for node 5 alone, which makes drop_loaded proof
    // that the number went into the file name.
    write_host_file(config_name(5), image_bytes(HostConfig{}));
    // One switch with a dash and one with a slash, both in small letters: either form is accepted.
    set_command_line({"-n5", "/l"});
    door_start();   // remote would open the port; -L keeps the door local
    EXPECT_EQ(node_number, 5);
    EXPECT_TRUE(drop_loaded);
    EXPECT_TRUE(local_mode);
    EXPECT_FALSE(carrier_check);
    EXPECT_EQ(caller.user_name().str(), "Node Five");
}

TEST_F(DoorStart, AnsiSwitchBeatsTheDropFile) {
    write_home("", 0);
    // write_home stores ANSI as on, so the value false below comes from the switch.
    set_command_line({"-A"});
    door_start();
    EXPECT_FALSE(ansi_enabled);
}

TEST_F(DoorStart, MissingConfigurationForcesLocalAndFillsColours) {
    CallerRecord remote;
    // Marked as remote, so that local mode must come from the missing configuration.
    remote.set_local_logon(false);
    write_host_file(drop_name(), image_bytes(remote));
    door_start();
    EXPECT_TRUE(drop_loaded);
    EXPECT_FALSE(config_loaded);
    EXPECT_TRUE(local_mode);
    EXPECT_FALSE(carrier_check);
    EXPECT_EQ(host.theme_colour_1().str(), "\x1b[0;37m");
    EXPECT_EQ(host.theme_colour_2().str(), "\x1b[0;1;34m");
    EXPECT_EQ(host.theme_colour_3().str(), "\x1b[0;1;37m");
    EXPECT_EQ(host.theme_colour_4().str(), "\x1b[0;34m");
    EXPECT_EQ(host.chat_colour_sysop().str(), "\x1b[0;1;33m");
    EXPECT_EQ(host.chat_colour_caller().str(), "\x1b[0;1;36m");
    // Nothing else of the image is set.
    HostConfig expected;
    expected.set_theme_colour_1("\x1b[0;37m");
    expected.set_theme_colour_2("\x1b[0;1;34m");
    expected.set_theme_colour_3("\x1b[0;1;37m");
    expected.set_theme_colour_4("\x1b[0;34m");
    expected.set_chat_colour_sysop("\x1b[0;1;33m");
    expected.set_chat_colour_caller("\x1b[0;1;36m");
    // Comparing the bytes of the whole image also catches a field set by mistake that is not
    // listed above.
    EXPECT_EQ(image_bytes(host), image_bytes(expected));
}

TEST_F(DoorStart, StatusBarColours) {
    // Neither file exists here; the start must still succeed and set the colours.
    door_start();
    EXPECT_EQ(bar_text_colour, 0);
    EXPECT_EQ(bar_highlight_colour, 4);
    EXPECT_EQ(bar_background_colour, 15);
    EXPECT_FALSE(monochrome);
}

TEST_F(DoorStart, MonochromeScreen) {
    // The mode has to be set before the start, which chooses the colours by it: the highlight is 4
    // on a colour screen and 0 on a monochrome one.
    crt::text_mode(crt::MODE_MONO);
    door_start();
    EXPECT_TRUE(monochrome);
    EXPECT_EQ(bar_text_colour, 0);
    EXPECT_EQ(bar_highlight_colour, 0);
    EXPECT_EQ(bar_background_colour, 15);
}

TEST_F(DoorStart, HelpBeforeAnyFileIsRead) {
    // Both files are there to be loaded, so the two false flags below show that the help ended the
    // door before it read them.
    write_home("", 0);
    set_command_line({"-L", "-?"});
    testing::internal::CaptureStdout();
    EXPECT_HALTS(door_start(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(drop_loaded);
    EXPECT_FALSE(config_loaded);
    EXPECT_EQ(exit_proc, nullptr);   // door_exit ran (and wrote nothing)
}

TEST_F(DoorStart, ExitChainsInFrontOfThePreviousHandler) {
    // The handler is a lambda without captures, as exit_proc takes a plain function, so what it
    // reads and writes must be static. order is cleared first because statics keep their value
    // when the test is repeated in one process.
    static std::string order, drop_path, drop_at_previous;
    order.clear();
    drop_path = host_file(drop_name());
    exit_proc = [] {
        // Besides leaving its mark, the handler reads the drop file at that very moment, which
        // shows whether the write-back had already happened.
        order += "previous;";
        std::ifstream f(drop_path, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        drop_at_previous = ss.str();
    };
    write_home("", 0, 30);
    // Must come after the handler above is installed, since the start remembers whatever exit_proc
    // holds and runs it after its own exit work.
    door_start();
    caller.set_user_name("Renamed");
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(order, "previous;");
    // The previous handler ran after the write-back.
    EXPECT_EQ(image_from<CallerRecord>(drop_at_previous).user_name().str(), "Renamed");
    EXPECT_EQ(file_mode, dos::ACCESS_READ_WRITE | dos::SHARE_COMPAT);
}

TEST_F(DoorStart, ExitRestoresVideoModeAndAttribute) {
    // Set before the start, because this is the value the exit must bring back. Mode and attribute
    // are both changed afterwards, so values left alone would not pass.
    crt::text_attr = 0x1E;
    door_start();
    crt::text_mode(crt::MODE_CO80 + crt::MODE_FONT8X8);
    crt::text_attr = 0x4F;
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(crt::last_mode(), crt::MODE_CO80);
    EXPECT_EQ(crt::text_attr, 0x1E);
}

TEST_F(DoorStart, TimeLimitSwitchKeepsTimeLeft) {
    write_home("", 0, 33);
    std::string before = read_host_file(drop_name());
    set_command_line({"-T"});
    door_start();
    // A limit of 99 and 20 minutes gone would both change the time left if it were written. With
    // the limit switched off, the file must come out the same byte for byte, still with 33
    // minutes.
    time_limit_minutes = 99;
    clock().advance_ms(20 * 60 * 1000);
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(read_host_file(drop_name()), before);
}

TEST_F(DoorStart, TimeLimitOnWritesMinutesLeft) {
    write_home("", 0, 33);
    door_start();
    // Three minutes pass on the test clock, so 33 - 3 = 30 minutes are written back.
    clock().advance_ms(3 * 60 * 1000);
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).time_left(), 30);
}

TEST_F(DoorStart, RunTimeErrorIsReportedAfterTheWriteBackAndEndsWithZero) {
    write_home("", 0);
    door_start();
    caller.set_location("Changed before the fault");
    // The error number does not become the exit code: the exit sequence writes the record, reports
    // the error on the screen, clears the pending flag and ends with 0. Only a failed write-back
    // changes that code, as the tests below show.
    EXPECT_HALTS(run_error(103), 0);
    EXPECT_FALSE(runtime_error_pending);
    EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).location().str(), "Changed before the fault");
    std::string s = screen();
    EXPECT_NE(s.find("  Vexlor has intercepted a run-time error!"), std::string::npos) << s;
    EXPECT_NE(s.find("  I/O ERROR: File not open"), std::string::npos) << s;
}

TEST_F(DoorStart, WriteFailureAtExitIsReportedToo) {
    // A drop file that reads fine but cannot take a write (a full disk).
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Reading /dev/full gives zero bytes, so the record loads, but a write to it fails for want of
    // space. The switch set below keeps the door local whatever the loaded record says.
    std::filesystem::create_symlink("/dev/full", host_file(drop_name()));
    write_host_file(config_name(), image_bytes(HostConfig{}));
    set_command_line({"-L"});
    door_start();
    ASSERT_TRUE(drop_loaded);
    testing::internal::CaptureStderr();
    EXPECT_HALTS(halt(0), WRITE_BACK_FAILED_EXIT);
    const std::string err = testing::internal::GetCapturedStderr();
    std::string s = screen();
    EXPECT_NE(s.find("  Vexlor has intercepted a run-time error!"), std::string::npos) << s;
    EXPECT_NE(s.find("I/O ERROR: Disk write error"), std::string::npos) << s;
    const std::string line =
        "Could not write MVRDOOR.DA0 (error 101: Disk write error) while ending with exit code 0; "
        "exiting with error level 4.";
    // The line is longer than the 80 columns of a row, so only its first 60 characters are looked
    // for.
    EXPECT_NE(s.find(line.substr(0, 60)), std::string::npos) << s;
    // The run-time error's own line first, then the failed write-back.
    EXPECT_EQ(err, "korven: run-time error 101 (Disk write error): " + host_file(drop_name()) + "\nkorven: " + line + "\n");
    EXPECT_EQ(exit_proc, nullptr);
}

// The code for a failed write-back replaces 0, 1, 99 and the 0 of a run-time error alike. The
// original ending is not lost, as the reported line names it.
TEST_F(DoorStart, AFailedWriteBackEndsWithFourWhateverTheEnding) {
    struct Case {
        const char* name;
        std::function<void()> ending;
        const char* said;
        const char* before;   // what standard error says before the write-back
    };
    const Case cases[] = {
        {"the caller left", [] { halt(0); }, "while ending with exit code 0", ""},
        {"thrown out", [] { halt(1); }, "while ending with exit code 1", ""},
        {"carrier lost", [] { halt(99); }, "while ending with exit code 99", ""},
        {"a run-time error", [] { run_error(103); }, "while ending by run-time error 103",
         "korven: run-time error 103 (File not open)\n"},
    };
    for (const Case& c : cases) {
        reset_door_state();
        reset_door_start();
        // The round before left this file read-only, so it is removed before write_home makes it
        // anew.
        std::filesystem::remove(host_file(drop_name()));
        write_home("", 0);
        set_command_line({"-L"});
        door_start();
        ASSERT_TRUE(drop_loaded && config_loaded);
        caller.set_location("Lost");
        host.set_board_name("Kept");
        // The machine refuses a file of mode 0444 for writing (root ignores folder modes).
        ASSERT_EQ(chmod(host_file(drop_name()).c_str(), 0444), 0);
        testing::internal::CaptureStderr();
        // The ending runs the exit sequence, where the drop file refuses the write but the
        // configuration does not.
        EXPECT_HALTS(c.ending(), WRITE_BACK_FAILED_EXIT);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line = std::string("Could not write MVRDOOR.DA0 (error 5: File access denied) ") + c.said +
                                 "; exiting with error level 4.";
        // For a run-time error, its own line comes first and the write-back's line second; the
        // other endings print the second line only.
        EXPECT_EQ(err, c.before + ("korven: " + line + "\n")) << c.name;
        EXPECT_NE(screen().find(line.substr(0, 70)), std::string::npos) << c.name << "\n" << screen();
        // The drop file keeps its old, empty location, while the changed board name did reach the
        // configuration: one failure does not stop the other file from being written.
        EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).location().str(), "") << c.name;
        EXPECT_EQ(image_from<HostConfig>(read_host_file(config_name())).board_name().str(), "Kept") << c.name;
        EXPECT_EQ(exit_proc, nullptr) << c.name;
    }
}

TEST_F(DoorStart, AHostSignalDuringTheWriteBackRetriesIsReportedToo) {
    write_home("", 0);
    set_command_line({"-L"});
    door_start();
    OtherNode other(drop_name(), dos::ACCESS_READ | dos::SHARE_DENY_NONE);   // keeps the write-back waiting
    ASSERT_TRUE(other.holding());
    SavedSignals signals;
    install_signal_handlers();
    // The hook watches the test clock and raises the signal once it reads 300 ms, while the
    // write-back is still retrying. done lives inside the lambda, which is why it is mutable, and
    // keeps the signal from being raised twice.
    set_entry_hook([this, done = false]() mutable {
        if (!done && clock().monotonic_ms() >= 300) {
            done = true;
            std::raise(SIGTERM);
        }
    });
    testing::internal::CaptureStderr();
    EXPECT_HALTS(halt(0), WRITE_BACK_FAILED_EXIT);
    const std::string err = testing::internal::GetCapturedStderr();
    // The hook, the signal flags and the wait state would all outlast this test, so they are
    // cleared before the checks.
    set_entry_hook(nullptr);
    clear_signal_flags();
    reset_wait_state();
    // The retries were stopped by the signal, so the line says "cut short" where other failures
    // give an error number.
    EXPECT_EQ(err, "korven: Could not write MVRDOOR.DA0 (cut short) while ending with exit code 0; exiting with "
                   "error level 4.\n");
    EXPECT_LT(clock().monotonic_ms(), 1000) << "the signal ended the retries";
    EXPECT_EQ(exit_proc, nullptr);
}

TEST_F(DoorStart, EveryFailedUpdateGetsItsLine) {
    write_home("", 0);
    set_command_line({"-L"});
    door_start();
    // Records a failed update of some other file before the door ends. Removing the drop file then
    // makes the door's own write-back fail with error 2, so there are two failures to report, and
    // they come out in the order they happened.
    update_started("C:\\BBS\\NODE.CFG");
    update_finished(dos::ERR_SHARING_VIOLATION);
    std::filesystem::remove(host_file(drop_name()));
    testing::internal::CaptureStderr();
    EXPECT_HALTS(halt(0), WRITE_BACK_FAILED_EXIT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "korven: Could not write C:\\BBS\\NODE.CFG (error 32) while ending with exit code 0; exiting with error "
              "level 4.\n"
              "korven: Could not write MVRDOOR.DA0 (error 2: File not found) while ending with exit code 0; exiting "
              "with error level 4.\n");
    EXPECT_FALSE(host_file_exists(drop_name())) << "a deleted drop file is not made again";
}

// The file's name is a host path (the BBS's home), and the host names it in
// UTF-8: its line and the log's ending give it as it stands, not read as
// CP437 (a home in "Köln" came out as "K├╢ln"); the local screen shows the
// line byte for byte.
TEST_F(DoorStart, AFailedUpdateNamesItsFileAsTheHostDoes) {
    write_home("", 0);
    set_command_line({"-L"});
    door_start();
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("door.log"), why)) << why;
    // C3 B6 is the letter ö in UTF-8. The second escape ends at the l, which is not a hexadecimal
    // digit.
    const std::string file = "C:\\K\xc3\xb6ln\\NODE.CFG";
    update_started(file);
    update_finished(dos::ERR_SHARING_VIOLATION);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_HALTS(halt(0), WRITE_BACK_FAILED_EXIT);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    // The log is closed before it is read back below.
    close_event_log();
    const std::string line =
        "Could not write " + file + " (error 32) while ending with exit code 0; exiting with error level 4.";
    EXPECT_EQ(err, "korven: " + line + "\n");
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;   // no terminal shows the local screen
    const std::string log = read_host_file("door.log");
    EXPECT_NE(log.find(": " + line + "\n"), std::string::npos) << log;
    // The log's ending gives the final code 4 first, then the file and its error, and last the
    // code the door was ending with.
    EXPECT_NE(log.find(": end: exit code 4, a write-back failed: " + file + " (error 32), while ending with exit code 0\n"),
              std::string::npos)
        << log;
    // The first 30 bytes are enough to cover the letter in question: "Could not write " takes 16,
    // the path up to the K brings it to 20, and the two bytes of the ö end at 22.
    EXPECT_NE(screen().find(cp437_to_utf8(line.substr(0, 30))), std::string::npos) << screen();   // its bytes as cells
}

}  // namespace
