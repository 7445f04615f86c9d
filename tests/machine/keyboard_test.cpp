// The BIOS keyboard: queue, INT 16h, shift flags, and the key sources
// (FIFO, file, terminal byte encoding) with the Esc decision.
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/memory.h"
#include "machine/keyboard/keyboard.h"
#include "support/machine_fixture.h"

namespace {

Regs int16(uint16_t ax, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.cx = cx;
    intr(0x16, r);
    return r;
}

// A clock that counts as real time (so the keyboard waits for a pause after
// ESC) but moves only when told.
class ManualRealClock : public ClockSource {
public:
    DateTime local_now() override { return DateTime{}; }
    int64_t monotonic_ms() override { return ms; }
    int64_t ms = 1000;
};

class KeyboardTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        keyboard::set_shift_flags(0);
    }
    void TearDown() override {
        keyboard::detach_sources();
        if (writer_ >= 0) close(writer_);
        MachineTest::TearDown();
    }
    // A FIFO named by a path, attached as a key source, with a writer.
    void make_fifo() {
        fifo_ = host_file("keys.fifo");
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        ASSERT_TRUE(keyboard::attach_path(fifo_));
        open_writer();
    }
    void open_writer() {
        writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer_, 0);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string fifo_;
    int writer_ = -1;
};

TEST_F(KeyboardTest, Int16ReportsAndReadsQueuedKeys) {
    Regs r = int16(0x0100);
    EXPECT_TRUE(r.flags & Regs::zero_flag);
    keyboard::push_key('a', 0x1E);
    keyboard::push_key(0, 0x48);
    r = int16(0x0100);
    EXPECT_FALSE(r.flags & Regs::zero_flag);
    EXPECT_EQ(r.ax, 0x1E61);
    r = int16(0x1100);   // the enhanced function sees the same key
    EXPECT_EQ(r.ax, 0x1E61);
    EXPECT_EQ(int16(0x0000).ax, 0x1E61);
    EXPECT_EQ(int16(0x1000).ax, 0x4800);
    EXPECT_TRUE(int16(0x0100).flags & Regs::zero_flag);
    // Function 05h stores a key.
    EXPECT_EQ(int16(0x0500, 0x2C7A).al(), 0);
    EXPECT_EQ(keyboard::read_key(), 0x2C7A);
}

TEST_F(KeyboardTest, QueueHoldsSixtyFourKeysAndDropsMore) {
    for (unsigned i = 0; i < keyboard::queue_size + 5; ++i) keyboard::push_key(static_cast<uint8_t>(i), 0);
    EXPECT_EQ(int16(0x0500, 0x1234).al(), 1);   // full
    for (unsigned i = 0; i < keyboard::queue_size; ++i) ASSERT_EQ(keyboard::read_key(), i);
    EXPECT_FALSE(keyboard::key_waiting());
}

TEST_F(KeyboardTest, ShiftWithANavigationKeyHoldsTheShiftBitsUntilTheNextKey) {
    keyboard::set_shift_flags(keyboard::NUM_LOCK);
    keyboard::feed_terminal_bytes("\x1b[2;2~x");
    EXPECT_EQ(keyboard::read_key(), 0x5200);
    EXPECT_EQ(keyboard::shift_flags(), keyboard::NUM_LOCK | keyboard::LEFT_SHIFT);
    EXPECT_EQ(peek(0x40, BDA_SHIFT_FLAGS), keyboard::NUM_LOCK | keyboard::LEFT_SHIFT);
    EXPECT_EQ(int16(0x0200).al(), keyboard::NUM_LOCK | keyboard::LEFT_SHIFT);
    EXPECT_EQ(keyboard::read_key(), 0x2D78);
    EXPECT_EQ(keyboard::shift_flags(), keyboard::NUM_LOCK);   // the lock bit stays
    keyboard::feed_terminal_bytes("\x1b[1;5C");
    keyboard::read_key();
    Regs r = int16(0x1200);
    EXPECT_EQ(r.al() & keyboard::CTRL, keyboard::CTRL);
    EXPECT_EQ(r.ah() & 0x01, 0x01);   // left Ctrl in the extended flags
}

// The keys the sysop's hotkeys test with Shift, as a terminal sends them:
// the BIOS word and the shift bits at 0040:0017 while the key is the last read.
TEST_F(KeyboardTest, ModifiedKeysReachTheBiosWithTheirShiftBits) {
    const struct {
        const char* name;
        std::string bytes;
        uint16_t word;
        uint8_t flags;
    } cases[] = {
        {"shift up", "\x1b[1;2A", 0x4800, keyboard::LEFT_SHIFT},
        {"shift down rxvt", "\x1b[b", 0x5000, keyboard::LEFT_SHIFT},
        {"shift left", "\x1b[1;2D", 0x4B00, keyboard::LEFT_SHIFT},
        {"shift right", "\x1bO2C", 0x4D00, keyboard::LEFT_SHIFT},
        {"shift page up", "\x1b[5;2~", 0x4900, keyboard::LEFT_SHIFT},
        {"shift page down rxvt", "\x1b[6$", 0x5100, keyboard::LEFT_SHIFT},
        {"shift insert", "\x1b[2;2~", 0x5200, keyboard::LEFT_SHIFT},
        {"shift delete rxvt", "\x1b[3$", 0x5300, keyboard::LEFT_SHIFT},
        {"shift home", "\x1b[1;2H", 0x4700, keyboard::LEFT_SHIFT},
        {"shift end rxvt", "\x1b[8$", 0x4F00, keyboard::LEFT_SHIFT},
        {"up alone", "\x1b[A", 0x4800, 0},
        {"f1", "\x1bOP", 0x3B00, 0},
        {"f10 vt220", "\x1b[21~", 0x4400, 0},
        {"alt c", "\x1b" "c", 0x2E00, keyboard::ALT},
        {"alt q", "\x1bq", 0x1000, keyboard::ALT},
        {"a letter clears them", "x", 0x2D78, 0},
    };
    for (const auto& c : cases) {
        keyboard::feed_terminal_bytes(c.bytes);
        EXPECT_EQ(keyboard::read_key(), c.word) << c.name;
        EXPECT_EQ(peek(0x40, BDA_SHIFT_FLAGS), c.flags) << c.name;
        EXPECT_EQ(int16(0x0200).al(), c.flags) << c.name;
        EXPECT_FALSE(keyboard::key_waiting()) << c.name;
    }
}

TEST_F(KeyboardTest, TerminalBytesGiveTheSameKeysAsThePcKeyboard) {
    keyboard::feed_terminal_bytes("\x1b[A\x1bOB\x1b[5~\x1b[11~\x1b[21~\x1b" "a\x7f\r\x1b");
    const uint16_t expected[] = {0x4800, 0x5000, 0x4900, 0x3B00, 0x4400, 0x1E00, 0x0E08, 0x1C0D, 0x011B};
    for (uint16_t k : expected) EXPECT_EQ(keyboard::read_key(), k);
    EXPECT_FALSE(keyboard::key_waiting());
}

TEST_F(KeyboardTest, ReadKeyIdlesUntilAKeyArrives) {
    int idles = 0;
    int hook = add_idle_hook([&] {
        if (++idles == 3) keyboard::push_key('q', 0x10);
    });
    EXPECT_EQ(keyboard::read_key(), 0x1071);
    EXPECT_EQ(idles, 3);
    remove_idle_hook(hook);
}

TEST_F(KeyboardTest, FifoSourceDeliversKeysAndSurvivesItsWritersLeaving) {
    make_fifo();
    EXPECT_FALSE(keyboard::key_waiting());
    send("\x1b[Ahi");
    EXPECT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x4800);
    EXPECT_EQ(keyboard::read_key(), 0x2368);
    EXPECT_EQ(keyboard::read_key(), 0x1769);
    close(writer_);
    writer_ = -1;
    EXPECT_FALSE(keyboard::key_waiting());   // end of the writer: the FIFO is opened again
    open_writer();
    send("\r");
    EXPECT_EQ(keyboard::read_key(), 0x1C0D);
}

TEST_F(KeyboardTest, IdleCallsTakeWaitingInputButStopWhileTheQueueIsFull) {
    make_fifo();
    int left = -1;
    send("abc");
    machine_idle();   // nobody asked for a key: the bytes are taken all the same
    ASSERT_EQ(ioctl(writer_, FIONREAD, &left), 0);
    EXPECT_EQ(left, 0);
    std::string many;
    for (int i = 0; i < 361; ++i) many += static_cast<char>('a' + i % 26);
    send(many);
    machine_idle();
    ASSERT_EQ(ioctl(writer_, FIONREAD, &left), 0);
    EXPECT_GT(left, 0);   // the rest waits in the FIFO
    std::string got;
    while (keyboard::key_waiting()) got += static_cast<char>(keyboard::read_key() & 0xFF);
    EXPECT_EQ(got, "abc" + many);   // nothing lost, in order
}

TEST_F(KeyboardTest, OnTheRealClockASourceIsReadWhereTheIdleFoundInputOrNoIdleLookedForTenMs) {
    ManualRealClock real;
    set_clock_source(&real);
    make_fifo();
    int left = -1;
    machine_idle(0);   // the idle looks: nothing there
    send("a");
    EXPECT_FALSE(keyboard::key_waiting());   // no idle call found it yet: not read
    ASSERT_EQ(ioctl(writer_, FIONREAD, &left), 0);
    EXPECT_EQ(left, 1);
    machine_idle(0);
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key() & 0xFF, 'a');
    send("b");   // the short read showed the source drained: the look does not read again
    EXPECT_FALSE(keyboard::key_waiting());
    ASSERT_EQ(ioctl(writer_, FIONREAD, &left), 0);
    EXPECT_EQ(left, 1);
    real.ms += 9;
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 1;   // no idle call looked for 10 ms: a program polling without them gets its key
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key() & 0xFF, 'b');
    // The writer leaves: the end is read once, the FIFO opened anew and read when a writer's bytes come.
    machine_idle(0);
    close(writer_);
    writer_ = -1;
    machine_idle(0);
    open_writer();
    send("c");
    EXPECT_FALSE(keyboard::key_waiting());
    machine_idle(0);
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key() & 0xFF, 'c');
    set_clock_source(&clock());
}

TEST_F(KeyboardTest, FileSourceIsReadToItsEndWithoutLosingKeysToAFullQueue) {
    std::string bytes;
    for (int i = 0; i < 150; ++i) bytes += static_cast<char>('a' + i % 26);
    write_host_file("keys.txt", bytes);
    ASSERT_TRUE(keyboard::attach_path(host_file("keys.txt")));
    std::string got;
    while (keyboard::key_waiting()) got += static_cast<char>(keyboard::read_key() & 0xFF);
    EXPECT_EQ(got, bytes);
}

TEST_F(KeyboardTest, MissingSourcePathIsRefused) {
    EXPECT_FALSE(keyboard::attach_path(host_file("no-such-fifo")));
}

TEST_F(KeyboardTest, WithASteppedClockALoneEscIsDecidedAtTheEndOfTheBytes) {
    make_fifo();
    send("\x1b");
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x011B);
}

TEST_F(KeyboardTest, OnTheRealClockALoneEscWaitsFiftyMilliseconds) {
    ManualRealClock real;
    set_clock_source(&real);
    make_fifo();
    send("\x1b");
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 49;
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 1;
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x011B);
    // ESC and the rest of a sequence in separate writes within the pause: one key.
    send("\x1b");
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 30;
    send("[D");
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x4B00);
    EXPECT_FALSE(keyboard::key_waiting());
    // ESC and a letter within the pause: Alt with the letter; after it: Esc, then the letter.
    send("\x1b");
    real.ms += 30;
    send("q");
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x1000);
    EXPECT_EQ(keyboard::shift_flags(), keyboard::ALT);
    send("\x1b");
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 50;
    EXPECT_TRUE(keyboard::key_waiting());   // the door's next look decides it
    send("q");
    EXPECT_EQ(keyboard::read_key(), 0x011B);
    EXPECT_EQ(keyboard::read_key(), 0x1071);
    // Fed bytes wait the same way.
    keyboard::feed_terminal_bytes("\x1b");
    EXPECT_FALSE(keyboard::key_waiting());
    real.ms += 50;
    EXPECT_TRUE(keyboard::key_waiting());
    set_clock_source(&clock());
}

}  // namespace
