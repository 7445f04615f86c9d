// A child on an attached console (VEXLOR_CONSOLE=unix:PATH): it runs on a
// pseudo-terminal relayed to the sysop while the machine waits for it. The
// sysop's end is a script in a thread of its own, since the machine does
// not return from 4B00h before the child has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "machine/core/idle.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_exec.h"
#include "machine/keyboard/keyboard.h"
#include "machine/lines/line.h"
#include "machine/video/console_socket.h"
#include "machine/video/console_socket_relay.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "dos_exec_fixture.h"
#include "support/terminal_view.h"
#include "sysop_socket.h"

namespace {

using namespace dos;

const std::string relay_note = "A program runs on this console now; its output follows.";
const std::string busy_line = "Another sysop is attached to this console; try again later.\r\n";

class ConsoleRelayTest : public DosExecTest {
protected:
    void SetUp() override {
        DosExecTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
        install_video_services();
        keyboard::set_shift_flags(0);
        link_child("CHILD.EXE");
        path_ = host_file("node1.sock");
        std::string why;
        ASSERT_TRUE(console_socket_start(path_, why)) << why;
        crt::text_attr = 0x1E;
        crt::gotoxy(1, 1);
        crt::write_text("The door's screen");
    }
    void TearDown() override {
        console_socket_stop();
        keyboard::detach_sources();
        DosExecTest::TearDown();
    }
    // A sysop attached and shown the screen.
    int attach() {
        const int fd = attach_sysop(path_);
        EXPECT_GE(fd, 0);
        receive(fd);
        EXPECT_TRUE(console_viewer_attached());
        return fd;
    }
    // Runs the child while the sysop's script runs in a thread; returns 4Dh's code (0xFFFF: not started).
    uint16_t run_with_sysop(const std::string& tail, SysopEnd& sysop, const std::function<void(SysopEnd&)>& script) {
        std::thread at_the_terminal([&] { script(sysop); });
        const Regs r = exec("C:\\CHILD.EXE", tail);
        at_the_terminal.join();
        return r.carry() ? 0xFFFF : return_code();
    }
    std::string path_;
};

TEST_F(ConsoleRelayTest, TheChildHasAPseudoTerminalOfItsOwnAsLeaderOfItsSessionInTheForeground) {
    const int sysop = attach();
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " report R.TXT").carry());
    EXPECT_EQ(return_code(), 0);
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "fds: 0 1 2")) << read_host_file("R.TXT");
    EXPECT_TRUE(has_line_starting(lines, "tty: /dev/pts/"));
    for (const char* line : {"foreground: 1", "canonical: 1", "session-leader: 1", "controlling: 1", "tty-size: 80x25"})
        EXPECT_TRUE(has_line(lines, line)) << line;

    // The sysop saw the screen left with the cursor below it, and then drawn in full again.
    const std::string bytes = drain(sysop, 2000, 50);
    const std::size_t left = bytes.find("\x1b[0m\x1b[2H");
    const std::size_t drawn = bytes.find("\x1b[0m\x1b[H\x1b[2J");
    ASSERT_NE(left, std::string::npos) << bytes;
    ASSERT_NE(drawn, std::string::npos) << bytes;
    EXPECT_LT(left, drawn);
    const PyteView v = run_pyte(bytes.substr(drawn), 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 17), "The door's screen");
    EXPECT_EQ(v.attrs[0].substr(0, 2), "1E");

    // Their keys are local keys again.
    ASSERT_EQ(write(sysop, "x", 1), 1);
    for (int n = 0; n < 50 && !keyboard::key_waiting(); ++n) machine_idle();
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x2D78);
    close(sysop);
}

TEST_F(ConsoleRelayTest, TheSysopsKeysReachTheChildAndItsOutputReachesThem) {
    SysopEnd sysop(attach());
    const uint16_t code = run_with_sysop(" copy", sysop, [](SysopEnd& s) {
        s.send("hello\r");
        // The terminal's echo, then the child's standard output and error.
        if (s.wait_for("hello\r\n", 3)) s.send("\x04");   // end of input
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(sysop.got.find("hello\r\nhello\r\nhello\r\n"), std::string::npos) << sysop.got;
    EXPECT_EQ(sysop.got.find("The door's screen"), std::string::npos);   // no frame while the child ran
    close(sysop.fd);
}

std::atomic<int> door_signals{0};

TEST_F(ConsoleRelayTest, CtrlCAndCtrlBackslashReachTheChildNotTheDoor) {
    struct sigaction count {}, old_int {}, old_quit {};
    count.sa_handler = [](int) { ++door_signals; };
    sigemptyset(&count.sa_mask);
    sigaction(SIGINT, &count, &old_int);
    sigaction(SIGQUIT, &count, &old_quit);
    const struct {
        const char* key;
        uint16_t code;   // ended by that signal
    } cases[] = {{"\x03", 0x0102}, {"\x1c", 0x0103}};
    for (const auto& c : cases) {
        SysopEnd sysop(attach());
        const uint16_t code = run_with_sysop(" copy", sysop, [&c](SysopEnd& s) {
            s.send("go\r");
            if (s.wait_for("go\r\n", 3)) s.send(c.key);
        });
        EXPECT_EQ(code, c.code) << int(c.key[0]);
        close(sysop.fd);
        for (int n = 0; n < 10 && console_viewer_attached(); ++n) machine_idle();
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    EXPECT_EQ(door_signals.load(), 0);
}

TEST_F(ConsoleRelayTest, TheShellsPromptReachesTheSysopAndItsExitCodeComesBack) {
    set_env("SHELL", "/bin/sh");
    set_env("HOME", temp_dir().c_str());
    set_env("ENV", nullptr);
    set_env("PROMPT", "Back with EXIT$_$p$g");
    std::filesystem::create_directories(host_file("tmp"));
    set_env("TMPDIR", host_file("tmp").c_str());
    SysopEnd sysop(attach());
    std::thread at_the_terminal([&] {
        if (sysop.wait_for("Back with EXIT\r\n" + temp_dir() + ">")) sysop.send("exit 5\r");
    });
    const Regs r = exec("Z:\\COMMAND.COM", "");
    at_the_terminal.join();
    ASSERT_FALSE(r.carry()) << r.ax;
    EXPECT_EQ(return_code(), 5);
    EXPECT_TRUE(std::filesystem::is_empty(host_file("tmp")));   // its start-up file is gone
    close(sysop.fd);
}

TEST_F(ConsoleRelayTest, WithNobodyAttachedItIsAsWithNoConsole) {
    set_env("SHELL", "/bin/sh");
    Regs r = exec("Z:\\COMMAND.COM", "");
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, ERR_GENERAL_FAILURE);
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " report R.TXT").carry());
    const std::vector<std::string> lines = host_file_lines("R.TXT");
    EXPECT_TRUE(has_line(lines, "fds: 0 1 2"));
    EXPECT_FALSE(has_line_starting(lines, "tty:"));   // the null device
}

// A sysop detaches during the child and attaches again: the child goes on,
// the new viewer is told a program runs and sees its output from then on; a
// second sysop meanwhile is refused; afterwards the new viewer gets the
// door's screen and their keys are local keys.
TEST_F(ConsoleRelayTest, DetachingAndAttachingAgainDuringTheChild) {
    SysopEnd first(attach());
    SysopEnd again(-1);
    std::string refused;
    const std::string path = path_;
    const uint16_t code = run_with_sysop(" copy", first, [&](SysopEnd& s) {
        s.send("one\r");
        if (!s.wait_for("one\r\n", 3)) return;
        close(s.fd);
        again.fd = attach_sysop(path);
        if (!again.wait_for(relay_note)) return;
        const int second = attach_sysop(path);
        refused = drain(second, 2000, 200);
        close(second);
        again.send("two\r");
        if (again.wait_for("two\r\n", 3)) again.send("\x04");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(refused, busy_line);
    EXPECT_EQ(again.got.find("one"), std::string::npos) << again.got;
    EXPECT_NE(again.got.find("two\r\ntwo\r\ntwo\r\n"), std::string::npos) << again.got;
    const std::string bytes = receive(again.fd);
    const std::size_t drawn = bytes.find("\x1b[0m\x1b[H\x1b[2J");
    ASSERT_NE(drawn, std::string::npos) << bytes;
    EXPECT_EQ(run_pyte(bytes.substr(drawn), 80, 25).rows[0].substr(0, 17), "The door's screen");
    ASSERT_EQ(write(again.fd, "y", 1), 1);
    for (int n = 0; n < 50 && !keyboard::key_waiting(); ++n) machine_idle();
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key() & 0xFF, 'y');
    close(again.fd);
}

// The caller's line hangs up during the child: while the sysop is attached
// the child goes on (it echoes what they type); once nobody has been
// attached for the inactivity timeout (the machine's clock, stepped here)
// the machine ends it as a hang-up would.
TEST_F(ConsoleRelayTest, ACallerGoneWithNobodyAttachedEndsTheChildAfterTheTimeout) {
    clock().set_idle_to_deadline(true);
    auto [near_end, far_end] = loopback_pair();
    set_com_line(1, std::move(near_end));
    SysopEnd sysop(attach());
    const int64_t start = clock().monotonic_ms();
    bool echoed = false;
    const uint16_t code = run_with_sysop(" copy", sysop, [&](SysopEnd& s) {
        s.send("zero\r");
        if (!s.wait_for("zero\r\n", 3)) return;
        far_end->set_dtr(false);   // the caller hangs up while the child runs
        s.send("one\r");
        if (!s.wait_for("one\r\n", 3)) return;
        s.send("two\r");
        if (!s.wait_for("two\r\n", 3)) return;
        echoed = true;
        close(s.fd);   // nobody attached from now on
    });
    EXPECT_TRUE(echoed) << sysop.got;
    EXPECT_EQ(code, 0x0101);   // ended by SIGHUP
    EXPECT_EQ(clock().monotonic_ms() - start, unattended_child_ms);
}

// A viewer that reads nothing: the door holds a bounded amount of the
// child's output and the child waits, as on a slow terminal; far less than
// it wanted to write was taken. Once the child has ended the door goes on.
TEST_F(ConsoleRelayTest, AViewerThatReadsNothingHoldsUpTheChildNotTheDoorsMemory) {
    const int stuck = attach_sysop(path_, 4096);
    ASSERT_GE(stuck, 0);
    receive(stuck);
    constexpr long long flood = 16LL << 20;
    ASSERT_FALSE(exec("C:\\CHILD.EXE", " flood " + std::to_string(flood) + " F.TXT").carry());
    EXPECT_EQ(return_code(), 0);
    const long long taken = std::stoll(read_host_file("F.TXT"));
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 2LL << 20) << "of " << flood;
    EXPECT_TRUE(console_viewer_attached());   // the machine's clock did not move: not dropped
    // What the viewer then reads is the child's output as it was written.
    std::string got = drain(stuck, 2000, 100);
    const std::size_t start = got.find("0123456789");
    ASSERT_NE(start, std::string::npos);
    const std::string output = got.substr(start, 100000);
    for (std::size_t i = 0; i < output.size() && output[i] != '\x1b'; ++i)
        ASSERT_EQ(output[i], static_cast<char>('0' + i % 10)) << i;
    close(stuck);
}

}  // namespace
