// The video BIOS: modes and the BIOS data area, cursor, scrolling, character
// writes, the adapter answers and the fast console output with and without
// ANSI.SYS.
#include <string>

#include "machine/core/cpu.h"
#include "machine/core/memory.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "machine/core/settings.h"
#include "support/machine_fixture.h"
#include "support/scoped_env.h"

namespace {

Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    intr(0x10, r);
    return r;
}

std::string screen_text(uint8_t row, uint8_t from, uint8_t n) {
    std::string s;
    for (uint8_t i = 0; i < n; ++i) s += static_cast<char>(crt::char_at(static_cast<uint8_t>(from + i), row));
    return s;
}

class VideoTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        crt::text_attr = 0x07;
        crt::direct_video = true;
    }
};

TEST_F(VideoTest, StartsInColourTextModeWithTheBiosDataArea) {
    ScopedEnv a("VEXLOR_ADAPTER", nullptr), v("VEXLOR_VIDEO", nullptr);
    install_video_services();
    EXPECT_EQ(peek(0x40, BDA_VIDEO_MODE), 3);
    EXPECT_EQ(peekw(0x40, BDA_SCREEN_COLS), 80);
    EXPECT_EQ(peek(0x40, BDA_ROWS_MINUS_1), 24);
    EXPECT_EQ(peekw(0x40, BDA_CURSOR_SHAPE), 0x0607);
    EXPECT_EQ(video::segment(), 0xB800);
    // A blank screen: spaces in light grey on black.
    EXPECT_EQ(*mem_ptr(0xB800, 0), ' ');
    EXPECT_EQ(*mem_ptr(0xB800, 1), 0x07);
    EXPECT_EQ(*mem_ptr(0xB800, 80 * 25 * 2 - 1), 0x07);
    Regs r = int10(0x0F00);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bh(), 0);
}

TEST_F(VideoTest, MonoVideoStartsInMode7AtB000) {
    ScopedEnv v("VEXLOR_VIDEO", "mono");
    install_video_services();
    EXPECT_EQ(peek(0x40, BDA_VIDEO_MODE), 7);
    EXPECT_EQ(video::segment(), 0xB000);
    EXPECT_EQ(peekw(0x40, BDA_CURSOR_SHAPE), 0x0B0C);
    crt::write_char('M');
    EXPECT_EQ(*mem_ptr(0xB000, 0), 'M');
    EXPECT_EQ(*mem_ptr(0xB800, 0), 0);   // colour memory untouched
    // A mono display cannot take a colour mode.
    int10(0x0003);
    EXPECT_EQ(video::mode(), 7);
}

TEST_F(VideoTest, ModeSetClearsAndResetsTheCursorUnlessBit7) {
    install_video_services();
    crt::write_text("abc");
    int10(0x0200, 0, 0, 0x0A05);   // row 10, column 5
    int10(0x0083);                  // mode 3, keep the screen
    EXPECT_EQ(crt::char_at(0, 0), 'a');
    EXPECT_EQ(video::cursor_col(), 0);
    EXPECT_EQ(video::cursor_row(), 0);
    int10(0x0003);
    EXPECT_EQ(crt::char_at(0, 0), ' ');
    int10(0x0001);   // 40 columns
    EXPECT_EQ(peekw(0x40, BDA_SCREEN_COLS), 40);
    EXPECT_EQ(crt::screen_cols(), 40);
}

TEST_F(VideoTest, EightByEightFontGivesFiftyLinesOnVgaAndFortyThreeOnEga) {
    struct Case {
        const char* adapter;
        uint8_t rows;
    } cases[] = {{"vga", 50}, {"ega", 43}, {"cga", 25}, {"mda", 25}};
    for (const Case& c : cases) {
        ScopedEnv a("VEXLOR_ADAPTER", c.adapter);
        Machine m;   // a fresh machine reads the setting
        install_video_services();
        int10(0x1112);
        EXPECT_EQ(video::rows(), c.rows) << c.adapter;
        EXPECT_EQ(peek(0x40, BDA_ROWS_MINUS_1), c.rows - 1) << c.adapter;
        int10(video::mode());   // a mode set goes back to 25 lines
        EXPECT_EQ(video::rows(), 25) << c.adapter;
    }
}

// The switch between 25 and 43/50 lines as a program makes it: the EGA/VGA
// test (AX 1200h, BL 10h, CX preset to FFFFh), mode 259 (mode 3 with the 8x8
// font), then mode 3 or 7 back; the rows byte at 0040:0084 follows, and so do
// the rows a writer can use.
TEST_F(VideoTest, ScreenLinesSwitchByAdapter) {
    struct Case {
        const char* adapter;
        const char* video;
        bool ega_or_vga;
        uint8_t tall_rows;
        uint8_t back_mode;
    } cases[] = {
        {"vga", "colour", true, 50, 3}, {"ega", "colour", true, 43, 3}, {"cga", "colour", false, 25, 3},
        {"mda", "mono", false, 25, 7},  {"vga", "mono", true, 50, 7},
    };
    for (const Case& c : cases) {
        ScopedEnv a("VEXLOR_ADAPTER", c.adapter), v("VEXLOR_VIDEO", c.video);
        Machine m;
        install_video_services();
        const std::string name = std::string(c.adapter) + "/" + c.video;
        Regs r = int10(0x1200, 0x0010, 0xFFFF);
        EXPECT_EQ(r.cx != 0xFFFF, c.ega_or_vga) << name;
        crt::text_attr = 0x1E;
        crt::text_mode(crt::MODE_CO80 + crt::MODE_FONT8X8);
        EXPECT_EQ(peek(0x40, BDA_ROWS_MINUS_1) + 1, c.tall_rows) << name;
        EXPECT_EQ(crt::screen_rows(), c.tall_rows) << name;
        EXPECT_EQ(crt::window_max_y(), c.tall_rows) << name;
        EXPECT_EQ(crt::text_attr, 0x1E) << name;
        crt::gotoxy(1, c.tall_rows);
        crt::write_text("last\r\n");   // writing on the last row scrolls the tall screen
        EXPECT_EQ(screen_text(static_cast<uint8_t>(c.tall_rows - 2), 0, 4), "last") << name;
        Regs q = int10(0x1130, 0x0000);   // font information: rows - 1 in DL on EGA/VGA
        if (c.ega_or_vga) {
            EXPECT_EQ(q.dl() + 1, c.tall_rows) << name;
        }
        crt::text_mode(c.back_mode);
        EXPECT_EQ(video::mode(), c.back_mode) << name;
        EXPECT_EQ(peek(0x40, BDA_ROWS_MINUS_1), 24) << name;
        EXPECT_EQ(crt::screen_rows(), 25) << name;
        EXPECT_EQ(crt::window_max_y(), 25) << name;
    }
}

TEST_F(VideoTest, EgaInformationAndDisplayCombinationByAdapter) {
    struct Case {
        const char* adapter;
        bool ega_info;
        bool vga_combination;
    } cases[] = {{"vga", true, true}, {"ega", true, false}, {"cga", false, false}, {"mda", false, false}};
    for (const Case& c : cases) {
        ScopedEnv a("VEXLOR_ADAPTER", c.adapter);
        Machine m;
        install_video_services();
        Regs r = int10(0x1200, 0x0010, 0xFFFF);
        EXPECT_EQ(r.cx != 0xFFFF, c.ega_info) << c.adapter;
        Regs d = int10(0x1A00);
        EXPECT_EQ(d.al() == 0x1A, c.vga_combination) << c.adapter;
        if (c.vga_combination) {
            EXPECT_EQ(d.bl(), 0x08);
        }
    }
}

TEST_F(VideoTest, CursorPositionAndShapeThroughTheBios) {
    install_video_services();
    int10(0x0200, 0, 0, 0x0C22);   // row 12, column 34
    EXPECT_EQ(peek(0x40, BDA_CURSOR_POS), 34);
    EXPECT_EQ(peek(0x40, BDA_CURSOR_POS + 1), 12);
    int10(0x0100, 0, 0x2000);      // hidden
    EXPECT_TRUE(video::cursor_hidden());
    int10(0x0100, 0, 0x0407);      // half
    EXPECT_FALSE(video::cursor_hidden());
    Regs r = int10(0x0300);
    EXPECT_EQ(r.dx, 0x0C22);
    EXPECT_EQ(r.cx, 0x0407);
    EXPECT_EQ(peek(0x40, BDA_CURSOR_SHAPE), 0x07);
    EXPECT_EQ(peek(0x40, BDA_CURSOR_SHAPE + 1), 0x04);
}

TEST_F(VideoTest, WriteCharacterFunctionsKeepTheCursor) {
    install_video_services();
    int10(0x0200, 0, 0, 0x014E);                 // row 1, column 78
    int10(0x0941, 0x001E, 4);                    // "AAAA" in yellow on blue, wrapping to row 2
    EXPECT_EQ(screen_text(1, 78, 2), "AA");
    EXPECT_EQ(screen_text(2, 0, 3), "AA ");
    EXPECT_EQ(crt::attr_at(79, 1), 0x1E);
    EXPECT_EQ(crt::attr_at(1, 2), 0x1E);
    EXPECT_EQ(video::cursor_col(), 78);
    int10(0x0A42, 0, 1);                         // 'B', attribute kept
    EXPECT_EQ(crt::char_at(78, 1), 'B');
    EXPECT_EQ(crt::attr_at(78, 1), 0x1E);
    Regs r = int10(0x0800);
    EXPECT_EQ(r.ax, 0x1E42);
    // Past the end of the screen nothing is written.
    int10(0x0200, 0, 0, 0x184F);
    int10(0x0943, 0x0007, 10);
    EXPECT_EQ(crt::char_at(79, 24), 'C');
    EXPECT_EQ(crt::char_at(0, 0), ' ');
}

TEST_F(VideoTest, ScrollUpDownAndClearARectangle) {
    install_video_services();
    for (uint8_t r = 0; r < 5; ++r) {
        int10(0x0200, 0, 0, static_cast<uint16_t>(r << 8));
        int10(static_cast<uint16_t>(0x0900 | ('0' + r)), 0x0007, 3);
    }
    int10(0x0601, 0x1F00, 0x0001, 0x0301);   // rows 0-3, column 1 only, up by one, fill attribute 1Fh
    EXPECT_EQ(screen_text(0, 0, 3), "010");
    EXPECT_EQ(screen_text(2, 0, 3), "232");
    EXPECT_EQ(screen_text(3, 0, 3), "3 3");
    EXPECT_EQ(crt::attr_at(1, 3), 0x1F);
    EXPECT_EQ(screen_text(4, 0, 3), "444");   // outside the rectangle
    int10(0x0702, 0x0700, 0x0000, 0x044F);   // down by two, rows 0-4
    EXPECT_EQ(screen_text(0, 0, 3), "   ");
    EXPECT_EQ(screen_text(2, 0, 3), "010");
    EXPECT_EQ(screen_text(4, 0, 3), "232");
    int10(0x0600, 0x4E00, 0x0000, 0x184F);   // AL=0 clears
    EXPECT_EQ(screen_text(4, 0, 3), "   ");
    EXPECT_EQ(crt::attr_at(79, 24), 0x4E);
}

TEST_F(VideoTest, TeletypeActsOnControlsAndScrollsAtTheBottom) {
    install_video_services();
    crt::clear_tone_log();
    int10(0x0200, 0, 0, 0x184E);   // row 24, column 78
    for (uint8_t c : std::string("xy\rz\bw\a")) int10(static_cast<uint16_t>(0x0E00 | c));
    // "x" at 78, "y" at 79 wraps: the screen scrolls, the cursor is at row 24 column 0.
    EXPECT_EQ(screen_text(23, 78, 2), "xy");
    EXPECT_EQ(crt::char_at(0, 24), 'w');   // "z" then BS then "w" over it
    EXPECT_EQ(video::cursor_col(), 1);
    EXPECT_EQ(video::cursor_row(), 24);
    ASSERT_FALSE(crt::tone_log().empty());
    EXPECT_EQ(crt::tone_log().front().hz, 800);
}

TEST_F(VideoTest, FastConsoleOutputWithoutAnsiSysShowsEscapesAsCharacters) {
    ScopedEnv s("VEXLOR_ANSI_SYS", "0");
    Machine m;
    install_video_services();
    for (uint8_t c : std::string("\x1b[2JA")) {
        Regs r;
        r.set_al(c);
        intr(0x29, r);
    }
    EXPECT_EQ(screen_text(0, 0, 5), "\x1b[2JA");
}

TEST_F(VideoTest, FastConsoleOutputWithAnsiSysInterpretsSequences) {
    ScopedEnv s("VEXLOR_ANSI_SYS", "1");
    Machine m;
    install_video_services();
    auto out = [](const std::string& text) {
        for (uint8_t c : text) {
            Regs r;
            r.set_al(c);
            intr(0x29, r);
        }
    };
    out("junk\x1b[2J\x1b[1;33;44mHi\x1b[0m");
    EXPECT_EQ(screen_text(0, 0, 4), "Hi  ");
    EXPECT_EQ(crt::attr_at(0, 0), 0x1E);
    out("\x1b[5;10H\x1b[7mR\x1b[s\x1b[3A\x1b[2Cu\x1b[u!");
    EXPECT_EQ(crt::char_at(9, 4), 'R');
    EXPECT_EQ(crt::attr_at(9, 4), 0x70);
    EXPECT_EQ(crt::char_at(12, 1), 'u');
    EXPECT_EQ(crt::char_at(10, 4), '!');
    out("\x1b[0m\x1b[1;1H\x1b[K");
    EXPECT_EQ(screen_text(0, 0, 2), "  ");
    EXPECT_EQ(crt::attr_at(1, 0), 0x07);
    // Erasing from the cursor keeps what is left of it.
    out("\x1b[3;1HABCD\x1b[3;3H\x1b[K");
    EXPECT_EQ(screen_text(2, 0, 5), "AB   ");
    EXPECT_EQ(video::cursor_col(), 2);
    EXPECT_EQ(video::cursor_row(), 2);
    out("\x1b[99;99Hz");   // clipped to the last row and column, then wraps and scrolls
    EXPECT_EQ(crt::char_at(79, 23), 'z');
}

TEST_F(VideoTest, BadAdapterSettingStopsWithOneLine) {
    ScopedEnv a("VEXLOR_ADAPTER", "hercules");
    EXPECT_EXIT(
        {
            Machine m;
            install_video_services();
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_ADAPTER=hercules: accepts vga, ega, cga or mda");
}

}  // namespace
