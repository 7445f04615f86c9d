#include "machine/com/uart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/com/com_ports.h"
#include "machine/com/line_pace.h"
#include "machine/com/pic.h"
#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/lines/line.h"
#include "machine/lines/line_loopback.h"
#include "machine/core/settings.h"
#include "support/machine_fixture.h"
#include "support/stalled_reader.h"

namespace {

constexpr uint16_t B = 0x3F8;

// A UART on COM1 over a loopback pair; the far end is the peer.
class UartTest : public MachineTest {
protected:
    void TearDown() override {
        unsetenv("VEXLOR_UART");
        unsetenv("VEXLOR_PACE");
        MachineTest::TearDown();
    }
    // Sets the chip type (before the ports exist) and puts COM1 on a fresh pair.
    void attach(const char* model = nullptr, std::size_t capacity = 65536) {
        if (model) setenv("VEXLOR_UART", model, 1);
        auto [near_end, far_end] = loopback_pair(capacity);
        door = static_cast<LoopbackLine*>(near_end.get());
        peer = std::unique_ptr<LoopbackLine>(static_cast<LoopbackLine*>(far_end.release()));
        set_com_line(1, std::move(near_end));
        com_ports_refresh();
        uart = com_uart(1);
        ASSERT_NE(uart, nullptr);
    }
    // An idle call: the chip talks to the line.
    void settle() { machine_idle(0); }
    void peer_sends(const std::string& s) {
        peer->write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        settle();
    }
    std::string peer_got() {
        settle();
        std::string s;
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }
    // The receiver on: data interrupt enabled, OUT2 and RTS raised, IRQ 4
    // open at the PIC. Nothing serves vector 0Ch: these tests read the chip.
    void receive_on(uint8_t ier = 0x01) {
        outb(0x21, inb(0x21) & ~0x10);
        outb(B + 1, ier);
        outb(B + 4, 0x0B);
    }
    uint8_t iir() { return inb(B + 2) & 0x0F; }

    LoopbackLine* door = nullptr;
    std::unique_ptr<LoopbackLine> peer;
    Uart* uart = nullptr;
};

TEST_F(UartTest, RegistersOfEachChipType) {
    const struct {
        const char* setting;
        UartModel model;
        bool scratch;
        uint8_t fifo_bits;
    } cases[] = {
        {"8250", UartModel::U8250B, false, 0x00},
        {"16450", UartModel::U16450, true, 0x00},
        {"16550", UartModel::U16550, true, 0x80},
        {"16550A", UartModel::U16550A, true, 0xC0},
    };
    for (auto& c : cases) {
        Machine m;
        attach(c.setting);
        EXPECT_EQ(uart->model(), c.model);
        outb(B + 7, 0xF0);
        EXPECT_EQ(inb(B + 7), c.scratch ? 0xF0 : 0xFF) << c.setting;
        EXPECT_EQ(inb(B + 2), 0x01) << c.setting;
        outb(B + 2, 0xC1);
        EXPECT_EQ(inb(B + 2), 0x01 | c.fifo_bits) << c.setting;
        outb(B + 2, 0x00);
        EXPECT_EQ(inb(B + 2), 0x01) << c.setting;
        // Bits that always read 0: IER 7-4, IIR 5-4, MCR 7-5.
        outb(B + 1, 0xFF);
        EXPECT_EQ(inb(B + 1), 0x0F);
        outb(B + 1, 0x00);
        outb(B + 4, 0xFF);
        EXPECT_EQ(inb(B + 4), 0x1F);
        outb(B + 4, 0x03);
    }
}

TEST_F(UartTest, DefaultChipIsA16550A) {
    attach();
    EXPECT_EQ(uart->model(), UartModel::U16550A);
}

TEST_F(UartTest, DivisorLatchAndLineControlSetTheLineSpeed) {
    attach();
    EXPECT_EQ(door->settings().bps, 0u);   // nothing is changed before the program does
    outb(B + 3, 0x80);
    outb(B + 0, 48);
    outb(B + 1, 0);
    EXPECT_EQ(inb(B + 0), 48);
    EXPECT_EQ(door->settings().bps, 0u);   // not while DLAB is set
    outb(B + 3, 0x1A);                     // E71
    EXPECT_EQ(door->settings().bps, 2400u);
    EXPECT_EQ(door->settings().parity, 'E');
    EXPECT_EQ(door->settings().data_bits, 7);
    EXPECT_EQ(door->settings().stop_bits, 1);
    EXPECT_EQ(inb(B + 3), 0x1A);
    EXPECT_EQ(inb(B + 1), 0x00);   // IER again
    const struct {
        uint8_t lcr;
        char parity;
        int data, stop;
    } formats[] = {{0x03, 'N', 8, 1}, {0x0F, 'O', 8, 2}, {0x2B, 'M', 8, 1}, {0x3A, 'S', 7, 1}, {0x00, 'N', 5, 1}};
    for (auto& f : formats) {
        outb(B + 3, f.lcr);
        EXPECT_EQ(door->settings().parity, f.parity) << int(f.lcr);
        EXPECT_EQ(door->settings().data_bits, f.data);
        EXPECT_EQ(door->settings().stop_bits, f.stop);
    }
}

TEST_F(UartTest, TransmittedBytesReachThePeerInOrder) {
    attach();
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        while (!(inb(B + 5) & 0x20)) {
        }
        outb(B, static_cast<uint8_t>(i));
        sent.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(peer_got(), sent);
    EXPECT_EQ(inb(B + 5) & 0x60, 0x60);
}

TEST_F(UartTest, SentBytesWaitForTheLineInsteadOfBeingLost) {
    attach(nullptr, 64);   // the wire holds 64 bytes
    std::string sent, got;
    uint8_t buf[16];
    for (int i = 0; i < 200000; ++i) {
        if (inb(B + 5) & 0x20) {
            outb(B, static_cast<uint8_t>(sent.size() * 7));
            sent.push_back(static_cast<char>(sent.size() * 7));
        }
        if (i % 5 == 0)
            if (std::size_t n = peer->read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
        if (sent.size() == 100000) break;
    }
    EXPECT_FALSE(inb(B + 5) & 0x40);   // the transmitter is not empty while the wire is full
    for (int i = 0; i < 100000 && got.size() < sent.size(); ++i) {
        settle();
        if (std::size_t n = peer->read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(inb(B + 5) & 0x40, 0x40);
}

TEST_F(UartTest, ReceiverTakesBytesOnlyWhileItCanAnnounceThem) {
    attach();
    peer_sends("hello");
    EXPECT_EQ(inb(B + 5) & 0x01, 0);
    EXPECT_EQ(door->available(), 5u);   // still on the wire
    outb(B + 1, 0x01);                  // data interrupt on, OUT2 still off
    settle();
    EXPECT_EQ(inb(B + 5) & 0x01, 0);
    outb(B + 4, 0x0B);                  // OUT2 on, IRQ 4 still masked at the PIC
    settle();
    EXPECT_EQ(inb(B + 5) & 0x01, 0);
    outb(B + 2, 0x07);                  // a FIFO reset now loses nothing
    outb(B + 2, 0x00);
    outb(0x21, inb(0x21) & ~0x10);
    settle();
    std::string got;
    while (inb(B + 5) & 0x01) got.push_back(static_cast<char>(inb(B)));
    EXPECT_EQ(got, "hello");
}

TEST_F(UartTest, BytesWaitOnTheWireWhileRtsIsLow) {
    attach();
    receive_on();
    outb(B + 4, 0x09);   // DTR, OUT2; RTS low
    EXPECT_FALSE(peer->cts());
    peer_sends("abc");
    EXPECT_EQ(inb(B + 5) & 0x01, 0);
    outb(B + 4, 0x0B);
    settle();
    std::string got;
    while (inb(B + 5) & 0x01) got.push_back(static_cast<char>(inb(B)));
    EXPECT_EQ(got, "abc");
}

TEST_F(UartTest, FifoTriggerLevelAndCharacterTimeout) {
    attach();
    outb(B + 2, 0x81);   // FIFO on, trigger 8
    receive_on();
    peer_sends("12345");
    EXPECT_EQ(iir(), 0x0C);   // below the trigger: time-out once nothing more comes
    for (int i = 0; i < 5; ++i) inb(B);
    EXPECT_EQ(iir(), 0x01);
    peer_sends(std::string(20, 'x'));
    EXPECT_EQ(iir(), 0x04);   // 16 in the FIFO, above the trigger
    int n = 0;
    while (inb(B + 5) & 0x01) {
        inb(B);
        ++n;
    }
    EXPECT_EQ(n, 20);
    // At trigger 4 the fourth byte reaches the level: data available, not a time-out.
    outb(B + 2, 0x41);
    peer_sends("abcd");
    EXPECT_EQ(iir(), 0x04);
    for (int i = 0; i < 4; ++i) inb(B);
    // Without the FIFO every byte is announced at once.
    outb(B + 2, 0x00);
    peer_sends("z");
    EXPECT_EQ(iir(), 0x04);
    EXPECT_EQ(inb(B), 'z');
}

TEST_F(UartTest, InterruptIdentificationFollowsThePriorities) {
    attach();
    receive_on(0x0F);
    settle();
    // THRE is raised by enabling it with an empty holding register.
    EXPECT_EQ(iir(), 0x02);
    EXPECT_EQ(iir(), 0x01);   // reading it as the cause cleared it
    peer_sends("r");
    peer->set_rts(false);     // our CTS drops
    settle();
    uart->inject_line_error(0x02);
    outb(B + 1, 0x0F);        // no change: THRE stays cleared
    outb(B + 1, 0x00);
    outb(B + 1, 0x0F);        // off and on again: THRE raised
    EXPECT_EQ(iir(), 0x06);
    EXPECT_EQ(inb(B + 5) & 0x03, 0x03);   // overrun and data ready; the read clears the error
    EXPECT_EQ(iir(), 0x04);
    EXPECT_EQ(inb(B), 'r');
    EXPECT_EQ(iir(), 0x02);
    EXPECT_EQ(iir(), 0x00);   // modem status
    const uint8_t msr = inb(B + 6);
    EXPECT_EQ(msr & 0x11, 0x01);   // CTS off, its change bit set
    EXPECT_EQ(iir(), 0x01);
    EXPECT_EQ(inb(B + 6) & 0x0F, 0);   // change bits clear once read
}

TEST_F(UartTest, WritingTheHoldingRegisterClearsAndThenRaisesThre) {
    attach("16450");
    outb(B + 1, 0x02);
    outb(B + 4, 0x0B);
    EXPECT_EQ(iir(), 0x02);
    outb(B + 1, 0x00);
    outb(B + 1, 0x02);
    outb(B, 'a');   // moves on at once: empty again, THRE raised by the move
    EXPECT_EQ(iir(), 0x02);
    EXPECT_EQ(peer_got(), "a");
}

TEST_F(UartTest, ModemStatusFollowsTheLineWithChangeBits) {
    attach();
    settle();
    EXPECT_EQ(inb(B + 6), 0xB0);   // DCD, DSR, CTS from the peer's DTR and RTS
    peer->set_dtr(false);
    settle();
    EXPECT_EQ(inb(B + 6), 0x38);   // DCD dropped, its change bit
    EXPECT_EQ(inb(B + 6), 0x30);
    peer->set_dtr(true);
    peer->set_rts(false);
    settle();
    EXPECT_EQ(inb(B + 6), 0xA9);
}

TEST_F(UartTest, ModemControlDrivesTheLine) {
    attach();
    outb(B + 4, 0x00);
    EXPECT_FALSE(door->dtr());
    EXPECT_FALSE(door->rts());
    EXPECT_FALSE(peer->dcd());
    outb(B + 4, 0x02);
    EXPECT_FALSE(door->dtr());
    EXPECT_TRUE(door->rts());
    outb(B + 4, 0x0B);
    EXPECT_TRUE(door->dtr());
    EXPECT_TRUE(peer->dcd());
}

TEST_F(UartTest, DroppingDtrSendsWhatTheChipHoldsFirst) {
    clock().set_idle_step_ms(10);
    attach(nullptr, 16);   // the wire holds 16 bytes; the peer reads all 500 ms from now
    outb(B + 4, 0x0B);
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        for (int k = 0; k < 1000 && !(inb(B + 5) & 0x20); ++k) settle();
        ASSERT_TRUE(inb(B + 5) & 0x20);
        outb(B, static_cast<uint8_t>('A' + i % 26));
        sent.push_back(static_cast<char>('A' + i % 26));
    }
    std::string received;
    uint8_t buf[4096];
    set_entry_hook([&, at = clock().monotonic_ms() + 500, done = false]() mutable {
        if (done || clock().monotonic_ms() < at) return;
        done = true;
        while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    });
    const int64_t start = clock().monotonic_ms();
    outb(B + 4, 0x0A);   // DTR down: the hang-up
    set_entry_hook(nullptr);
    EXPECT_FALSE(peer->dcd());
    while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes before the hang-up";
    EXPECT_GE(clock().monotonic_ms() - start, 500);
    EXPECT_LT(clock().monotonic_ms() - start, 2000);
}

TEST_F(UartTest, APeerWhoDoesNotReadDoesNotHoldTheHangUp) {
    clock().set_idle_step_ms(10);
    attach(nullptr, 16);
    outb(B + 4, 0x0B);
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 1000 && !(inb(B + 5) & 0x20); ++k) settle();
        outb(B, 'x');
    }
    const int64_t start = clock().monotonic_ms();
    outb(B + 4, 0x0A);
    const int64_t spent = clock().monotonic_ms() - start;
    EXPECT_FALSE(peer->dcd());
    EXPECT_GE(spent, 1900);
    EXPECT_LE(spent, 2200) << "the hang-up waits about two seconds at most";
}

TEST_F(UartTest, LoopbackModeTurnsTheChipOnItself) {
    attach();
    settle();
    outb(B + 4, 0x10);   // loopback, all outputs off
    EXPECT_TRUE(door->dtr());   // the line keeps its signals
    EXPECT_EQ(inb(B + 6) & 0xF0, 0x00);
    outb(B + 4, 0x1F);
    EXPECT_EQ(inb(B + 6), 0xF0 | 0x0B);   // CTS=RTS, DSR=DTR, RI=OUT1, DCD=OUT2 and their changes
    outb(B + 4, 0x1B);                  // OUT1 off: trailing edge of RI
    EXPECT_EQ(inb(B + 6) & 0x4F, 0x04);
    outb(B, 'L');
    EXPECT_EQ(inb(B + 5) & 0x01, 0x01);
    EXPECT_EQ(inb(B), 'L');
    EXPECT_EQ(peer_got(), "");
    // No interrupt reaches the controller in loopback.
    outb(B + 1, 0x02);
    EXPECT_FALSE(uart->irq_asserted());
    outb(B + 4, 0x0B);
    EXPECT_TRUE(uart->irq_asserted());
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    attach();
    Pic& pic = machine_part<Pic>();
    outb(0x21, 0x00);
    cli();
    outb(B + 1, 0x02);
    outb(B + 4, 0x03);
    EXPECT_EQ(inb(B + 2) & 0x0F, 0x02);
    outb(B + 1, 0x00);
    outb(B + 1, 0x02);
    EXPECT_FALSE(uart->irq_asserted());
    EXPECT_EQ(pic.irr(0) & 0x10, 0);
    outb(B + 4, 0x0B);
    EXPECT_TRUE(uart->irq_asserted());
    EXPECT_EQ(pic.irr(0) & 0x10, 0x10);
    EXPECT_EQ(pic.pending_vector(), 0x0C);
    outb(B + 4, 0x03);
    EXPECT_EQ(pic.pending_vector(), -1);
    sti();
}

TEST_F(UartTest, BreakBothWays) {
    attach();
    outb(B, 'x');
    outb(B + 3, 0x43);
    outb(B + 3, 0x03);
    EXPECT_EQ(door->breaks_sent(), 1);
    EXPECT_TRUE(peer->take_break());
    EXPECT_EQ(peer_got(), "x");

    receive_on(0x05);
    settle();
    peer->send_break(0);
    settle();
    EXPECT_EQ(iir(), 0x06);
    const uint8_t lsr = inb(B + 5);
    EXPECT_EQ(lsr & 0x11, 0x11);   // break and the zero byte it puts in the FIFO
    EXPECT_EQ(inb(B), 0x00);
}

TEST_F(UartTest, PacedLineSendsAtTheProgrammedRate) {
    setenv("VEXLOR_PACE", "1", 1);
    attach();
    outb(B + 2, 0xC1);
    outb(B + 3, 0x80);
    outb(B, 48);   // 2400 bit/s: 240 characters a second
    outb(B + 1, 0);
    outb(B + 3, 0x03);
    std::size_t written = 0, got = 0;
    uint8_t buf[256];
    for (int ms = 0; ms < 1000; ++ms) {
        while ((inb(B + 5) & 0x20) && written < 1000) {
            for (int i = 0; i < 16; ++i) outb(B, static_cast<uint8_t>(written++));
        }
        clock().advance_ms(1);
        settle();
        got += peer->read(buf, sizeof buf);
    }
    EXPECT_NEAR(static_cast<double>(got), 240.0, 3.0);
    EXPECT_FALSE(inb(B + 5) & 0x40);
    // Received bytes come in at the same rate.
    receive_on();
    std::string many(100, 'r');
    peer->write(reinterpret_cast<const uint8_t*>(many.data()), many.size());
    std::size_t received = 0;
    for (int ms = 0; ms < 250; ++ms) {
        clock().advance_ms(1);
        settle();
        while (inb(B + 5) & 0x01) {
            inb(B);
            ++received;
        }
    }
    EXPECT_NEAR(static_cast<double>(received), 60.0, 3.0);
}

TEST_F(UartTest, IdleCallsWakeForEachPacedCharacter) {
    setenv("VEXLOR_PACE", "1", 1);
    clock().set_idle_to_deadline(true);   // an idle call with nothing to do moves the clock to its deadline
    attach();
    outb(B + 2, 0xC1);
    outb(B + 3, 0x80);
    outb(B, 0x80);   // 900 bit/s: a character every 11.1 ms
    outb(B + 3, 0x03);
    const int64_t start = monotonic_ms();
    for (char c : std::string("abc")) outb(B, static_cast<uint8_t>(c));
    std::string got;
    std::vector<int64_t> at;   // when each character had arrived
    uint8_t b;
    for (int i = 0; i < 20 && got.size() < 3; ++i) {
        machine_idle();
        while (peer->read(&b, 1) == 1) {
            got.push_back(static_cast<char>(b));
            at.push_back(monotonic_ms() - start);
        }
    }
    ASSERT_EQ(got, "abc");
    // Each character leaves as the one before has left (11.1 ms on), seen
    // at the first idle call after: never a one-second sleep in between.
    EXPECT_LE(at[0], at[1]);
    EXPECT_GE(at[1], 11);
    EXPECT_LE(at[1], 12);
    EXPECT_GE(at[2], 22);
    EXPECT_LE(at[2], 23);
    // The transmitter is empty once the last character's time is over.
    while (!(inb(B + 5) & 0x40)) machine_idle();
    EXPECT_GE(monotonic_ms() - start, 33);
    EXPECT_LE(monotonic_ms() - start, 34);
}

// A paced chip sending on a real descriptor sleeps between its characters
// instead of waking for room the descriptor always has, and each wake moves
// every character whose time has come, also those the driver refills its
// FIFO with in the same wake: 2000 characters at 115200 bit/s take their
// 174 ms of line time in a sleep every few milliseconds (the pace's wakes).
TEST_F(UartTest, APacedLineSleepsBetweenItsCharacters) {
    setenv("VEXLOR_PACE", "1", 1);
    clock().set_idle_to_deadline(true);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string error;
    set_com_line(1, open_line("fd:" + std::to_string(sv[1]), error, 1));
    com_ports_refresh();
    outb(B + 2, 0xC1);
    const int64_t start = monotonic_ms();
    std::size_t sent = 0, got = 0;
    int idles = 0, idles_without_time = 0;
    uint8_t buf[4096];
    while (got < 2000 && idles < 5000) {
        while (sent < 2000 && (inb(B + 5) & 0x20)) {
            const uint8_t sixteen[16] = {'p', 'a', 'c', 'e', 'd'};
            outsb(B, sixteen, 16);
            sent += 16;
        }
        const int64_t before = monotonic_ms();
        machine_idle();
        ++idles;
        if (monotonic_ms() == before) ++idles_without_time;
        for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, 2000u);
    const int64_t spent = monotonic_ms() - start;
    EXPECT_GE(spent, 170);
    EXPECT_LE(spent, 185) << "the line's rate, less what late wakes cost";
    // A time slice's second release call after a sleep that ran out passes
    // at once (idle.h): two calls a wake.
    EXPECT_LE(idles, 2 * spent + 10);
    EXPECT_LE(idles_without_time, idles / 2 + 5) << "idle calls that did not sleep, of " << idles;
    EXPECT_LE(idles - idles_without_time, spent / (LinePace::WAKE_EVERY_US / 1000) + 3) << "sleeps";
    set_com_line(1, nullptr);
    close(sv[0]);
    close(sv[1]);
}

// A paced chip whose caller stops reading (the kernel buffer full) sleeps
// on the line's room, not on the pace's wakes, while the driver keeps its
// FIFO full; once the caller reads again the characters go on at the
// line's rate: 2000 at 38400 bit/s take their 521 ms, less the pace's
// catching up after a late wake.
TEST_F(UartTest, APacedLineThatIsFullWaitsForRoom) {
    setenv("VEXLOR_PACE", "1", 1);
    clock().set_idle_to_deadline(true);
    StalledCaller caller;
    ASSERT_TRUE(caller.line);
    ASSERT_GT(caller.filler, 0u);
    set_com_line(1, std::move(caller.line));
    com_ports_refresh();
    outb(B + 2, 0xC1);
    outb(B + 3, 0x80);
    outb(B, 3);   // 38400 bit/s
    outb(B + 1, 0);
    outb(B + 3, 0x03);
    std::size_t sent = 0;
    auto refill = [&] {
        while (sent < 2000 && (inb(B + 5) & 0x20)) {
            const uint8_t sixteen[16] = {'p', 'a', 'c', 'e', 'd'};
            outsb(B, sixteen, 16);
            sent += 16;
        }
    };
    // Two seconds without a reader: a wake at each one-second check at most.
    EXPECT_LE(idle_while_nobody_reads(caller.out_fd, 2000, refill), 3) << "wakes while the line was full";
    EXPECT_LT(sent, 2000u) << "the chip holds its characters";
    read_again_at_the_line_rate(caller.reader_fd, caller.filler, 2000, 10'000'000 / 38400, 10, refill);
    set_com_line(1, nullptr);
}

TEST_F(UartTest, AtTheEndWhatWasWrittenLeavesEvenWhenPaced) {
    setenv("VEXLOR_PACE", "1", 1);
    attach();
    outb(B + 2, 0xC1);
    outb(B + 3, 0x80);
    outb(B, 0x80);   // 900 bit/s
    outb(B + 3, 0x03);
    for (char c : std::string("goodbye, caller")) outb(B, static_cast<uint8_t>(c));
    EXPECT_LE(peer->available(), 1u);   // one character time has not passed
    flush_com_ports();
    EXPECT_EQ(peer_got(), "goodbye, caller");
}

TEST_F(UartTest, AtTheEndAFullLineStillTakesEverything) {
    attach(nullptr, 256);   // a line that holds little: the caller reads as it goes
    outb(B + 2, 0xC1);
    std::string sent;
    for (int i = 0; i < 4000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    outsb(B, reinterpret_cast<const uint8_t*>(sent.data()), 16);
    for (std::size_t at = 16; at < sent.size(); at += 16) {
        while (!(inb(B + 5) & 0x20)) {}   // the FIFO takes the next sixteen
        outsb(B, reinterpret_cast<const uint8_t*>(sent.data() + at), 16);
    }
    std::string got;
    std::thread reader([&] {
        uint8_t buf[64];
        for (int idle = 0; got.size() < sent.size() && idle < 2000; ++idle) {
            const std::size_t n = peer->read(buf, sizeof buf);
            got.append(reinterpret_cast<char*>(buf), n);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    flush_com_ports();
    reader.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(got, sent);
}

TEST_F(UartTest, ATtyLineIsPacedUnlessTheSettingSaysOtherwise) {
    struct Case {
        const char* line;
        const char* pace;   // nullptr: not set
        bool paced;
    } cases[] = {
        {"tty:/dev/ttyS7", nullptr, true},    {"tty:/dev/ttyS7", "0", false}, {"listen:127.0.0.1:0", nullptr, false},
        {"listen:127.0.0.1:0", "1", true},    {"stdio", nullptr, false},
    };
    for (const Case& c : cases) {
        setenv("VEXLOR_COM1", c.line, 1);
        if (c.pace)
            setenv("VEXLOR_PACE", c.pace, 1);
        else
            unsetenv("VEXLOR_PACE");
        Machine m;   // a fresh machine reads the settings
        com_ports_refresh();
        ASSERT_NE(com_uart(1), nullptr) << c.line;
        EXPECT_EQ(com_uart(1)->paced(), c.paced) << c.line << " VEXLOR_PACE=" << (c.pace ? c.pace : "unset");
    }
    unsetenv("VEXLOR_COM1");
}

TEST_F(UartTest, StringWriteFillsTheFifoInOneEntry) {
    attach();
    outb(B + 2, 0xC1);
    int entries = 0;
    set_entry_hook([&] { ++entries; });
    const uint8_t text[] = "sixteen bytes!!!";
    outsb(B, text, 16);
    set_entry_hook(nullptr);
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(peer_got(), "sixteen bytes!!!");
    // With DLAB set a string write reaches the divisor latch like single writes.
    outb(B + 3, 0x83);
    const uint8_t divisor[] = {12};
    outsb(B, divisor, 1);
    outb(B + 3, 0x03);
    EXPECT_EQ(door->settings().bps, 9600u);
}

TEST_F(UartTest, CharacterTimeoutWhenPacedNeedsFourCharacterTimes) {
    setenv("VEXLOR_PACE", "1", 1);
    attach();
    outb(B + 3, 0x80);
    outb(B, 48);
    outb(B + 3, 0x03);
    outb(B + 2, 0xC1);   // trigger 14
    receive_on();
    peer->write(reinterpret_cast<const uint8_t*>("ab"), 2);
    for (int ms = 0; ms < 10; ++ms) {
        clock().advance_ms(1);
        settle();
    }
    EXPECT_EQ(inb(B + 5) & 0x01, 0x01);
    EXPECT_EQ(iir(), 0x01);   // both in, but not yet four character times of quiet
    for (int ms = 0; ms < 20; ++ms) {
        clock().advance_ms(1);
        settle();
    }
    EXPECT_EQ(iir(), 0x0C);
    inb(B);
    inb(B);
    // The fourth level is 14: the 14th byte is announced as it comes, before any quiet.
    peer->write(reinterpret_cast<const uint8_t*>("fourteen bytes"), 14);
    int ms = 0;
    for (; ms < 200 && iir() == 0x01; ++ms) {
        clock().advance_ms(1);
        settle();
    }
    EXPECT_EQ(iir(), 0x04) << "after " << ms << " ms";
    int got = 0;
    while (inb(B + 5) & 0x01) {
        inb(B);
        ++got;
    }
    EXPECT_EQ(got, 14);
}

TEST_F(UartTest, Ps2MachinePutsCom3AndCom4AtThePs2Addresses) {
    setenv("VEXLOR_PS2", "1", 1);
    {
        Machine m;
        auto [a, b] = loopback_pair();
        auto [c, d] = loopback_pair();
        set_com_line(3, std::move(a));
        set_com_line(4, std::move(c));
        com_ports_refresh();
        EXPECT_EQ(com_uart(3)->base(), 0x3220);
        EXPECT_EQ(com_uart(4)->base(), 0x3228);
        EXPECT_EQ(com_uart(3)->irq(), 3);
        EXPECT_EQ(inb(0x3E8 + 7), 0xFF);
    }
    unsetenv("VEXLOR_PS2");
}

TEST(UartSettingTest, BadChipTypeStopsStartUp) {
    EXPECT_EXIT(
        {
            setenv("VEXLOR_UART", "16750", 1);
            uart_model_setting();
        },
        ::testing::ExitedWithCode(settings::BAD_SETTING_EXIT_CODE), "VEXLOR_UART=16750: accepts 8250, 16450, 16550 or 16550a");
}

}  // namespace
