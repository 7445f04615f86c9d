#include "machine/core/idle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/com/pic.h"
#include "machine/com/ports.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/keyboard/keyboard.h"
#include "machine/lines/line.h"
#include "machine/lines/line_fd.h"
#include "support/machine_fixture.h"

namespace {

class IdleTest : public MachineTest {};

TEST_F(IdleTest, HooksRunFirstThenThePumps) {
    std::string log;
    int hook = add_idle_hook([&] { log += "hook "; });
    add_pump([&] { log += "pump "; });
    machine_idle();
    EXPECT_EQ(log.substr(0, 10), "hook pump ");
    remove_idle_hook(hook);
    log.clear();
    machine_idle();
    EXPECT_EQ(log.find("hook"), std::string::npos);
    EXPECT_NE(log.find("pump"), std::string::npos);
}

TEST_F(IdleTest, SteppedClockAdvancesInsteadOfSleeping) {
    clock().set_idle_step_ms(20);
    int64_t t0 = monotonic_ms();
    for (int i = 0; i < 9000; ++i) machine_idle(5);   // three simulated minutes
    // 9000 calls of 20 ms make 180000 ms; the 5 passed to each call does not shorten the step, or
    // the sum would be 45000.
    EXPECT_EQ(monotonic_ms() - t0, 180000);
    EXPECT_EQ(get_date_time().minute, 3);
}

TEST_F(IdleTest, RealClockWakesWhenAWatchedDescriptorIsReadable) {
    set_clock_source(nullptr);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    add_idle_fd(p[0]);
    add_idle_fd(p[0]);   // once is enough
    ASSERT_EQ(write(p[1], "k", 1), 1);
    int64_t t0 = monotonic_ms();
    machine_idle(30000);   // would sleep half a minute without the byte
    EXPECT_LT(monotonic_ms() - t0, 10000);
    remove_idle_fd(p[0]);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(IdleTest, HookMayRemoveItself) {
    int runs = 0, id = 0;
    // The hook captures id by reference because its value is known only once add_idle_hook() has
    // returned; it is first read in the idle call below.
    id = add_idle_hook([&] {
        ++runs;
        remove_idle_hook(id);
    });
    machine_idle();
    machine_idle();
    EXPECT_EQ(runs, 1);
}

}  // namespace

namespace {

// The stepped clock moves, at an idle call with nothing to do, to the time
// the call would sleep until: how far it moved is how long the call slept.
class IdleSleepTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        clock().set_idle_to_deadline(true);
    }
    // One idle call; how long it slept.
    int64_t slept(int max_ms = -1) {
        const int64_t t0 = monotonic_ms();
        machine_idle(max_ms);
        return monotonic_ms() - t0;
    }
};

TEST_F(IdleSleepTest, NothingToDoSleepsToTheOneSecondCheck) {
    EXPECT_EQ(slept(), IDLE_CHECK_MS);
    EXPECT_EQ(slept(), 0) << "the second release of the same time slice";
    EXPECT_EQ(slept(), IDLE_CHECK_MS);
}

// The nearest of three times wins: the limit, the named deadlines and IDLE_CHECK_MS. A limit of 40
// with a deadline at 90 sleeps 40; a limit of -1 sets none, so 200 and 90 give 90.
TEST_F(IdleSleepTest, TheEarliestDeadlineEndsTheSleep) {
    struct Case {
        int max_ms;
        std::vector<int64_t> named;   // from now
        int64_t expect;
    } cases[] = {
        {30, {}, 30},
        {-1, {70}, 70},
        {-1, {200, 90}, 90},
        {40, {90}, 40},
        {-1, {5000}, IDLE_CHECK_MS},
        {0, {}, 0},
    };
    for (const Case& c : cases) {
        clock().advance_ms(10000);   // past what the case before named
        // Uses up a deadline that has passed by now, which would otherwise end the measured call
        // at once. The case {40, {90}} leaves one 50 ms ahead.
        machine_idle(0);
        const int64_t now = monotonic_ms();
        for (int64_t at : c.named) idle_deadline(now + at);
        EXPECT_EQ(slept(c.max_ms), c.expect) << "max " << c.max_ms;
    }
}

// A device whose I/O at the start of an idle call raises its interrupt (a
// transmitter that took the next bytes, a receiver that brought some): the
// handler runs, and neither that call nor the next of the time slice sleeps.
TEST_F(IdleSleepTest, AnInterruptRaisedByTheFirstIoEndsTheCallAndTheNext) {
    struct RaisingDevice : IdleClient {
        explicit RaisingDevice(Pic& p) : pic(p) {}
        void idle_io(bool after_sleep) override {
            if (after_sleep || raises == 0) return;
            --raises;
            pic.set_irq_level(5, true);   // lowered by the handler
        }
        void idle_waits(IdleWaits&) override {}
        Pic& pic;
        int raises = 0;
    };
    inb(0x21);   // the bus and its controllers
    RaisingDevice device(machine_part<Pic>());
    add_idle_client(&device);
    int handled = 0;
    set_vector(0x0D, register_handler([&](Regs&) {
                   ++handled;
                   device.pic.set_irq_level(5, false);
                   outb(0x20, 0x20);
               }));
    outb(0x21, static_cast<uint8_t>(inb(0x21) & ~0x20));
    device.raises = 1;
    EXPECT_EQ(slept(), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(slept(), 0) << "the second release of the same time slice";
    EXPECT_EQ(slept(), IDLE_CHECK_MS) << "nothing raised: a sleep";
    remove_idle_client(&device);
}

TEST_F(IdleSleepTest, ANamedDeadlineThatPassedEndsTheNextCallAtOnce) {
    idle_deadline(monotonic_ms() + 10);
    clock().advance_ms(20);   // the program worked past it
    EXPECT_EQ(slept(), 0);
    EXPECT_EQ(slept(), IDLE_CHECK_MS);
}

TEST_F(IdleSleepTest, AKeySequenceHeldAtEscIsDecidedAfterItsPause) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    keyboard::attach_source(p[0]);
    ASSERT_EQ(write(p[1], "\x1b", 1), 1);
    int64_t total = 0;
    // Only the sum matters, since a call may return early. The bound of four ends the loop if no
    // key ever comes.
    for (int i = 0; i < 4 && !keyboard::key_waiting(); ++i) total += slept();
    ASSERT_TRUE(keyboard::key_waiting());
    EXPECT_EQ(keyboard::read_key(), 0x011B);   // Esc
    EXPECT_EQ(total, 50);
    keyboard::detach_sources();
    ::close(p[0]);
    ::close(p[1]);
}

// COM1 on a socket whose far end is the caller, the chip's receiver on
// (nothing serves its interrupt: the bytes wait in the chip).
class IdleLineTest : public IdleSleepTest {
protected:
    void SetUp() override {
        IdleSleepTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string error;
        set_com_line(1, open_line("fd:" + std::to_string(sv[0]), error, 1));
        com_ports_refresh();
        outb(0x21, inb(0x21) & ~0x10);
        outb(0x3F9, 0x01);
        // DTR (1), RTS (2) and OUT2 (8); on a PC, OUT2 lets the chip's interrupt through to the
        // controller, whose mask bit for IRQ 4 is cleared above.
        outb(0x3FC, 0x0B);
        machine_idle(0);
    }
    void TearDown() override {
        set_com_line(1, nullptr);
        com_ports_refresh();
        ::close(sv[0]);
        ::close(sv[1]);
        IdleSleepTest::TearDown();
    }
    bool byte_in_chip() { return inb(0x3FD) & 0x01; }
    int sv[2] = {-1, -1};
};

TEST_F(IdleLineTest, ACallerTypingEndsTheSleepAndTheByteIsTakenAtOnce) {
    EXPECT_EQ(slept(), IDLE_CHECK_MS);
    EXPECT_FALSE(byte_in_chip());
    // The call after a full sleep returns at once anyway, as the second release of the slice. This
    // one spends it, so that the zero below is due to the byte.
    machine_idle(0);
    ASSERT_EQ(write(sv[1], "k", 1), 1);
    EXPECT_EQ(slept(), 0);
    EXPECT_TRUE(byte_in_chip());
    EXPECT_EQ(inb(0x3F8), 'k');
}

// The socket stays readable throughout, so if that alone ended a sleep, each idle call would
// return at once and the program would spin.
TEST_F(IdleLineTest, InputNobodyTakesDoesNotKeepTheCallAwake) {
    outb(0x3F9, 0x00);   // the receiver cannot announce bytes: they wait on the line
    machine_idle(0);
    ASSERT_EQ(write(sv[1], "kk", 2), 2);
    EXPECT_EQ(slept(), IDLE_CHECK_MS);
    EXPECT_FALSE(byte_in_chip());
}

TEST_F(IdleLineTest, OutputTheLineHoldsGoesOutAsTheCallerMakesRoom) {
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    Line* line = com_line(1);
    std::string sent;
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it, so byte 0 is 0 and byte 256 is 1,
    // and a lost or swapped block shows.
    for (uint32_t i = 0; sent.size() < 3 * LINE_OUTPUT_CAPACITY; ++i) sent.push_back(static_cast<char>(i * 7 + i / 251));
    std::size_t taken = 0;
    while (std::size_t n = line->write(reinterpret_cast<const uint8_t*>(sent.data() + taken), sent.size() - taken))
        taken += n;
    ASSERT_TRUE(line->output_waiting());
    char buf[65536];
    auto drain = [&](std::string& got) {
        std::size_t before = got.size();
        for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
        return got.size() - before;
    };
    auto* fd_line = static_cast<FdLine*>(line);
    machine_idle(0);
    const std::size_t held = fd_line->output_pending();
    EXPECT_EQ(slept(), IDLE_CHECK_MS) << "the caller reads nothing: nothing can move";
    EXPECT_EQ(fd_line->output_pending(), held);
    std::string got;
    // Each time the caller reads, the next idle call hands the line's bytes on.
    for (int i = 0; i < 10000 && got.size() < taken; ++i) {
        machine_idle();
        ASSERT_GT(drain(got), 0u) << "after " << got.size() << " bytes";
    }
    EXPECT_EQ(got, sent.substr(0, taken));
    EXPECT_FALSE(line->output_waiting());
}

TEST_F(IdleSleepTest, ALineWhoseCallerHangsUpEndsInsteadOfKeepingTheCallAwake) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string error;
    set_com_line(1, open_line("fd:" + std::to_string(sv[0]), error, 1));
    ::close(sv[1]);   // nobody reads the line; its caller is gone
    int64_t total = 0;
    // The hang-up may cut one call short, but the three together must still reach a full check
    // interval; a line that kept waking the call would leave the sum near 0.
    for (int i = 0; i < 3; ++i) total += slept();
    EXPECT_FALSE(com_line(1)->dcd());
    EXPECT_GE(total, IDLE_CHECK_MS) << "the hang-up woke the sleep, and then nothing did";
    set_com_line(1, nullptr);
    ::close(sv[0]);
}

}  // namespace
