// The door binary at its key wait: keys from the VEXLOR_KEYBOARD source
// reach the settings screen (arrows, line input, a lone Esc), and the host's
// hang-up signals end the wait with 99 after the record was written back.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "call/protocol_file.h"
#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

const char* const KORVEN_INI =
    "NUMBERS=@X0B\r\nLABELS=@X03\r\nVALUES=@X1F\r\nBRACKETS=@X09\r\nHIGHLIGHT=@X4E\r\n"
    "TITLE=@X1E\r\nHELP=@X02\r\nDISABLED=@X08\r\n;\r\n;\r\nFILL=250\r\n";

class KeyWait : public ::testing::Test {
protected:
    void SetUp() override {
        home.write_caller(sample_caller());
        home.write_host(sample_host());
        home.write("KORVEN.INI", KORVEN_INI);
        ProtocolRecord protocols;
        protocols.set_protocol_name(1, "Zmodem");
        protocols.set_protocol_name(2, "Xmodem");
        home.write("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(protocols.data()), ProtocolRecord::size));
    }
    RunOptions options(const std::string& keys) {
        RunOptions o;
        o.env["MORVANEHOME"] = home.morvanehome();
        o.cwd = home.dir();
        o.keys = keys;
        o.screen_dump = true;
        o.timeout_ms = 15000;
        return o;
    }
    FixtureHome home;
};

TEST_F(KeyWait, KeysFromTheAutomationSourceEditTheSettings) {
    // Item 1, Enter: the handle in a line input; Home, "D", End, "!" and Enter.
    // Backspace drops the pending "1"; item 5 and the right arrow add one line;
    // Down and Up move; the lone Esc at the end leaves.
    const std::string keys = "1\r\x1b[HD\x1b[F!\r\x7f" "5\x1b[C\x1b[B\x1b[A\x1b";
    RunResult r = run_door(options(keys));
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    CallerRecord after = home.read_caller();
    EXPECT_EQ(after.user_name().str(), "Dight Owl!");
    EXPECT_EQ(after.screen_length(), 25);
    EXPECT_TRUE(r.screen_contains("Dight Owl!")) << r.screen_dump;
}

TEST_F(KeyWait, HangUpDuringTheWaitWritesTheRecordBackAndEndsWith99) {
    CallerRecord before = sample_caller();
    before.set_time_left(60);
    home.write_caller(before);
    DoorProcess door(options("5\x1b[C"));   // one more line, kept in the record
    ASSERT_TRUE(waits_for_a_key(door.pid(), 10000));
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    RunResult r = door.wait();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
    EXPECT_NE(r.out.find("No carrier..., Exiting with error level 99."), std::string::npos) << r.out;
    CallerRecord after = home.read_caller();
    EXPECT_EQ(after.screen_length(), 25);
    EXPECT_TRUE(after.time_left() == 60 || after.time_left() == 59) << after.time_left();
}

TEST_F(KeyWait, TerminateDuringTheWaitEndsWith99ThroughTheExitSequence) {
    DoorProcess door(options("7\r"));   // screen clears on
    ASSERT_TRUE(waits_for_a_key(door.pid(), 10000));
    ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
    RunResult r = door.wait();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 99) << r.out << r.err;
    EXPECT_TRUE(home.read_caller().screen_clears());
}

TEST_F(KeyWait, EverySignalThatWouldEndTheDoorEndsItThroughTheExitSequence) {
    std::vector<int> sigs = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                             SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGINT, SIGRTMIN, SIGRTMAX};
    for (int sig : sigs) {
        home.write_caller(sample_caller());
        DoorProcess door(options("7\r"));   // screen clears on
        ASSERT_TRUE(waits_for_a_key(door.pid(), 10000)) << strsignal(sig);
        ASSERT_EQ(kill(door.pid(), sig), 0);
        RunResult r = door.wait();
        ASSERT_FALSE(r.timed_out) << strsignal(sig);
        EXPECT_EQ(r.signal, 0) << strsignal(sig);
        EXPECT_EQ(r.exit_code, 99) << strsignal(sig) << ": " << r.out << r.err;
        EXPECT_TRUE(home.read_caller().screen_clears()) << strsignal(sig) << ": the record was not written back";
    }
}

}  // namespace
