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

};

TEST_F(AnsiAgainstPyte, ScreensAgree) {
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

    const std::vector<std::string> expected = pyte_rows(driver->sent);
    ASSERT_EQ(expected.size(), 25u);
    int differing = 0;
    for (int r = 0; r < 25; ++r) {
        const std::string local = rstrip(crt::row_text(static_cast<uint8_t>(r)));
        EXPECT_EQ(local, expected[r]) << "row " << r + 1;
        differing += local != expected[r];
    }
    EXPECT_EQ(differing, 0);
    // The comparison is not empty: the scrolled screen holds the field rows.
    EXPECT_EQ(expected[3].substr(0, 8), "  1. Fie");
    EXPECT_EQ(expected[24], "last line");
}

}  // namespace
