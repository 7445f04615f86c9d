// The door's own output, rendered twice: by the local interpreter and by an
// independent terminal emulator (python3-pyte). The texts of both screens
// must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "call/door_state.h"
#include "machine/video/crt.h"
#include "support/machine_fixture.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"
#include "terminal/output_fixture.h"

namespace {

// Renders the bytes of a file with pyte on an 80 x 25 screen and prints the
// rows. pyte lacks ESC[s / ESC[u (added as DECSC / DECRC) and, like a VT100,
// does not home the cursor on ESC[2J (added, as ANSI.SYS and BBS terminals do).
const char* PYTE_SCRIPT = R"PY(
import sys, pyte
data = open(sys.argv[1], 'rb').read().decode('cp437')
data = data.replace('\x1b[s', '\x1b7').replace('\x1b[u', '\x1b8').replace('\x1b[2J', '\x1b[2J\x1b[H')
screen = pyte.Screen(80, 25)
stream = pyte.Stream(screen)
stream.feed(data)
for line in screen.display:
    sys.stdout.write(line.rstrip() + '\n')
)PY";

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class AnsiAgainstPyte : public CallerOutputTest {
protected:
    void SetUp() override {
        CallerOutputTest::SetUp();
        caller.set_user_name("Alice Smith");
        caller.set_location("Oslo");
        caller.set_time_left(42);
    }

    std::vector<std::string> pyte_rows(const std::string& bytes) {
        const std::string input = host_file("stream.bin"), script = host_file("render.py");
        write_host_file("stream.bin", bytes);
        write_host_file("render.py", PYTE_SCRIPT);
        std::vector<std::string> rows;
        FILE* p = popen(("/usr/bin/python3 " + script + " " + input).c_str(), "r");
        if (!p) return rows;
        char buf[1024];
        while (fgets(buf, sizeof buf, p)) {
            std::string line(buf);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            rows.push_back(line);
        }
        EXPECT_EQ(pclose(p), 0) << "python3 with pyte failed";
        return rows;
    }

    // The caller's rows as pyte renders what was sent, checked against the
    // local screen's from row first (1-based) on; returns them.
    std::vector<std::string> rows_agree_from(int first) {
        const std::vector<std::string> expected = pyte_rows(driver->sent);
        EXPECT_EQ(expected.size(), 25u);
        if (expected.size() != 25u) return expected;
        int differing = 0;
        for (int r = first - 1; r < 25; ++r) {
            const std::string local = rstrip(crt::row_text(static_cast<uint8_t>(r)));
            EXPECT_EQ(local, expected[r]) << "row " << r + 1;
            differing += local != expected[r];
        }
        EXPECT_EQ(differing, 0);
        return expected;
    }

};

// The door's kinds of output: a clear, texts with codes and macros, moves,
// colours, a saved and restored cursor, a line that wraps, a backspace, and
// lines that scroll the screen.
void draw_sample_screen() {
    print("Noise before the clear");
    clear_screen();
    print_line("|15Korven |07settings for |14@USERNAME@|07 from @LOCATION@");
    print_line("@X1FTime left: @TIMELEFT@@X07 minutes");
    new_line();
    for (uint8_t r = 5; r <= 10; ++r) {
        goto_xy(3, r);
        set_colour(11, 1);
        print("|11" + PString(std::to_string(r - 4)) + ". ");
        set_colour(7, 0);
        print("Field number @X0E" + PString(std::to_string(r)));
    }
    save_cursor();
    goto_xy(1, 22);
    print("|12Status: |10online");
    restore_cursor();
    print(" <- after restore");
    goto_xy(60, 12);
    print("This text runs past the right edge and wraps.");
    goto_xy(10, 14);
    print("abc\b\bX");
    goto_xy(1, 23);
    print_line("line 23");
    print_line("line 24");
    print_line("line 25 scrolls the screen");
    print("last line");
}

TEST_F(AnsiAgainstPyte, ScreensAgree) {
    draw_sample_screen();

    const std::vector<std::string> expected = rows_agree_from(1);
    ASSERT_EQ(expected.size(), 25u);
    // The comparison is not empty: the scrolled screen holds the field rows.
    EXPECT_EQ(expected[3].substr(0, 8), "  1. Fie");
    EXPECT_EQ(expected[24], "last line");
}

// With the status bar's two rows above the output window, the local rows 3
// to 25 are the caller's, and the bar's rows stay as they were.
TEST_F(AnsiAgainstPyte, RowsBelowTheBarAgree) {
    const std::string bar(80, '=');
    crt::gotoxy(1, 1);
    crt::write_text(bar + bar);
    crt::window(1, 3, 80, 25);
    cover_top_rows(local_screen, 2);
    draw_sample_screen();
    goto_xy(1, 2);
    print("written on the bar's second row");
    goto_xy(70, 4);
    print("written");

    const std::vector<std::string> expected = rows_agree_from(3);
    ASSERT_EQ(expected.size(), 25u);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(rstrip(crt::row_text(static_cast<uint8_t>(r))), bar) << "row " << r + 1;
    EXPECT_EQ(expected[3].substr(0, 8), "  1. Fie");
    EXPECT_EQ(expected[1], "written on the bar's second row");
    cover_top_rows(local_screen, 0);
    crt::window(1, 1, 80, 25);
}

}  // namespace
