// The renderer: the bytes of a frame (colours, glyphs, cursor, only changed
// cells), checked against an independent terminal emulator (pyte), and the
// renderer on a file and on a real pseudo-terminal (raw mode, keys, restore).
#include <algorithm>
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
#include "support/test_pty.h"
#include "support/terminal_view.h"

namespace {

// A screen of its own for the frame builder.
struct TestScreen {
    int cols = 80, rows = 25;
    std::vector<uint8_t> cells;
    int cursor_col = 0, cursor_row = 0;
    bool hidden = false, block = false;
    int kept = 0;
    explicit TestScreen(int rows_ = 25) : rows(rows_), cells(static_cast<std::size_t>(80) * rows_ * 2) {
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
        return FrameBuilder::Screen{cells.data(), cols, rows, cursor_col, cursor_row, hidden, block, kept};
    }
};

std::string frame(FrameBuilder& b, const TestScreen& s) {
    std::string out;
    b.frame(s.view(), out);
    return out;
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

// Each row of a screen says which it is at both ends: "r07" at column 0 and
// "R07" at column 77.
TestScreen numbered_screen(int rows) {
    TestScreen s(rows);
    char buf[16];
    for (int r = 0; r < rows; ++r) {
        snprintf(buf, sizeof buf, "r%02d", r);
        s.put(0, r, buf, 0x07);
        snprintf(buf, sizeof buf, "R%02d", r);
        s.put(77, r, buf, 0x1E);
    }
    return s;
}

// The screen rows a terminal shows, read back from its rows ("r07" -> 7; -1 for another text).
std::vector<int> shown_rows(const PyteView& v, int content_rows) {
    std::vector<int> out;
    for (int i = 0; i < content_rows && i < static_cast<int>(v.rows.size()); ++i) {
        int n = -1;
        if (v.rows[i].size() >= 3 && v.rows[i][0] == 'r') n = std::atoi(v.rows[i].substr(1, 2).c_str());
        out.push_back(n);
    }
    return out;
}

std::vector<int> row_range(std::initializer_list<std::pair<int, int>> parts) {
    std::vector<int> out;
    for (auto [from, to] : parts)
        for (int r = from; r <= to; ++r) out.push_back(r);
    return out;
}

// A terminal shorter (or narrower) than the screen: the rows around the
// cursor, the kept rows (the status bar's) above them while they are flagged,
// and a note in the terminal's last row; a terminal as large as the screen
// shows all of it, 25, 43 or 50 rows.
TEST(FrameBuilder, ATerminalSmallerThanTheScreenShowsThePartAroundTheCursor) {
    struct Case {
        const char* name;
        int screen_rows, term_cols, term_rows;
        int cursor_col, cursor_row, kept;
        std::vector<int> rows;   // screen rows shown, top down
        const char* note;        // "" when the screen fits
        int first_col;           // screen column in the terminal's first column
        const char* cursor;      // as pyte shows it: "col row hidden"
    } cases[] = {
        {"25 on 25", 25, 80, 25, 5, 24, 0, row_range({{0, 24}}), "", 0, "5 24 0"},
        {"43 on 43", 43, 80, 43, 0, 42, 2, row_range({{0, 42}}), "", 0, "0 42 0"},
        {"50 on 50", 50, 80, 50, 0, 49, 0, row_range({{0, 49}}), "", 0, "0 49 0"},
        {"50 on 60 rows", 50, 80, 60, 0, 10, 0, row_range({{0, 49}}), "", 0, "0 10 0"},
        {"25 on 24, cursor at the bottom", 25, 80, 24, 3, 24, 0, row_range({{2, 24}}),
         "Screen cut to the terminal: rows 3-25 of 25", 0, "3 22 0"},
        {"50 on 25, cursor at the bottom", 50, 80, 25, 0, 49, 0, row_range({{26, 49}}),
         "Screen cut to the terminal: rows 27-50 of 50", 0, "0 23 0"},
        {"50 on 25, cursor at the top", 50, 80, 25, 7, 0, 0, row_range({{0, 23}}),
         "Screen cut to the terminal: rows 1-24 of 50", 0, "7 0 0"},
        {"50 on 25, cursor in the middle", 50, 80, 25, 0, 30, 0, row_range({{18, 41}}),
         "Screen cut to the terminal: rows 19-42 of 50", 0, "0 12 0"},
        {"50 on 25 with the bar", 50, 80, 25, 0, 30, 2, row_range({{0, 1}, {19, 40}}),
         "Screen cut to the terminal: rows 1-2, 20-41 of 50", 0, "0 13 0"},
        {"43 on 25 with the bar, cursor at the bottom", 43, 80, 25, 0, 42, 2, row_range({{0, 1}, {21, 42}}),
         "Screen cut to the terminal: rows 1-2, 22-43 of 43", 0, "0 23 0"},
        {"25 on 24 with the bar, cursor on row 3", 25, 80, 24, 0, 2, 2, row_range({{0, 1}, {2, 22}}),
         "Screen cut to the terminal: rows 1-2, 3-23 of 25", 0, "0 2 0"},
        {"bar kept, cursor in the bar", 50, 80, 25, 10, 1, 2, row_range({{0, 1}, {2, 23}}),
         "Screen cut to the terminal: rows 1-2, 3-24 of 50", 0, "10 1 0"},
        {"too short to keep the bar", 25, 80, 3, 0, 10, 2, row_range({{9, 10}}),
         "Screen cut to the terminal: rows 10-11 of 25", 0, "0 1 0"},
        {"narrow, cursor on the right", 25, 60, 30, 75, 5, 0, row_range({{0, 24}}),
         "Screen cut to the terminal: columns 21-80 of 80", 20, "55 5 0"},
        {"narrow and short", 50, 40, 25, 2, 49, 0, row_range({{26, 49}}),
         "Screen cut to the terminal: rows 27-50 o", 0, "2 23 0"},
    };
    for (const Case& c : cases) {
        TestScreen s = numbered_screen(c.screen_rows);
        s.cursor_col = c.cursor_col;
        s.cursor_row = c.cursor_row;
        s.kept = c.kept;
        FrameBuilder b;
        b.set_terminal_size(c.term_cols, c.term_rows);
        PyteView v = run_pyte(frame(b, s), c.term_cols, c.term_rows);
        ASSERT_EQ(v.rows.size(), static_cast<std::size_t>(c.term_rows)) << c.name;
        const int shown = static_cast<int>(c.rows.size());
        if (c.first_col == 0) {
            EXPECT_EQ(shown_rows(v, shown), c.rows) << c.name;
        } else {
            // The rows' right ends: "R07" at screen column 77.
            for (int i = 0; i < shown; ++i) {
                char want[16];
                snprintf(want, sizeof want, "R%02d", c.rows[i]);
                EXPECT_EQ(v.rows[i].substr(77 - c.first_col, 3), want) << c.name << " row " << i;
            }
        }
        const std::string note = c.note;
        if (note.empty()) {
            for (int i = shown; i < c.term_rows; ++i)
                EXPECT_EQ(v.rows[i], std::string(c.term_cols, ' ')) << c.name << " row " << i;
        } else {
            std::string last = v.rows[c.term_rows - 1];
            EXPECT_EQ(last.substr(0, note.size()), note) << c.name;
            EXPECT_EQ(v.attrs[c.term_rows - 1].substr(0, 2), "70") << c.name;
            EXPECT_EQ(v.attrs[c.term_rows - 1].substr(2 * (c.term_cols - 1)), "70") << c.name;   // the whole row
        }
        EXPECT_EQ(v.cursor, c.cursor) << c.name;
    }
}

// The part shown moves only as far as the cursor needs, and the next frame
// sends only what changed on the terminal.
TEST(FrameBuilder, TheCutViewFollowsTheCursor) {
    TestScreen s = numbered_screen(50);
    FrameBuilder b;
    b.set_terminal_size(80, 25);
    s.cursor_row = 49;
    std::string bytes = frame(b, s);
    s.cursor_row = 30;   // still in view: nothing moves
    std::string moved = frame(b, s);
    EXPECT_LT(moved.size(), 16u);
    bytes += moved;
    PyteView v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(shown_rows(v, 24), row_range({{26, 49}}));
    EXPECT_EQ(v.cursor, "0 4 0");
    s.cursor_row = 10;   // above: the view starts at the cursor's row
    bytes += frame(b, s);
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(shown_rows(v, 24), row_range({{10, 33}}));
    EXPECT_EQ(v.rows[24].substr(0, 44), "Screen cut to the terminal: rows 11-34 of 50");
    s.cursor_row = 34;   // one below: one row further
    bytes += frame(b, s);
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(shown_rows(v, 24), row_range({{11, 34}}));
    EXPECT_EQ(v.cursor, "0 23 0");
    // Writing on a row shown changes only that row on the terminal.
    s.put(10, 20, "new", 0x0A);
    std::string one = frame(b, s);
    EXPECT_LT(one.size(), 40u);
    bytes += one;
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(v.rows[9].substr(0, 13), "r20       new");
    // The screen back to fit the terminal (25 lines): all of it, no note.
    TestScreen small = numbered_screen(25);
    bytes += frame(b, small);
    v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(shown_rows(v, 25), row_range({{0, 24}}));
}

TEST(FrameBuilder, LeavingACutViewErasesTheNote) {
    TestScreen s = numbered_screen(50);
    s.cursor_row = 49;
    FrameBuilder b;
    b.set_terminal_size(80, 25);
    std::string bytes = frame(b, s);
    b.leave(s.view(), bytes);
    PyteView v = run_pyte(bytes, 80, 25);
    EXPECT_EQ(shown_rows(v, 24), row_range({{26, 49}}));
    EXPECT_EQ(v.rows[24], std::string(80, ' '));
    EXPECT_EQ(v.cursor, "0 24 0");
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
    TestPty pty;
    ASSERT_GE(pty.master, 0);
    const int master = pty.master, slave = pty.slave;
    const char* name = pty.name;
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
}


// A terminal whose size changes (SIGWINCH) is drawn again at once, for its
// new size, without waiting for the screen or the clock to change; the rows
// the status bar flags stay in view on the short terminal.
TEST_F(RendererTest, AResizedTerminalIsDrawnAgainAtOnce) {
    TestPty pty;
    const int master = pty.master;
    ASSERT_GE(master, 0);
    ASSERT_TRUE(renderer_start(pty.name));
    for (uint8_t r = 1; r <= 25; ++r) {
        crt::gotoxy(1, r);
        crt::write_text("line " + std::to_string(r));
    }
    render_now();
    PyteView v = run_pyte(drain(master), 80, 25);
    EXPECT_EQ(v.rows[24].substr(0, 8), "line 25 ");

    pty.resize(80, 20);
    render_now();   // the stepped clock has not moved: only the signal tells
    std::string bytes = drain(master);
    ASSERT_FALSE(bytes.empty());
    v = run_pyte(bytes, 80, 20);
    EXPECT_EQ(v.rows[0].substr(0, 8), "line 7  ");
    EXPECT_EQ(v.rows[18].substr(0, 8), "line 25 ");
    EXPECT_EQ(v.rows[19].substr(0, 45), "Screen cut to the terminal: rows 7-25 of 25  ");

    renderer_keep_top_rows(2);   // the bar shows its two rows
    render_now();
    bytes += drain(master);
    v = run_pyte(bytes, 80, 20);
    EXPECT_EQ(v.rows[0].substr(0, 8), "line 1  ");
    EXPECT_EQ(v.rows[1].substr(0, 8), "line 2  ");
    EXPECT_EQ(v.rows[2].substr(0, 8), "line 9  ");
    EXPECT_EQ(v.rows[18].substr(0, 8), "line 25 ");
    EXPECT_EQ(v.rows[19].substr(0, 44), "Screen cut to the terminal: rows 1-2, 9-25 o");

    pty.resize(80, 30);   // larger than the screen: all of it, no note
    render_now();
    v = run_pyte(drain(master), 80, 30);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(v.rows[r].substr(0, 8), ("line " + std::to_string(r + 1) + "   ").substr(0, 8));
    EXPECT_EQ(v.rows[25], std::string(80, ' '));
    EXPECT_EQ(v.rows[29], std::string(80, ' '));
    renderer_stop();
}

// The switch to 50 lines (VGA) and back, through the renderer: a terminal of
// 50 rows shows all of them; one of 25 shows the rows around the cursor.
TEST_F(RendererTest, TheTallScreenOnATallTerminalAndOnAShortOne) {
    TestPty pty;
    ASSERT_GE(pty.master, 0);
    pty.resize(80, 50);
    ASSERT_TRUE(renderer_start(pty.name));
    crt::text_mode(crt::MODE_CO80 + crt::MODE_FONT8X8);
    ASSERT_EQ(crt::screen_rows(), 50);
    crt::write_text("first of fifty");
    crt::gotoxy(1, 50);
    crt::write_text("row fifty");
    render_now();
    PyteView v = run_pyte(drain(pty.master), 80, 50);
    ASSERT_EQ(v.rows.size(), 50u);
    EXPECT_EQ(v.rows[0].substr(0, 14), "first of fifty");
    EXPECT_EQ(v.rows[49].substr(0, 9), "row fifty");
    EXPECT_EQ(v.cursor, "9 49 0");

    pty.resize(80, 25);
    render_now();
    v = run_pyte(drain(pty.master), 80, 25);
    EXPECT_EQ(v.rows[23].substr(0, 9), "row fifty");
    EXPECT_EQ(v.rows[24].substr(0, 44), "Screen cut to the terminal: rows 27-50 of 50");

    crt::text_mode(crt::MODE_CO80);   // back to 25 lines: the whole screen again
    crt::write_text("back to 25");
    render_now();
    v = run_pyte(drain(pty.master), 80, 25);
    EXPECT_EQ(v.rows[0].substr(0, 10), "back to 25");
    EXPECT_EQ(v.rows[24], std::string(80, ' '));
    renderer_stop();
}

// The sysop's beep (200 Hz for 5 ms) and a kill-mark sweep (4000 down to
// 2000 Hz, 1 ms a step) ring the terminal's bell once each with VEXLOR_BELL
// on; muted, no bell, and the tones take the same time on the machine clock.
TEST_F(RendererTest, EachBeepAndSweepRingsOneBellAndMutingKeepsTheTiming) {
    TestPty pty;
    const int master = pty.master;
    ASSERT_GE(master, 0);
    setenv("VEXLOR_BELL", "on", 1);
    ASSERT_TRUE(renderer_start(pty.name));
    render_now();
    drain(master);
    auto beep_and_sweep = [&] {
        crt::clear_tone_log();
        const int64_t start = monotonic_ms();
        crt::sound(200);
        crt::delay(5);
        crt::nosound();
        const int64_t beep_ms = monotonic_ms() - start;
        for (int hz = 4000; hz >= 2000; --hz) {
            crt::sound(static_cast<uint16_t>(hz));
            crt::delay(1);
        }
        crt::nosound();
        EXPECT_EQ(beep_ms, 5);
        EXPECT_EQ(monotonic_ms() - start, 5 + 2001);
        EXPECT_EQ(crt::tone_log().size(), 2u + 2001 + 1);
        std::string got = drain(master, 200);
        return static_cast<int>(std::count(got.begin(), got.end(), '\x07'));
    };
    EXPECT_EQ(beep_and_sweep(), 2);
    crt::mute_terminal_bell(true);
    EXPECT_EQ(beep_and_sweep(), 0);
    crt::mute_terminal_bell(false);
    EXPECT_EQ(beep_and_sweep(), 2);
    unsetenv("VEXLOR_BELL");
    renderer_stop();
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
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_CONSOLE=/no/such/dir/tty: accepts none, terminal, the path of a terminal device, or unix:PATH");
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
