// The local console on a Unix socket: a sysop attaches, sees the whole screen
// and types local keys; detaching and attaching again; one sysop at a time;
// a stuck viewer never holds the door up; the socket's mode, a stale socket
// replaced, a live one refused, and the socket gone when the door ends.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "machine/core/idle.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/core/signals.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/console_socket.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "support/machine_fixture.h"
#include "support/terminal_view.h"
#include "sysop_socket.h"

namespace {

// A socket bound at path: listening (a door that answers) or not.
int bound_socket(const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = socket_address(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    if (listening) listen(fd, 1);
    return fd;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void send_text(int fd, const std::string& s) { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

class ConsoleSocketTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
        install_video_services();
        keyboard::set_shift_flags(0);
        path_ = host_file("node1.sock");
    }
    void TearDown() override {
        console_socket_stop();
        keyboard::detach_sources();
        MachineTest::TearDown();
    }
    void start() {
        std::string why;
        ASSERT_TRUE(console_socket_start(path_, why)) << why;
    }
    std::string path_;
};

TEST_F(ConsoleSocketTest, AttachSeeTheScreenTypeKeysDetachAndAttachAgain) {
    crt::text_attr = 0x1E;
    crt::write_text("Night Owl is online");
    start();
    machine_idle();   // nobody attached: nothing happens
    EXPECT_FALSE(console_viewer_attached());

    int sysop = attach_sysop(path_);
    ASSERT_GE(sysop, 0);
    std::string bytes = receive(sysop);
    EXPECT_TRUE(console_viewer_attached());
    PyteView v = run_pyte(bytes, 80, 25);
    ASSERT_EQ(v.rows.size(), 25u);
    EXPECT_EQ(v.rows[0].substr(0, 19), "Night Owl is online");
    EXPECT_EQ(v.attrs[0].substr(0, 2), "1E");
    EXPECT_EQ(v.cursor, "19 0 0");

    // Their keys are local keys, decoded as the terminal's are.
    send_text(sysop, "\x1b[1;2A\x1bOP\x1b" "cx");
    const uint16_t want[] = {0x4800, 0x3B00, 0x2E00, 0x2D78};
    const uint8_t shift[] = {keyboard::LEFT_SHIFT, 0, keyboard::ALT, 0};
    for (int i = 0; i < 4; ++i) {
        for (int n = 0; n < 50 && !keyboard::key_waiting(); ++n) machine_idle();
        ASSERT_TRUE(keyboard::key_waiting()) << i;
        EXPECT_EQ(keyboard::read_key(), want[i]) << i;
        EXPECT_EQ(keyboard::shift_flags(), shift[i]) << i;
    }

    // What changes reaches them.
    crt::gotoxy(1, 25);
    crt::write_text("bottom row");
    bytes += receive(sysop);
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(v.rows[24].substr(0, 10), "bottom row");

    // Detach: the door goes on; nothing more is sent to anyone.
    close(sysop);
    for (int n = 0; n < 10 && console_viewer_attached(); ++n) machine_idle();
    EXPECT_FALSE(console_viewer_attached());
    crt::write_text(" and more");
    machine_idle();

    // Attach again: the whole screen, drawn afresh.
    sysop = attach_sysop(path_);
    ASSERT_GE(sysop, 0);
    bytes = receive(sysop);
    EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 19), "Night Owl is online");
    EXPECT_EQ(v.rows[24].substr(0, 19), "bottom row and more");
    close(sysop);
}

TEST_F(ConsoleSocketTest, ASecondSysopIsToldInOneLineAndClosed) {
    start();
    int first = attach_sysop(path_);
    ASSERT_GE(first, 0);
    receive(first);
    ASSERT_TRUE(console_viewer_attached());
    int second = attach_sysop(path_);
    ASSERT_GE(second, 0);
    machine_idle();
    std::string told = drain(second, 2000, 200);
    EXPECT_EQ(told, "Another sysop is attached to this console; try again later.\r\n");
    char c;
    EXPECT_EQ(read(second, &c, 1), 0);   // closed
    close(second);
    // The first one is still served.
    crt::write_text("still here");
    PyteView v = run_pyte(receive(first), 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 10), "still here");
    EXPECT_TRUE(console_viewer_attached());
    close(first);
}

// A viewer that reads nothing: every idle call returns at once, the door goes
// on; frames are skipped while one is on its way, so when the viewer reads
// again it is brought to the screen as it is. After 30 seconds without taking
// a byte (on the machine's clock) it is dropped, and another may attach.
TEST_F(ConsoleSocketTest, AStuckViewerNeverHoldsTheDoorUpAndIsDroppedAfterThirtySeconds) {
    start();
    int stuck = attach_sysop(path_, 4096);
    ASSERT_GE(stuck, 0);
    for (int round = 0; round < 300; ++round) {
        crt::gotoxy(1, 1);
        for (int r = 0; r < 25; ++r) {
            crt::gotoxy(1, static_cast<uint8_t>(r + 1));
            crt::write_text("round " + std::to_string(round) + " row " + std::to_string(r) + std::string(50, '#'));
        }
        clock().advance_ms(20);
        machine_idle();
    }
    EXPECT_TRUE(console_viewer_attached());   // 6 seconds: not dropped yet
    // It reads again: brought up to date.
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        bytes += drain(stuck, 20, 20);
        machine_idle();
    }
    bytes += drain(stuck, 20, 50);
    PyteView v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 18), "round 299 row 0###");
    EXPECT_EQ(v.rows[24].substr(0, 19), "round 299 row 24###");

    // Stuck again, this time for 30 seconds.
    for (int round = 0; round < 400; ++round) {
        for (int r = 0; r < 25; ++r) {
            crt::gotoxy(1, static_cast<uint8_t>(r + 1));
            crt::write_text(std::string(70, static_cast<char>('a' + round % 26)));
        }
        machine_idle();
    }
    EXPECT_TRUE(console_viewer_attached());
    clock().advance_ms(stuck_viewer_ms);
    crt::write_text("x");
    machine_idle();
    EXPECT_FALSE(console_viewer_attached());
    std::string rest;
    char buf[65536];
    ssize_t n;
    while ((n = read(stuck, buf, sizeof buf)) > 0) rest.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0);   // the end, after what was on its way
    close(stuck);
    int next = attach_sysop(path_);
    ASSERT_GE(next, 0);
    PyteView w = run_pyte(receive(next), 80, 25);
    EXPECT_EQ(w.rows[0].substr(0, 4), "jjjj");   // the last round's letter
    close(next);
}

TEST_F(ConsoleSocketTest, ASysopWhoCannotBeTakenForWantOfDescriptorsWakesIdleCallsOnlyAtTheChecks) {
    // In a child: its descriptors all used up, the sysop's connection waits
    // in the queue and cannot be accepted.
    const std::string path = path_;
    const pid_t pid = fork();
    if (pid == 0) {
        std::string why;
        if (!console_socket_start(path, why)) _exit(2);
        // Idle calls once with descriptors to spare (a sanitizer's checks want some the first time).
        for (int i = 0; i < 3; ++i) machine_idle();
        const int sysop = attach_sysop(path);
        if (sysop < 0) _exit(3);
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 64);
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(4);
        std::vector<int> fillers;
        for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(f);
        if (errno != EMFILE) _exit(4);
        clock().set_idle_to_deadline(true);
        const int64_t start = clock().monotonic_ms();
        int calls = 0;
        while (clock().monotonic_ms() - start < 10000 && calls < 1000) {
            machine_idle();
            ++calls;
        }
        if (calls >= 1000) _exit(5);   // every idle call woke at once
        if (console_viewer_attached()) _exit(6);
        // Descriptors again: the sysop is taken at the next check.
        for (int f : fillers) close(f);
        const int64_t freed = clock().monotonic_ms();
        while (!console_viewer_attached() && clock().monotonic_ms() - freed <= IDLE_CHECK_MS) machine_idle();
        _exit(console_viewer_attached() ? 0 : 7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ConsoleSocketTest, OnlyTheUserAndGroupMayAttachWhateverTheUmask) {
    const mode_t old = umask(0);
    start();
    umask(old);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(umask(old), old);   // the umask is as it was
}

TEST_F(ConsoleSocketTest, AStaleSocketIsReplacedALiveOneAndOtherFilesAreRefused) {
    // Left by a door that is gone: nobody answers.
    int gone = bound_socket(path_, false);
    ASSERT_GE(gone, 0);
    close(gone);
    ASSERT_TRUE(exists(path_));
    start();
    int sysop = attach_sysop(path_);
    ASSERT_GE(sysop, 0);
    receive(sysop);
    EXPECT_TRUE(console_viewer_attached());
    close(sysop);
    console_socket_stop();
    EXPECT_FALSE(exists(path_));

    // A door that answers: refused, and its socket left alone.
    int live = bound_socket(path_, true);
    ASSERT_GE(live, 0);
    std::string why;
    EXPECT_FALSE(console_socket_start(path_, why));
    EXPECT_NE(why.find("a door answers on " + path_), std::string::npos) << why;
    EXPECT_TRUE(exists(path_));
    close(live);
    unlink(path_.c_str());

    // Not a socket: refused, the file untouched.
    write_host_file("node1.sock", "notes");
    EXPECT_FALSE(console_socket_start(path_, why));
    EXPECT_NE(why.find("is no socket"), std::string::npos) << why;
    EXPECT_EQ(read_host_file("node1.sock"), "notes");
    unlink(path_.c_str());

    // Too long for a socket address; a folder that is not there.
    EXPECT_FALSE(console_socket_start(temp_dir() + "/" + std::string(120, 'n'), why));
    EXPECT_NE(why.find("bytes"), std::string::npos) << why;
    EXPECT_FALSE(console_socket_start(host_file("no/such/folder.sock"), why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

TEST_F(ConsoleSocketTest, AtTheEndTheViewerGetsTheLastScreenAndTheSocketGoes) {
    start();
    int sysop = attach_sysop(path_);
    ASSERT_GE(sysop, 0);
    std::string bytes = receive(sysop);
    crt::write_text("last words");
    console_socket_stop();   // no idle call between: the end draws it
    bytes += drain(sysop, 2000, 50);
    PyteView v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 10), "last words");
    EXPECT_EQ(v.cursor, "0 1 0");   // below the last row written, visible
    char c;
    EXPECT_EQ(read(sysop, &c, 1), 0);
    close(sysop);
    EXPECT_FALSE(exists(path_));

    // A socket another door put there meanwhile is not removed.
    start();
    unlink(path_.c_str());
    int other = bound_socket(path_, true);
    ASSERT_GE(other, 0);
    console_socket_stop();
    EXPECT_TRUE(exists(path_));
    close(other);
}

TEST_F(ConsoleSocketTest, TheSpeakerRingsTheViewersBell) {
    setenv("VEXLOR_BELL", "yes", 1);
    start();
    int sysop = attach_sysop(path_);
    ASSERT_GE(sysop, 0);
    receive(sysop);
    crt::sound(200);
    crt::delay(5);
    crt::nosound();
    EXPECT_EQ(drain(sysop, 2000, 50), "\x07");
    unsetenv("VEXLOR_BELL");
    close(sysop);
}

// The program's set-up in a child: VEXLOR_CONSOLE=unix:PATH listens; the
// socket goes however the program ends; a live socket stops the start as a
// bad setting does.
class ConsoleSocketProgramTest : public ConsoleSocketTest {
protected:
    int in_child(const std::function<void()>& fn) {
        pid_t pid = fork();
        if (pid == 0) {
            set_halt_hook(nullptr);
            for (const char* name : {"VEXLOR_KEYBOARD", "VEXLOR_SCREEN_DUMP", "VEXLOR_COM1", "VEXLOR_BELL"})
                unsetenv(name);
            setenv("VEXLOR_CONSOLE", ("unix:" + path_).c_str(), 1);
            fn();
            _exit(100);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // The exit code of a bad setting.
    int bad_setting_code() {
        return in_child([] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            settings::bad_value("VEXLOR_TEST", "x", "nothing");
        });
    }
};

TEST_F(ConsoleSocketProgramTest, TheSocketGoesAtHaltExitAndAFatalSignal) {
    const std::string path = path_;
    int status = in_child([path] {
        install_video_bios();
        halt(exists(path) ? 7 : 8);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);   // it was there while the program ran
    EXPECT_FALSE(exists(path_));

    status = in_child([path] {
        install_video_bios();
        std::exit(exists(path) ? 9 : 10);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    EXPECT_FALSE(exists(path_));

    status = in_child([] {
        install_signal_handlers();
        install_video_bios();
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_FALSE(exists(path_));

    // Killed outright it cannot clean up; the next start replaces what it left.
    status = in_child([] {
        install_video_bios();
        raise(SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(exists(path_));
    status = in_child([path] {
        install_video_bios();
        halt(console_viewer_attached() ? 12 : 11);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_FALSE(exists(path_));
}

TEST_F(ConsoleSocketProgramTest, ALiveSocketStopsTheStartAsABadSettingDoes) {
    const int bad = bad_setting_code();
    ASSERT_TRUE(WIFEXITED(bad));
    int live = bound_socket(path_, true);
    ASSERT_GE(live, 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int status = in_child([&] {
        dup2(err[1], STDERR_FILENO);
        install_video_bios();
    });
    close(err[1]);
    std::string line = drain(err[0], 2000, 50);
    close(err[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), WEXITSTATUS(bad));
    EXPECT_EQ(line, "korven: VEXLOR_CONSOLE=unix:" + path_ +
                        ": accepts a socket path no running door listens on (a door answers on " + path_ + ")\n");
    EXPECT_TRUE(exists(path_));   // the other door's socket stays
    close(live);
}

}  // namespace
