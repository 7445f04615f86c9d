// The renderer: the bytes of a frame (colours, glyphs, cursor, only changed
// cells), checked against an independent terminal emulator (pyte), and the
// renderer on a file and on a real pseudo-terminal (raw mode, keys, restore).
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <csignal>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "machine/core/idle.h"
#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/keyboard/keyboard.h"
#include "machine/core/cp437.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "machine/video/screen_dump.h"
#include "machine/video/video.h"
#include "machine/core/settings.h"
#include "support/machine_fixture.h"

namespace {

// A screen of its own for the frame builder.
struct TestScreen {
    int cols = 80, rows = 25;
    std::vector<uint8_t> cells = std::vector<uint8_t>(80 * 25 * 2);
    int cursor_col = 0, cursor_row = 0;
    bool hidden = false, block = false;
    TestScreen() {
        for (std::size_t i = 0; i < cells.size(); i += 2) {
            cells[i] = ' ';
            cells[i + 1] = 0x07;
        }
    }
    void put(int col, int row, const std::string& text, uint8_t attr) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t at = (static_cast<std::size_t>(row) * cols + col + i) * 2;
            cells[at] = static_cast<uint8_t>(text[i]);
            cells[at + 1] = attr;
        }
    }
    FrameBuilder::Screen view() const {
        return FrameBuilder::Screen{cells.data(), cols, rows, cursor_col, cursor_row, hidden, block};
    }
};

std::string frame(FrameBuilder& b, const TestScreen& s) {
    std::string out;
    b.frame(s.view(), out);
    return out;
}

// What pyte shows after the bytes: the rows as UTF-8, then for each row the
// PC attribute of each cell as two hex digits (bright foreground from pyte's
// bold), then the cursor "col row hidden".
struct PyteView {
    std::vector<std::string> rows;
    std::vector<std::string> attrs;
    std::string cursor;
};

PyteView run_pyte(const std::string& bytes, int cols, int rows) {
    char path[] = "/tmp/korven-pyte-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    std::string script =
        "import sys, pyte\n"
        "cols, rows = int(sys.argv[2]), int(sys.argv[3])\n"
        "s = pyte.Screen(cols, rows)\n"
        "pyte.ByteStream(s).feed(open(sys.argv[1], 'rb').read())\n"
        "names = ['black','blue','green','cyan','red','magenta','brown','white']\n"
        "out = sys.stdout\n"
        "for y in range(rows):\n"
        "    out.write(''.join(s.buffer[y][x].data for x in range(cols)) + '\\n')\n"
        "for y in range(rows):\n"
        "    line = ''\n"
        "    for x in range(cols):\n"
        "        c = s.buffer[y][x]\n"
        "        fg = names.index(c.fg) if c.fg in names else 7\n"
        "        bg = names.index(c.bg) if c.bg in names else 0\n"
        "        line += '%02X' % (bg << 4 | fg | (8 if c.bold else 0))\n"
        "    out.write(line + '\\n')\n"
        "out.write('%d %d %d\\n' % (s.cursor.x, s.cursor.y, 1 if s.cursor.hidden else 0))\n";
    std::string cmd = "/usr/bin/python3 -c \"$KORVEN_PYTE_SCRIPT\" " + std::string(path) + " " +
                      std::to_string(cols) + " " + std::to_string(rows);
    setenv("KORVEN_PYTE_SCRIPT", script.c_str(), 1);
    PyteView v;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string all;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    if (p) {
        EXPECT_EQ(pclose(p), 0);
    }
    unlink(path);
    std::istringstream in(all);
    std::string line;
    for (int i = 0; i < rows && std::getline(in, line); ++i) v.rows.push_back(line);
    for (int i = 0; i < rows && std::getline(in, line); ++i) v.attrs.push_back(line);
    std::getline(in, v.cursor);
    return v;
}

std::string expected_row(const TestScreen& s, int row) {
    std::string out;
    for (int c = 0; c < s.cols; ++c) append_utf8(out, cp437_to_unicode(s.cells[(row * s.cols + c) * 2]));
    return out;
}

std::string expected_attrs(const TestScreen& s, int row) {
    std::string out;
    char buf[4];
    for (int c = 0; c < s.cols; ++c) {
        snprintf(buf, sizeof buf, "%02X", s.cells[(row * s.cols + c) * 2 + 1] & 0x7F);
        out += buf;
    }
    return out;
}

TEST(FrameBuilder, ColoursAsSgr) {
    struct {
        uint8_t attr;
        const char* sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"}, {0x1E, "\x1b[0;93;44m"}, {0x4F, "\x1b[0;97;41m"},
        {0x8C, "\x1b[0;91;40;5m"}, {0x30, "\x1b[0;30;46m"}, {0x68, "\x1b[0;90;43m"},
    };
    for (auto c : cases) {
        std::string out;
        FrameBuilder::append_sgr(c.attr, out);
        EXPECT_EQ(out, c.sgr) << int(c.attr);
    }
}

TEST(FrameBuilder, SendsOnlyWhatChanged) {
    FrameBuilder b;
    TestScreen s;
    s.put(0, 0, "Hello", 0x1F);
    std::string first = frame(b, s);
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);   // the first frame clears
    EXPECT_NE(first.find("Hello"), std::string::npos);
    EXPECT_EQ(frame(b, s), "");   // nothing changed: nothing sent
    s.put(40, 12, "x", 0x1F);
    std::string one = frame(b, s);
    EXPECT_NE(one.find('x'), std::string::npos);
    EXPECT_LT(one.size(), 40u);
    EXPECT_EQ(one.find("\x1b[2J"), std::string::npos);
    // The bytes grow with the cells that changed, not with the screen.
    s.put(0, 5, std::string(80, 'a'), 0x1F);
    std::size_t row = frame(b, s).size();
    for (int r = 6; r < 16; ++r) s.put(0, r, std::string(80, 'b'), 0x1F);
    std::size_t ten_rows = frame(b, s).size();
    EXPECT_GE(row, 80u);
    EXPECT_LT(row, 80u + 40);
    EXPECT_GE(ten_rows, 800u);
    EXPECT_LT(ten_rows, 800u + 10 * 16 + 40);
}

TEST(FrameBuilder, CursorPositionShapeAndVisibility) {
    FrameBuilder b;
    TestScreen s;
    s.cursor_col = 9;
    s.cursor_row = 4;
    std::string out = frame(b, s);
    EXPECT_NE(out.find("\x1b[3 q"), std::string::npos);   // underline
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_EQ(out.substr(out.rfind("\x1b[5;10H")), "\x1b[5;10H\x1b[3 q\x1b[?25h");
    s.block = true;
    EXPECT_EQ(frame(b, s), "\x1b[1 q");
    s.hidden = true;
    EXPECT_EQ(frame(b, s), "\x1b[?25l");
    s.hidden = false;
    s.cursor_col = 10;
    EXPECT_EQ(frame(b, s), " \x1b[?25h");   // one cell to the right: printing it again is shortest
}

TEST(FrameBuilder, LeavesTheCursorBelowTheLastNonBlankRow) {
    FrameBuilder b;
    TestScreen s;
    s.put(0, 0, "help", 0x07);
    s.put(0, 10, "last line", 0x07);
    s.put(0, 11, std::string(1, '\0'), 0x4F);   // blank characters in colour do not count
    std::string out;
    b.frame(s.view(), out);
    out.clear();
    b.leave(s.view(), out);
    EXPECT_EQ(out, "\x1b[0m\x1b[12H\x1b[0 q\x1b[?25h");
    // A full screen: the terminal scrolls one line.
    s.put(0, 24, "bottom", 0x07);
    out.clear();
    b.leave(s.view(), out);
    EXPECT_EQ(out, "\x1b[0m\x1b[25H\r\n\x1b[?25h");
}

TEST(FrameBuilder, AnIndependentEmulatorShowsTheSameScreen) {
    FrameBuilder b;
    TestScreen s;
    std::string bytes;
    // Frame 1: a frame of box characters, colours, a full last row.
    s.put(0, 0, "\xc9" + std::string(78, '\xcd') + "\xbb", 0x1E);
    s.put(2, 2, "Korven \x01 caf\x82 \xb0\xb1\xb2\xdb", 0x4F);
    s.put(0, 24, std::string(80, '\xc4'), 0x08);
    s.cursor_col = 5;
    s.cursor_row = 3;
    bytes += frame(b, s);
    // Frame 2: changes here and there, one in the last column, short gaps.
    s.put(79, 10, "!", 0x0A);
    s.put(3, 2, "X", 0x4F);
    s.put(6, 2, "Y", 0x4F);
    s.put(10, 7, "gap  test", 0x3B);
    s.put(0, 12, std::string(80, ' '), 0x70);
    s.cursor_col = 79;
    s.cursor_row = 24;
    bytes += frame(b, s);
    // Frame 3: back to less.
    s.put(0, 0, std::string(80, ' '), 0x07);
    s.put(12, 7, " ", 0x3B);
    s.cursor_col = 0;
    s.cursor_row = 13;
    bytes += frame(b, s);
    PyteView v = run_pyte(bytes, 80, 25);
    ASSERT_EQ(v.rows.size(), 25u);
    ASSERT_EQ(v.attrs.size(), 25u);
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(v.rows[r], expected_row(s, r)) << "row " << r;
        EXPECT_EQ(v.attrs[r], expected_attrs(s, r)) << "row " << r;
    }
    EXPECT_EQ(v.cursor, "0 13 0");
}

class RendererTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
    }
    void TearDown() override {
        renderer_stop();
        keyboard::detach_sources();
        MachineTest::TearDown();
    }
};

TEST_F(RendererTest, HeadlessByDefault) {
    EXPECT_FALSE(local_terminal_attached());
    EXPECT_EQ(renderer_key_fd(), -1);
    crt::write_text("nobody sees this");
    render_now();   // does nothing, and does not fail
}

TEST_F(RendererTest, OnAFileFramesAreWrittenAtIdleCallsNotPerByte) {
    std::string path = host_file("screen.out");
    ASSERT_TRUE(renderer_start(path));
    EXPECT_FALSE(local_terminal_attached());   // a file is no terminal
    auto size = [&] { return read_host_file("screen.out").size(); };
    machine_idle();
    std::size_t start = size();
    crt::text_attr = 0x1E;
    crt::write_text("Welcome to Korven");
    EXPECT_EQ(size(), start);   // nothing until the door waits
    machine_idle();
    std::string out = read_host_file("screen.out");
    EXPECT_NE(out.find("\x1b[0;93;44mWelcome to Korven"), std::string::npos);
    std::size_t after = out.size();
    machine_idle();
    EXPECT_EQ(size(), after);   // no change, no bytes
    crt::gotoxy(1, 20);
    crt::text_attr = 0x07;
    crt::write_text("bye");
    renderer_stop();
    out = read_host_file("screen.out");
    EXPECT_NE(out.find("bye"), std::string::npos);
    const std::string tail = "\x1b[0m\x1b[21H\x1b[0 q\x1b[?25h";   // the cursor below "bye" on row 20
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(RendererTest, OnAPseudoTerminalRawModeKeysAndRestore) {
    int master = -1, slave = -1;
    char name[256];
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, &ws), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);

    ASSERT_TRUE(renderer_start(name));
    EXPECT_TRUE(local_terminal_attached());
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    keyboard::attach_source(renderer_key_fd());

    crt::text_attr = 0x4F;
    crt::gotoxy(3, 2);
    crt::write_text("KORVEN.INI not found!");
    machine_idle();
    // What the terminal received, as a terminal shows it.
    std::string got;
    char buf[8192];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.find("found!") != std::string::npos && got.find("\x1b[?25h") != std::string::npos) break;
    }
    PyteView v = run_pyte(got, 80, 25);
    ASSERT_EQ(v.rows.size(), 25u);
    EXPECT_EQ(v.rows[1].substr(0, 23), "  KORVEN.INI not found!");
    EXPECT_EQ(v.attrs[1].substr(4, 2), "4F");

    // Keys typed on the terminal reach the BIOS keyboard.
    ASSERT_EQ(write(master, "\x1b[A", 3), 3);
    pollfd k{renderer_key_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&k, 1, 5000), 1);
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x4800);

    // With VEXLOR_BELL on, a tone from silence rings the terminal's bell once.
    setenv("VEXLOR_BELL", "1", 1);
    crt::sound(400);
    crt::sound(300);
    crt::nosound();
    unsetenv("VEXLOR_BELL");
    std::string bells;
    while (poll(&p, 1, bells.empty() ? 5000 : 0) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        bells.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(bells, "\x07");

    keyboard::detach_sources();
    renderer_stop();
    EXPECT_FALSE(local_terminal_attached());
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);
}

// The program's set-up, in a child process that ends the way the door does.
class LocalConsoleTest : public RendererTest {
protected:
    // Runs fn in a child (which must end the program) while the parent reads
    // the terminal's side of a pty (when one was made); returns the wait status.
    int in_child(const std::function<void()>& fn) {
        pid_t pid = fork();
        if (pid == 0) {
            set_halt_hook(nullptr);
            for (const char* name : {"VEXLOR_CONSOLE", "VEXLOR_KEYBOARD", "VEXLOR_SCREEN_DUMP", "VEXLOR_COM1",
                                     "VEXLOR_COM2", "VEXLOR_BELL"})
                unsetenv(name);
            fn();
            _exit(100);
        }
        int status = 0;
        for (;;) {
            if (master_ >= 0) {
                pollfd p{master_, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    char buf[4096];
                    ssize_t n = read(master_, buf, sizeof buf);
                    if (n > 0) terminal_.append(buf, static_cast<std::size_t>(n));
                }
            }
            pid_t done = waitpid(pid, &status, master_ >= 0 ? WNOHANG : 0);
            if (done == pid) break;
        }
        if (master_ >= 0) {
            pollfd p{master_, POLLIN, 0};
            char buf[4096];
            ssize_t n;
            while (poll(&p, 1, 0) > 0 && (n = read(master_, buf, sizeof buf)) > 0)
                terminal_.append(buf, static_cast<std::size_t>(n));
        }
        return status;
    }
    // A pty whose other side the child takes as its controlling terminal and standard output.
    void make_pty() {
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        ASSERT_EQ(openpty(&master_, &slave_, pty_name_, nullptr, &ws), 0);
        close(slave_);
        slave_ = -1;
    }
    static void take_pty_as_terminal(const char* name) {
        setsid();
        int fd = open(name, O_RDWR);
        if (fd < 0) _exit(90);
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, STDOUT_FILENO);
    }
    termios pty_modes() {
        termios t{};
        int fd = open(pty_name_, O_RDWR | O_NOCTTY);
        EXPECT_GE(fd, 0);
        tcgetattr(fd, &t);
        close(fd);
        return t;
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
        RendererTest::TearDown();
    }
    int master_ = -1, slave_ = -1;
    char pty_name_[256] = {};
    std::string terminal_;
};

TEST_F(LocalConsoleTest, HaltWritesTheDumpAndTheLastFrame) {
    std::string out = host_file("console.out"), dump = host_file("dump.txt");
    write_host_file("console.out", "");   // a console path names something that is there
    int status = in_child([&] {
        setenv("VEXLOR_CONSOLE", out.c_str(), 1);
        setenv("VEXLOR_SCREEN_DUMP", dump.c_str(), 1);
        install_video_bios();
        crt::write_text("goodbye");
        halt(3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    ScreenDump d;
    ASSERT_TRUE(read_screen_dump(dump, d));
    EXPECT_EQ(d.row(0), "goodbye");
    std::string frames = read_host_file("console.out");
    EXPECT_NE(frames.find("goodbye"), std::string::npos);
    EXPECT_NE(frames.find("\x1b[0m\x1b[2H"), std::string::npos);   // the cursor below the text
}

TEST_F(LocalConsoleTest, LeavingWithoutHaltStillWritesTheDump) {
    std::string dump = host_file("dump.txt");
    int status = in_child([&] {
        setenv("VEXLOR_SCREEN_DUMP", dump.c_str(), 1);
        install_video_bios();
        crt::write_text("plain exit");
        std::exit(4);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    ScreenDump d;
    ASSERT_TRUE(read_screen_dump(dump, d));
    EXPECT_EQ(d.row(0), "plain exit");
}

TEST_F(LocalConsoleTest, DefaultIsTheControllingTerminalWhenOutputGoesThere) {
    make_pty();
    const char* name = pty_name_;
    int status = in_child([name] {
        take_pty_as_terminal(name);
        install_video_bios();
        crt::text_attr = 0x0E;
        crt::write_text("on the terminal");
        halt(local_terminal_attached() ? 10 : 11);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    EXPECT_NE(terminal_.find("\x1b[0;93;40mon the terminal"), std::string::npos);
    EXPECT_TRUE(pty_modes().c_lflag & ICANON);   // restored
    PyteView v = run_pyte(terminal_, 80, 25);
    ASSERT_EQ(v.rows.size(), 25u);
    EXPECT_EQ(v.rows[0].substr(0, 15), "on the terminal");
    EXPECT_EQ(v.cursor, "0 1 0");   // on the line below, visible
}

TEST_F(LocalConsoleTest, CallerOnStandardIoMeansNoLocalScreen) {
    make_pty();
    const char* name = pty_name_;
    int status = in_child([name] {
        take_pty_as_terminal(name);
        setenv("VEXLOR_COM1", "stdio", 1);
        install_video_bios();
        crt::write_text("not shown");
        halt(local_terminal_attached() ? 10 : 11);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_EQ(terminal_.find("not shown"), std::string::npos);
}

TEST_F(LocalConsoleTest, AFatalSignalRestoresTheTerminal) {
    make_pty();
    const char* name = pty_name_;
    int status = in_child([name] {
        take_pty_as_terminal(name);
        install_signal_handlers();
        install_video_bios();
        crt::write_text("crash");
        render_now();
        std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_TRUE(pty_modes().c_lflag & ICANON);
    ASSERT_GE(terminal_.size(), 6u);
    EXPECT_EQ(terminal_.substr(terminal_.size() - 6), "\x1b[?25h");
}

TEST_F(LocalConsoleTest, KeysFromTheKeyboardSetting) {
    std::string fifo = host_file("keys.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid = fork();
    if (pid == 0) {
        set_halt_hook(nullptr);
        unsetenv("VEXLOR_CONSOLE");
        setenv("VEXLOR_KEYBOARD", fifo.c_str(), 1);
        install_video_bios();
        uint16_t k = keyboard::read_key();
        halt(k == 0x4800 ? 20 : 21);
    }
    int w = open(fifo.c_str(), O_WRONLY);   // waits for the child to open it
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, "\x1b[A", 3), 3);
    int status = 0;
    waitpid(pid, &status, 0);
    close(w);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20);
}

TEST_F(LocalConsoleTest, BadSettingsStopWithOneLine) {
    EXPECT_EXIT(
        {
            set_halt_hook(nullptr);
            setenv("VEXLOR_CONSOLE", "/no/such/dir/tty", 1);
            install_video_bios();
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_CONSOLE=/no/such/dir/tty: accepts none, terminal, or the path");
    EXPECT_EXIT(
        {
            set_halt_hook(nullptr);
            unsetenv("VEXLOR_CONSOLE");
            setenv("VEXLOR_KEYBOARD", "/no/such/fifo", 1);
            install_video_bios();
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_KEYBOARD=/no/such/fifo: accepts");
    // Without a controlling terminal, "terminal" says so (the test may run in one: a session of its own has none).
    EXPECT_EXIT(
        {
            set_halt_hook(nullptr);
            setsid();
            setenv("VEXLOR_CONSOLE", "terminal", 1);
            install_video_bios();
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE),
        "^korven: VEXLOR_CONSOLE=terminal: the program has no terminal to draw the local screen on; use none, or the "
        "path of a terminal device\n$");
}

}  // namespace
