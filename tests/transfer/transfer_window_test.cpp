// The transfer window on the local screen, the Esc that ends a transfer and
// the send-file command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "call/door_state.h"
#include "machine/core/event_log.h"
#include "machine/core/memory.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "machine/video/video.h"
#include "terminal/local_screen.h"
#include "transfer/send_file.h"
#include "transfer/transfer_fixture.h"
#include "transfer/transfer_window.h"

namespace {

bool has_line_ending(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& l : lines)
        if (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0) return true;
    return false;
}

// Draws the transfer window on the emulated text screen, reads the cells back, and checks that
// closing it leaves the screen as it was. SetUp fills the screen with a pattern, gives window,
// cursor and colour known values and keeps a snapshot, against which expect_screen_as_before
// compares. The drawing tests fill a TransferRecord by hand and call window_display_hook in a
// fixed order: open (true, false), update (false, false), close (false, true). The send_file tests
// run against the scripted receiver, whose hook looks at the screen or pushes a key while data is
// flowing.
class TransferWindowTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        install_video_services();
        crt::text_mode(crt::MODE_CO80);
        local_screen_init();
        // A screen the window must leave as it was: every cell and colour
        // different, a smaller output window, the cursor inside it.
        for (uint8_t row = 0; row < 25; ++row)
            for (uint8_t col = 0; col < 80; ++col) {
                uint8_t* cell = video::cell(col, row);
                // A row is 80 cells, three alphabets and two letters, so row 1 starts with 'C'
                // under row 0's 'A'. A restore that is off by a row or a column therefore shows
                // up.
                cell[0] = static_cast<uint8_t>('A' + (row * 80 + col) % 26);
                // The mask keeps the attribute in seven bits, so bit 7 stays clear in every cell.
                cell[1] = static_cast<uint8_t>((row * 7 + col) & 0x7F);
            }
        crt::window(1, 1, 80, 23);
        crt::gotoxy(17, 9);
        crt::text_attr = 0x1E;
        set_cursor_shape('B');
        // The snapshot has to follow the fill and precede any window, because it is the reference
        // for the whole test.
        before_ = screen();
        // This value is no member of the fixture and would carry over the bar of an earlier test.
        bar_last_sent = 0;
    }
    std::vector<uint8_t> screen() const {
        const uint8_t* p = video::cell(0, 0);
        // 80 columns by 25 rows at two bytes a cell, character then attribute, make 4000 bytes.
        return std::vector<uint8_t>(p, p + 4000);
    }
    // Text of row y (1-based) from column x, n characters.
    static std::string text_at(int x, int y, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(crt::char_at(static_cast<uint8_t>(x - 1 + i), static_cast<uint8_t>(y - 1)));
        return s;
    }
    void expect_screen_as_before() {
        // Comparing inside EXPECT_TRUE keeps a failure to one line instead of a dump of both
        // vectors.
        EXPECT_TRUE(screen() == before_) << "the screen under the window";
        EXPECT_EQ(crt::window_max_y(), 23);
        EXPECT_EQ(crt::wherex(), 17);
        EXPECT_EQ(crt::wherey(), 9);
        EXPECT_EQ(crt::text_attr, 0x1E);
        EXPECT_FALSE(video::cursor_hidden());
        EXPECT_EQ(cursor_shape_letter(), 'B');
    }
    std::vector<uint8_t> before_;
};

TEST_F(TransferWindowTest, FrameAndFieldsAt230CharactersASecondOn2400Bits) {
    window_title = "DownLoading";
    ZmodemSender& z = make_sender("C:\\X");
    TransferRecord& t = z.transfer;
    t.file_name = "D:\\FILES\\TEST.ZIP";
    t.file_size = 12345;
    window_display_hook(z, true, false);
    EXPECT_TRUE(video::cursor_hidden());
    EXPECT_EQ(text_at(1, 1, 79), " " + std::string(64, '\xc4') + "[DownLoading]-");
    EXPECT_EQ(text_at(1, 2, 11), " FileName-:");
    EXPECT_EQ(text_at(1, 8, 79), " \xb3 " + std::string(74, '\xb1') + " \xb3");
    EXPECT_EQ(text_at(1, 10, 79),
              " \xc4\xc4\xc4\xc4\xc4\xc4\xc4[Vexlor V2.66 INTERNAL Z-MODEM TRANSFER WINDOW (c) 2026 Korven]"
              "\xc4\xc4\xc4\xc4\xc4\xc4\xc4 ");
    // The frame in the bar colours (light grey background, black), the names highlighted.
    EXPECT_EQ(crt::attr_at(0, 0), 0x70);
    EXPECT_EQ(crt::attr_at(9, 9), 0x74);   // the "V" of Vexlor
    // Nothing of the window goes to the caller.
    EXPECT_TRUE(line->sent.empty());

    // Ten seconds of 230 characters a second on a 2400 bit/s line.
    t.port->baud = 2400;
    timer_set_ticks(t.elapsed_timer, 1);
    clock().advance_ms(10000);
    t.elapsed_ticks = timer_elapsed_ticks(t.elapsed_timer);
    ASSERT_EQ(t.elapsed_ticks, 182);
    t.bytes_transferred = 2300;
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(12, 2, 9), " TEST.ZIP");
    EXPECT_EQ(text_at(18, 5, 6), "  0:10");
    EXPECT_EQ(text_at(38, 4, 8), "   12345");
    EXPECT_EQ(text_at(38, 5, 8), "    2300");
    EXPECT_EQ(text_at(38, 6, 8), "   10045");
    EXPECT_EQ(text_at(69, 4, 5), "  230");
    EXPECT_EQ(text_at(69, 5, 5), "   96");
    EXPECT_EQ(text_at(69, 6, 5), "    0");
    EXPECT_EQ(text_at(4, 8, 74), std::string(13, '\xdb') + std::string(61, '\xb1'));
    EXPECT_EQ(crt::attr_at(3, 7), 0x74);
    // The frame's rows stay whole around the values.
    EXPECT_EQ(text_at(1, 3, 79), " " + std::string(78, '\xc4'));
    EXPECT_EQ(text_at(47, 4, 5), "Bytes");
    EXPECT_EQ(text_at(18, 4, 6), "  0:53");   // the whole file at 230 a second

    // A resume from 1150: only the 1150 bytes after it went in these ten
    // seconds, and only the 11195 after it are to send.
    t.start_offset = 1150;
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(69, 4, 5), "  115");
    EXPECT_EQ(text_at(69, 5, 5), "   48");
    EXPECT_EQ(text_at(18, 4, 6), "  1:37");
    EXPECT_EQ(text_at(18, 6, 6), "  1:27");
    t.start_offset = 0;

    // A reposition lowers what was sent: the bar is drawn empty, then shorter.
    t.bytes_transferred = 1234;
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(4, 8, 74), std::string(7, '\xdb') + std::string(67, '\xb1'));
    // All sent: a full bar.
    t.bytes_transferred = 12345;
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(4, 8, 74), std::string(74, '\xdb'));
    EXPECT_EQ(text_at(38, 6, 8), "       0");

    window_display_hook(z, false, true);
    expect_screen_as_before();
}

// No size and no elapsed time are set, so rate, per cent and bar have no divisor and must come out
// as zero.
TEST_F(TransferWindowTest, EmptyFileAndNoTimeYetShowZeros) {
    ZmodemSender& z = make_sender("C:\\X");
    z.transfer.file_name = "C:\\E.DAT";
    window_display_hook(z, true, false);
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(69, 4, 5), "    0");
    EXPECT_EQ(text_at(69, 5, 5), "    0");
    EXPECT_EQ(text_at(4, 8, 74), std::string(74, '\xb1'));
    window_display_hook(z, false, true);
    expect_screen_as_before();
}

TEST_F(TransferWindowTest, FastLineDoesNotRunOverTheLabels) {
    ZmodemSender& z = make_sender("C:\\X");
    z.transfer.file_name = "C:\\F.DAT";
    z.transfer.file_size = 5000000;
    z.transfer.bytes_transferred = 1000000;
    // A million bytes in one tick is about 18 million characters a second. Five columns cannot
    // hold that, so the value stops at 99999 and the label behind it survives.
    z.transfer.elapsed_ticks = 1;
    window_display_hook(z, true, false);
    window_display_hook(z, false, false);
    EXPECT_EQ(text_at(69, 4, 9), "99999 CPS");
    EXPECT_EQ(text_at(69, 5, 7), "99999 %");
    window_display_hook(z, false, true);
    expect_screen_as_before();
}

TEST_F(TransferWindowTest, FortyColumnColourScreenComesBackToo) {
    crt::text_mode(crt::MODE_CO40);
    // The colour screen's memory at B800h, whatever the mode's width.
    uint8_t* colour = mem_ptr(0xB800, 0);
    // The fixture's own snapshot does not fit this mode, so the test lays down a new pattern and
    // keeps its own copy. All 4000 bytes are compared, although a 40-column page takes only 2000
    // of them.
    for (std::size_t i = 0; i < 4000; ++i) colour[i] = static_cast<uint8_t>(i * 13 + 5);
    const std::vector<uint8_t> before(colour, colour + 4000);
    ZmodemSender& z = make_sender("C:\\X");
    z.transfer.file_name = "C:\\F.DAT";
    window_display_hook(z, true, false);
    window_display_hook(z, false, false);
    EXPECT_FALSE(std::vector<uint8_t>(colour, colour + 4000) == before);   // the window is drawn there
    window_display_hook(z, false, true);
    EXPECT_TRUE(std::vector<uint8_t>(colour, colour + 4000) == before);
}

TEST_F(TransferWindowTest, SendFileRunsTheBatchWithTheWindow) {
    const std::string bytes = random_bytes(40000, 12);
    write_host_file("DATA.BIN", bytes);
    door_port = &line->port;
    local_mode = false;
    // A key other than Esc is read and does nothing.
    keyboard::push_key('x', 0x2D);
    bool window_seen = false;
    receiver->before = [&](const Frame& f) {
        // The hook runs before the standard answer, so position does not yet include the block in
        // f. Returning false lets the receiver take the block as usual.
        if (f.kind == Frame::DATA && receiver->position > 8000) window_seen = text_at(1, 2, 11) == " FileName-:";
        return false;
    };
    EXPECT_TRUE(send_file("C:\\DATA.BIN"));
    EXPECT_TRUE(window_seen);
    // The buffer is empty only if the x was taken out during the transfer.
    EXPECT_FALSE(keyboard::key_waiting());
    ASSERT_EQ(receiver->files.size(), 1u);
    EXPECT_TRUE(receiver->files[0].data == bytes);
    expect_screen_as_before();
    EXPECT_EQ(line->port.abort_check, &console_abort_check);
    door_port = nullptr;
}

TEST_F(TransferWindowTest, EscDuringTheTransferCancelsIt) {
    write_host_file("DATA.BIN", random_bytes(60000, 13));
    door_port = &line->port;
    local_mode = false;
    receiver->before = [&](const Frame& f) {
        // With blocks of 1024 bytes, position is 10240 just once, when the eleventh block arrives,
        // so a single Esc is pushed.
        if (f.kind == Frame::DATA && receiver->position == 10240) keyboard::push_key(27, 1);
        return false;
    };
    EXPECT_FALSE(send_file("C:\\DATA.BIN"));
    EXPECT_EQ(port_status, PST_TRANSFER_CANCELLED);
    const std::string cancel = std::string(8, '\x18') + std::string(10, '\x08');
    EXPECT_NE(line->sent.find(cancel), std::string::npos);
    // Some blocks may still go out before the key is read, but fewer than ten after the tenth.
    EXPECT_LT(receiver->position, 20000u);
    // A cancelled batch does not go through the ordinary closing exchange.
    EXPECT_TRUE(headers_of(ZFIN).empty());
    expect_screen_as_before();
    door_port = nullptr;
}

TEST_F(TransferWindowTest, AFailedSendIsLoggedWithTheStatusItEndedWith) {
    // The receiver takes the file but never answers its ZEOF: the waits for
    // its ZRINIT time out, and the send ends with 2923.
    std::string why;
    ASSERT_TRUE(open_log_file(host_file("door.log"), why)) << why;
    write_host_file("DATA.BIN", random_bytes(3000, 14));
    door_port = &line->port;
    local_mode = false;
    receiver->before = [&](const Frame& f) { return f.kind == Frame::HEADER && f.type == ZEOF; };
    EXPECT_FALSE(send_file("C:\\DATA.BIN"));
    EXPECT_EQ(port_status, PST_TIMEOUT);
    close_event_log();
    EXPECT_TRUE(has_line_ending(host_file_lines("door.log"), "Zmodem: C:\\DATA.BIN (3000 bytes) failed (status 2923)"));
    door_port = nullptr;
}

TEST_F(TransferWindowTest, LocalModeSendsNothing) {
    write_host_file("DATA.BIN", "abc");
    door_port = &line->port;
    // The file exists and the port is valid, so local_mode alone must make send_file refuse,
    // before a window is opened.
    local_mode = true;
    EXPECT_FALSE(send_file("C:\\DATA.BIN"));
    EXPECT_TRUE(line->sent.empty());
    EXPECT_TRUE(screen() == before_);
    door_port = nullptr;
}

}  // namespace
