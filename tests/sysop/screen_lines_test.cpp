/*
 * Checks the switch between 25 lines and the tall screen, which has 50 lines on VGA and 43 on EGA.
 * Each test builds a machine with a chosen adapter, then toggles through toggle_screen_lines or
 * Shift+End. The row count, tall_screen, the window, the status bar and the ANSI interpreter's
 * last row have to change together, and on adapters without a tall screen the height must stay at
 * 25.
 */
#include "sysop/screen_lines.h"

#include <gtest/gtest.h>

#include <optional>

#include "console/status_bar.h"
#include "machine/core/machine.h"
#include "machine/video/video.h"
#include "support/scoped_env.h"
#include "sysop/sysop_fixture.h"
#include "terminal/output.h"

namespace {

// A machine with the given adapter, for the length of a test case.
class MachineWithAdapter {
public:
    explicit MachineWithAdapter(const char* adapter) : adapter_("VEXLOR_ADAPTER", adapter) {
        machine_.emplace();   // a fresh machine reads the setting
        install_video_services();
    }

private:
    // Has to come before machine_: the setting must be in place when the machine is made, and
    // members are destroyed in reverse, so the machine goes before the setting does.
    ScopedEnv adapter_;
    std::optional<Machine> machine_;
};

class ScreenLines : public SysopTest {};

TEST_F(ScreenLines, TheAdapterTestSeesEgaAndVgaOnly) {
    struct Case {
        const char* adapter;
        bool present;
    } cases[] = {{"vga", true}, {"ega", true}, {"cga", false}, {"mda", false}};
    for (const Case& c : cases) {
        MachineWithAdapter m(c.adapter);
        EXPECT_EQ(ega_or_vga_present(), c.present) << c.adapter;
    }
}

TEST_F(ScreenLines, ToggleGoesTallOnEgaAndVgaAndBackTo25) {
    struct Case {
        const char* adapter;
        bool mono;
        uint8_t tall_rows;   // after the first toggle
        uint8_t short_mode;  // the mode of 25 lines
    } cases[] = {
        {"vga", false, 50, 3}, {"ega", false, 43, 3}, {"cga", false, 25, 3}, {"mda", true, 25, 7},
    };
    for (const Case& c : cases) {
        MachineWithAdapter m(c.adapter);
        // Set by hand to match the adapter; mode 7 is the monochrome text mode, so mda returns to
        // 7 where the others return to 3.
        monochrome = c.mono;
        reset_screen_lines();
        crt::text_mode(c.short_mode);
        // Yellow on blue differs from the usual attribute, so a mode change that reset the colour
        // would show up here.
        crt::text_attr = 0x1E;
        for (int round = 0; round < 2; ++round) {
            toggle_screen_lines();
            EXPECT_EQ(crt::screen_rows(), c.tall_rows) << c.adapter << " round " << round;
            EXPECT_EQ(tall_screen, c.tall_rows > 25) << c.adapter;
            EXPECT_EQ(video::mode(), c.short_mode) << c.adapter << ": the tall mode is mode 3 with the 8x8 font";
            EXPECT_EQ(crt::window_min_y(), 1) << c.adapter;
            EXPECT_EQ(crt::window_max_y(), c.tall_rows) << c.adapter;
            EXPECT_EQ(crt::text_attr, 0x1E) << c.adapter << ": the attribute stays";
            toggle_screen_lines();
            EXPECT_EQ(crt::screen_rows(), 25) << c.adapter << " round " << round;
            EXPECT_FALSE(tall_screen) << c.adapter;
            EXPECT_EQ(video::mode(), c.short_mode) << c.adapter;
            EXPECT_EQ(crt::window_max_y(), 25) << c.adapter;
            EXPECT_EQ(crt::text_attr, 0x1E) << c.adapter;
        }
    }
}

TEST_F(ScreenLines, ShiftEndKeepsTheBarAboveTheOutput) {
    MachineWithAdapter m("vga");
    caller.set_user_name("Night Owl");
    press(keys::F1 + keys::SHIFT_END + "x");
    EXPECT_EQ(wait_key(), 'x');
    EXPECT_TRUE(tall_screen);
    EXPECT_EQ(crt::screen_rows(), 50);
    EXPECT_TRUE(bar_shown);
    EXPECT_EQ(screen_row(1).substr(0, 16), " User [Night Owl");
    EXPECT_EQ(crt::window_min_y(), 3);
    EXPECT_EQ(crt::window_max_y(), 50);
    for (int i = 1; i <= 60; ++i) print_line("out " + std::to_string(i));
    EXPECT_EQ(screen_row(1).substr(0, 16), " User [Night Owl");
    // The newline after the last text leaves the cursor on row 50, so the text itself is one row
    // higher; the window's first row, 3, then holds "out 14".
    EXPECT_EQ(screen_row(49), "out 60");

    press(keys::SHIFT_END + "x");
    wait_key();
    EXPECT_FALSE(tall_screen);
    EXPECT_EQ(crt::screen_rows(), 25);
    EXPECT_EQ(screen_row(1).substr(0, 16), " User [Night Owl");
    EXPECT_EQ(crt::window_min_y(), 3);
    EXPECT_EQ(crt::window_max_y(), 25);

    press(keys::F10 + keys::SHIFT_END + "x");   // without the bar: the whole screen
    wait_key();
    EXPECT_EQ(crt::window_min_y(), 1);
    EXPECT_EQ(crt::window_max_y(), 50);
}

TEST_F(ScreenLines, AnsiEraseReachesTheLastRowOfTheTallScreen) {
    MachineWithAdapter m("vga");
    toggle_screen_lines();
    for (int i = 1; i <= 50; ++i) print_line("row " + std::to_string(i));
    print("\x1b[10;1H\x1b[0J");
    // Fifty lines, each with a newline, scroll the 50-row screen by one, so screen row 9 holds
    // "row 10" and the erase starts on what was "row 11".
    EXPECT_EQ(screen_row(9), "row 10");
    EXPECT_EQ(screen_row(10), "");
    EXPECT_EQ(screen_row(30), "");
    EXPECT_EQ(screen_row(50), "") << "ESC [ 0 J erases to the end of the 50-line screen";
    toggle_screen_lines();
    // The interpreter keeps its own row count, which has to fall back as well, or a later erase
    // would aim past row 25.
    EXPECT_EQ(local_screen.settings.screen_rows, 25);
}

TEST_F(ScreenLines, WithoutEgaOrVgaItIsAlways25Lines) {
    MachineWithAdapter m("cga");
    for (int i = 0; i < 3; ++i) {
        press(keys::SHIFT_END + "x");
        wait_key();
        EXPECT_EQ(crt::screen_rows(), 25);
        EXPECT_FALSE(tall_screen);
    }
}

}  // namespace
