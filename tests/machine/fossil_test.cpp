#include "machine/com/fossil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <sys/socket.h>

#include "machine/com/line_pace.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/core/memory.h"
#include "machine/lines/line.h"
#include "machine/lines/line_loopback.h"
#include "support/machine_fixture.h"
#include "support/stalled_reader.h"

namespace {

// Line status bits, found in AH: input waits, the output buffer has room, the output buffer is
// empty, a waiting transmit gave up.
constexpr uint8_t ST_DATA = 0x01, ST_ROOM = 0x20, ST_EMPTY = 0x40, ST_TIMEOUT = 0x80;
// Modem status bits, found in AL of the same answer: clear to send and carrier.
constexpr uint8_t MS_CTS = 0x10, MS_DCD = 0x80;

// The FOSSIL over a loopback pair on COM1 (FOSSIL port 0); the far end is the peer.
class FossilTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        unsetenv("VEXLOR_FOSSIL");
        for (int n = 1; n <= 8; ++n) unsetenv(("VEXLOR_COM" + std::to_string(n)).c_str());
        clock().set_idle_step_ms(10);
    }
    void TearDown() override {
        set_entry_hook(nullptr);
        unsetenv("VEXLOR_FOSSIL");
        for (int n = 1; n <= 8; ++n) unsetenv(("VEXLOR_COM" + std::to_string(n)).c_str());
        MachineTest::TearDown();
    }
    // COM1 on a fresh pair, the FOSSIL loaded and port 0 active.
    void attach(std::size_t capacity = 65536) {
        auto [near_end, far_end] = loopback_pair(capacity);
        door = static_cast<LoopbackLine*>(near_end.get());
        peer.reset(static_cast<LoopbackLine*>(far_end.release()));
        set_com_line(1, std::move(near_end));
        set_fossil_loaded(true);
        ASSERT_EQ(call(0x04).ax, FOSSIL_SIGNATURE);
    }
    static Regs call(uint8_t ah, uint8_t al = 0, uint16_t dx = 0) {
        Regs r;
        r.ax = static_cast<uint16_t>((ah << 8) | al);
        r.dx = dx;
        intr(0x14, r);
        return r;
    }
    // A function with a block: CX bytes at ES:DI (19h, 1Bh); AX back.
    static uint16_t block_call(uint8_t ah, uint16_t cx, uint16_t es, uint16_t di) {
        Regs r;
        r.ax = static_cast<uint16_t>(ah << 8);
        r.cx = cx;
        r.es = es;
        r.di = di;
        intr(0x14, r);
        return r.ax;
    }
    static uint8_t line_status() { return call(0x03).ah(); }
    // An idle call: the FOSSIL talks to the lines.
    static void settle() { machine_idle(0); }
    void peer_sends(const std::string& s) {
        ASSERT_EQ(peer->write(reinterpret_cast<const uint8_t*>(s.data()), s.size()), s.size());
        settle();
    }
    std::string peer_got() {
        settle();
        std::string s;
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }
    // Runs action once the stepped clock has moved ms on (read without
    // entering the machine).
    void after_ms(int64_t ms, std::function<void()> action) {
        const int64_t at = clock().monotonic_ms() + ms;
        set_entry_hook([this, at, action, done = false]() mutable {
            if (!done && clock().monotonic_ms() >= at) {
                done = true;
                action();
            }
        });
    }

    LoopbackLine* door = nullptr;
    std::unique_ptr<LoopbackLine> peer;
};

TEST_F(FossilTest, LoadedByTheSettingOrByAConfiguredLine) {
    // The setting outweighs the lines: "0" and "no" keep the FOSSIL out even when there is a line,
    // and "1" loads it without one. With no setting, a line put in place or configured is enough.
    const struct {
        const char* fossil;     // VEXLOR_FOSSIL, null = unset
        bool test_line;         // a line put in place on COM1
        const char* com2;       // VEXLOR_COM2, null = unset
        bool loaded;
    } cases[] = {
        {nullptr, false, nullptr, false},
        {nullptr, true, nullptr, true},
        {nullptr, false, "fd:1000", true},
        {"0", true, nullptr, false},
        {"no", false, "fd:1000", false},
        {"1", false, nullptr, true},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps the line and the FOSSIL of one case out of the next.
        Machine m;
        if (c.fossil) setenv("VEXLOR_FOSSIL", c.fossil, 1);
        if (c.com2) setenv("VEXLOR_COM2", c.com2, 1);
        if (c.test_line) set_com_line(1, loopback_pair().first);
        install_fossil();
        EXPECT_EQ(fossil_loaded(), c.loaded) << (c.fossil ? c.fossil : "-") << " " << c.test_line;
        // Not loaded: nothing answers the activation with the signature.
        if (!c.loaded) {
            EXPECT_NE(call(0x04).ax, FOSSIL_SIGNATURE);
        }
        unsetenv("VEXLOR_FOSSIL");
        unsetenv("VEXLOR_COM2");
    }
}

TEST_F(FossilTest, ActivationAnswersOnlyForAPortWithALine) {
    attach();
    Regs r = call(0x04);
    EXPECT_EQ(r.ax, 0x1954);
    EXPECT_EQ(r.bh(), FOSSIL_REVISION);
    EXPECT_EQ(r.bl(), FOSSIL_HIGHEST_FUNCTION);
    EXPECT_TRUE(peer->dcd()) << "activation raises DTR";
    // An unanswered call leaves AX as it went in, function 04h in AH and 0 in AL. A program knows
    // the FOSSIL by the signature, not by an error code.
    EXPECT_EQ(call(0x04, 0, 1).ax, 0x0400) << "COM2 has no line";
    EXPECT_EQ(call(0x04, 0, 8).ax, 0x0400) << "there is no port 8";

    set_fossil_loaded(false);
    EXPECT_EQ(call(0x04).ax, 0x0400);
    EXPECT_EQ(call(0x03).ax, 0x0300) << "an unloaded FOSSIL serves nothing";
}

TEST_F(FossilTest, BytesBothWaysInOrderWithEveryValue) {
    attach();
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // AX = 1 says that the byte was taken. The call does not wait for the peer to get it.
    for (char c : all) EXPECT_EQ(call(0x0B, static_cast<uint8_t>(c)).ax, 1);
    EXPECT_EQ(peer_got(), all);

    peer_sends(all);
    std::string got;
    // Asking the status first means that function 02h is called only when a byte is there, so this
    // loop never waits.
    while (line_status() & ST_DATA) {
        Regs r = call(0x02);
        // A failed receive has all three low bits of AH set.
        EXPECT_NE(r.ah() & 7, 7);
        got.push_back(static_cast<char>(r.al()));
    }
    EXPECT_EQ(got, all);
}

TEST_F(FossilTest, StatusPeekAndPurge) {
    attach();
    EXPECT_EQ(line_status(), ST_ROOM | ST_EMPTY);
    EXPECT_EQ(call(0x03).al() & (MS_DCD | MS_CTS), MS_DCD | MS_CTS);
    // A byte that is peeked at comes with AH = 0, so a real 0xFF would be 0x00FF and differs from
    // this answer.
    EXPECT_EQ(call(0x0C).ax, 0xFFFF) << "nothing to peek at";

    peer_sends("ab");
    EXPECT_EQ(line_status(), ST_DATA | ST_ROOM | ST_EMPTY);
    EXPECT_EQ(call(0x0C).ax, 'a');
    EXPECT_EQ(call(0x0C).ax, 'a') << "peeking leaves the byte";
    EXPECT_EQ(call(0x02).al(), 'a');
    call(0x0A);
    EXPECT_EQ(line_status() & ST_DATA, 0) << "input purged";

    // No idle call comes between this and function 09h, so the byte is still in the buffer and can
    // be dropped.
    call(0x0B, 'x');
    EXPECT_EQ(line_status(), ST_ROOM) << "a byte waits in the output buffer";
    call(0x09);
    EXPECT_EQ(line_status(), ST_ROOM | ST_EMPTY);
    EXPECT_EQ(peer_got(), "") << "output purged before it left";
}

TEST_F(FossilTest, FullOutputBufferRefusesWithoutWaiting) {
    attach(16);   // the wire holds 16 bytes and the peer does not read
    // A refusal comes when wire and buffer are both full, so the count is the sum of the two. The
    // limit of 100000 ends the loop should no refusal come.
    int taken = 0;
    while (call(0x0B, 'z').ax == 1 && taken < 100000) ++taken;
    EXPECT_EQ(taken, FOSSIL_OUTPUT_SIZE + 16);
    EXPECT_EQ(line_status() & (ST_ROOM | ST_EMPTY), 0);
    EXPECT_EQ(peer_got().size(), 16u);
    // The peer emptied the wire after the idle call inside peer_got. Another one is needed to move
    // buffered bytes onto it and make room.
    settle();
    EXPECT_EQ(line_status() & ST_ROOM, ST_ROOM) << "the wire took more once the peer read";
}

// Function 19h: the CX bytes at ES:DI, as many as the output buffer has room
// for, AX the number taken; an offset near the segment's end wraps to its start.
TEST_F(FossilTest, WriteBlockTakesWhatFitsWithoutWaiting) {
    attach(16);   // the wire holds 16 bytes and the peer does not read
    auto write_block = [](uint16_t es, uint16_t di, uint16_t cx) { return block_call(0x19, cx, es, di); };
    std::memcpy(mem_ptr(0x3000, 0), "block\x00\xff\x1a", 8);
    EXPECT_EQ(write_block(0x3000, 0, 8), 8);
    EXPECT_EQ(line_status(), ST_ROOM) << "the bytes wait in the output buffer";
    std::memcpy(mem_ptr(0x3000, 0xFFFE), "ab", 2);
    std::memcpy(mem_ptr(0x3000, 0), "cd", 2);
    EXPECT_EQ(write_block(0x3000, 0xFFFE, 4), 4);
    EXPECT_EQ(peer_got(), std::string("block\x00\xff\x1a" "abcd", 12));
    EXPECT_EQ(write_block(0x3000, 0, 0), 0);

    std::vector<uint8_t> many(FOSSIL_OUTPUT_SIZE + 100, 'z');
    std::memcpy(mem_ptr(0x3000, 0), many.data(), 0x8000);
    std::size_t taken = 0;
    for (int i = 0; i < 4; ++i) taken += write_block(0x3000, 0, 0x8000);
    EXPECT_EQ(taken, FOSSIL_OUTPUT_SIZE + 16u) << "the buffer and what the wire took";
    EXPECT_EQ(write_block(0x3000, 0, 1), 0) << "no room: nothing taken, no wait";
    EXPECT_EQ(line_status() & (ST_ROOM | ST_EMPTY), 0);
}

TEST_F(FossilTest, WaitingTransmitWaitsForRoomThenTimesOut) {
    attach(16);
    while (call(0x0B, '1').ax == 1) {
    }
    // The peer reads everything 500 ms from now: the waiting call gets its room.
    std::string received;
    after_ms(500, [&] {
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    });
    const int64_t start = clock().monotonic_ms();
    // Unlike function 0Bh, function 01h waits for room. Its idle steps move the clock to the 500
    // ms at which the hook lets the peer read.
    Regs r = call(0x01, '2');
    EXPECT_EQ(r.ah() & ST_TIMEOUT, 0);
    EXPECT_GE(clock().monotonic_ms() - start, 500);
    set_entry_hook(nullptr);
    received += peer_got();
    // Each round brings no more than the wire holds, so it takes many. The total is the full
    // buffer, 16 bytes on the wire and the one waited for. An empty round leaves the loop, so a
    // lost byte fails the check below instead of looping for ever.
    while (received.size() < FOSSIL_OUTPUT_SIZE + 17u) {
        const std::string more = peer_got();
        if (more.empty()) break;
        received += more;
    }
    ASSERT_EQ(received.size(), FOSSIL_OUTPUT_SIZE + 17u);
    EXPECT_EQ(received.back(), '2') << "the waited-for byte came last";

    // Nobody reads any more: the wait ends with the time-out bit.
    while (call(0x0B, '3').ax == 1) {
    }
    r = call(0x01, '4');
    EXPECT_EQ(r.ah() & ST_TIMEOUT, ST_TIMEOUT);
    EXPECT_GE(clock().monotonic_ms() - start, FOSSIL_WAIT_MS);
}

TEST_F(FossilTest, WaitingReceiveGetsALateByteAndFailsWithoutCarrier) {
    attach();
    // The peer writes straight to the wire and makes no idle call; the waiting function 02h has to
    // find the byte itself.
    after_ms(300, [&] { peer->write(reinterpret_cast<const uint8_t*>("k"), 1); });
    Regs r = call(0x02);
    EXPECT_EQ(r.al(), 'k');
    EXPECT_NE(r.ah() & 7, 7);

    // The peer's DTR is our carrier. Losing it ends the wait with a failed receive.
    after_ms(300, [&] { peer->set_dtr(false); });
    r = call(0x02);
    EXPECT_EQ(r.ah(), FOSSIL_RX_FAILED) << "carrier lost while waiting";
}

TEST_F(FossilTest, LineSettingsReachTheLine) {
    attach();
    // AL holds the speed in bits 7 to 5, parity in 4 and 3, stop bits in 2 and data bits in 1 and
    // 0. 0xBA is 101 11 0 10: 2400 bps, even, one stop bit, seven data bits. Parity code 10, as in
    // 0x93, means none just as 00 does.
    const struct {
        uint8_t al;
        uint32_t bps;
        char parity;
        int data, stop;
    } cases[] = {
        {0xBA, 2400, 'E', 7, 1}, {0x03, 19200, 'N', 8, 1}, {0x23, 38400, 'N', 8, 1},
        {0x4F, 300, 'O', 8, 2},  {0xE3, 9600, 'N', 8, 1},  {0x78, 600, 'E', 5, 1},
        {0x93, 1200, 'N', 8, 1}, {0xC2, 4800, 'N', 7, 1},
    };
    for (const auto& c : cases) {
        Regs r = call(0x00, c.al);
        EXPECT_NE(r.ax, c.al) << "the status comes back, not the setting";
        LineSettings s = door->settings();
        EXPECT_EQ(s.bps, c.bps) << int(c.al);
        EXPECT_EQ(s.parity, c.parity) << int(c.al);
        EXPECT_EQ(s.data_bits, c.data) << int(c.al);
        EXPECT_EQ(s.stop_bits, c.stop) << int(c.al);
    }
}

TEST_F(FossilTest, InformationBlock) {
    attach();
    call(0x00, 0xBA);
    peer_sends("hello");
    call(0x0B, 'a');
    call(0x0B, 'b');
    constexpr uint16_t seg = 0x2000, off = 0x0010;
    for (int i = 0; i < 21; ++i) poke(seg, static_cast<uint16_t>(off + i), 0xFF);
    EXPECT_EQ(block_call(0x1B, 21, seg, off), FOSSIL_INFO_SIZE);
    EXPECT_EQ(peekw(seg, off + 0), FOSSIL_INFO_SIZE);
    EXPECT_EQ(peek(seg, off + 2), 5);
    const char* id = reinterpret_cast<const char*>(mem_ptr(peekw(seg, off + 6), peekw(seg, off + 4)));
    EXPECT_NE(std::strstr(id, "FOSSIL"), nullptr);
    EXPECT_EQ(peekw(seg, off + 8), FOSSIL_INPUT_SIZE);
    EXPECT_EQ(peekw(seg, off + 10), FOSSIL_INPUT_SIZE - 5);
    EXPECT_EQ(peekw(seg, off + 12), FOSSIL_OUTPUT_SIZE);
    EXPECT_EQ(peekw(seg, off + 14), FOSSIL_OUTPUT_SIZE - 2);
    EXPECT_EQ(peek(seg, off + 18), 0xBA);
    EXPECT_EQ(peek(seg, off + 19), 0xFF) << "past the block: untouched";
    EXPECT_EQ(peek(seg, off + 20), 0xFF);

    // A shorter block gets only what fits.
    for (int i = 0; i < 21; ++i) poke(seg, static_cast<uint16_t>(off + i), 0xFF);
    EXPECT_EQ(block_call(0x1B, 10, seg, off), 10);
    EXPECT_EQ(peekw(seg, off + 8), FOSSIL_INPUT_SIZE);
    EXPECT_EQ(peek(seg, off + 10), 0xFF);
}

TEST_F(FossilTest, DtrFollowsFunction6AndDeactivationKeepsIt) {
    attach();
    // The pair crosses the signals: DTR at our end is what the peer sees as carrier.
    call(0x06, 0);
    EXPECT_FALSE(peer->dcd());
    call(0x06, 1);
    EXPECT_TRUE(peer->dcd());

    call(0x0B, 'b');
    call(0x0B, 'y');
    call(0x05);
    EXPECT_EQ(peer_got(), "by") << "buffered output leaves at deactivation";
    EXPECT_TRUE(peer->dcd()) << "deactivation leaves DTR up";
    EXPECT_EQ(call(0x03).ax, 0x0300) << "an inactive port is not served";
}

TEST_F(FossilTest, LoweringDtrSendsWhatWaitsFirst) {
    // The wire holds 16 bytes; the peer reads everything 500 ms from now.
    attach(16);
    std::string queued;
    for (int i = 0; i < 3000; ++i) queued.push_back(static_cast<char>('a' + i % 26));
    // The bytes must all be accepted before DTR is lowered, or the comparison with queued would
    // mean nothing.
    for (char c : queued) ASSERT_EQ(call(0x0B, static_cast<uint8_t>(c)).ax, 1);
    std::string received;
    after_ms(500, [&] {
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    });
    const int64_t start = clock().monotonic_ms();
    call(0x06, 0);
    set_entry_hook(nullptr);
    EXPECT_FALSE(peer->dcd()) << "DTR is down once the function returns";
    uint8_t buf[4096];
    while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    EXPECT_TRUE(received == queued) << received.size() << " of " << queued.size() << " bytes before the hang-up";
    EXPECT_GE(clock().monotonic_ms() - start, 500);
    EXPECT_LT(clock().monotonic_ms() - start, 2000);
    EXPECT_EQ(line_status() & ST_EMPTY, ST_EMPTY);
}

TEST_F(FossilTest, ACallerWhoDoesNotReadDoesNotHoldTheHangUp) {
    attach(16);
    // Fills the wire and the buffer, so the hang-up has output that cannot leave.
    while (call(0x0B, 'x').ax == 1) {
    }
    const int64_t start = clock().monotonic_ms();
    call(0x06, 0);
    const int64_t spent = clock().monotonic_ms() - start;
    EXPECT_FALSE(peer->dcd());
    // The lower bound shows that the waiting output did get its time before DTR fell.
    EXPECT_GE(spent, 1900);
    EXPECT_LE(spent, 2200) << "the hang-up waits about two seconds at most";
    // Without carrier there is nobody to wait for.
    call(0x06, 1);
    peer->set_dtr(false);
    call(0x0B, 'y');
    const int64_t again = clock().monotonic_ms();
    call(0x06, 0);
    EXPECT_LT(clock().monotonic_ms() - again, 100);
}

TEST_F(FossilTest, MoreInputThanTheBufferWaitsOnTheLine) {
    attach();
    std::string sent;
    // Three buffers and 7 bytes more: what does not fit stays on the wire. The loop below makes no
    // idle call of its own, so function 02h has to bring in the rest as it frees room.
    for (int i = 0; i < 3 * FOSSIL_INPUT_SIZE + 7; ++i) sent.push_back(static_cast<char>('A' + i % 26));
    peer_sends(sent);
    std::string got;
    while (got.size() < sent.size()) {
        Regs r = call(0x02);
        if ((r.ah() & 7) == 7) break;
        got.push_back(static_cast<char>(r.al()));
    }
    EXPECT_EQ(got, sent);
}

TEST_F(FossilTest, CtsHoldsOutputAndRtsHoldsTheRemote) {
    attach();
    // Bit 1 of function 0Fh's argument turns on CTS and RTS flow control.
    call(0x0F, 0x02);
    peer->set_rts(false);   // our CTS drops
    call(0x0B, 'h');
    EXPECT_EQ(peer_got(), "") << "held while CTS is low";
    peer->set_rts(true);
    EXPECT_EQ(peer_got(), "h");

    EXPECT_TRUE(peer->cts());
    peer_sends(std::string(FOSSIL_INPUT_SIZE * 3 / 4, 'r'));
    EXPECT_FALSE(peer->cts()) << "RTS dropped at three quarters full";
    // Reading half the buffer brings it from three quarters down to one quarter, and one byte more
    // takes it below. A buffer of 4096 would need 3072 - 1024 + 1 = 2049 reads and keep 1023
    // bytes.
    for (int i = 0; i < FOSSIL_INPUT_SIZE * 3 / 4 - FOSSIL_INPUT_SIZE / 4 + 1; ++i) call(0x02);
    EXPECT_TRUE(peer->cts()) << "raised again below a quarter";
}

TEST_F(FossilTest, XonXoffBothWays) {
    attach();
    // Bit 0 lets the peer's XOFF and XON hold and release our output. Bit 3 has the FOSSIL send
    // them itself as its input fills and empties.
    call(0x0F, 0x01 | 0x08);
    peer_sends("a\x13");
    call(0x0B, 'o');
    EXPECT_EQ(peer_got(), "") << "held by XOFF";
    // The string is in two pieces because b is a hex digit: written together, it would become part
    // of the escape.
    peer_sends("\x11" "b");
    EXPECT_EQ(peer_got(), "o");
    std::string got;
    while (line_status() & ST_DATA) got.push_back(static_cast<char>(call(0x02).al()));
    EXPECT_EQ(got, "ab") << "XON and XOFF are not input";

    peer_sends(std::string(FOSSIL_INPUT_SIZE * 3 / 4, 'r'));
    EXPECT_EQ(peer_got(), "\x13");
    // Purging empties the input buffer, and that releases the peer with an XON just as reading
    // would.
    call(0x0A);
    settle();
    EXPECT_EQ(peer_got(), "\x11");
}

TEST_F(FossilTest, OutputGoesToTheLineAsItComesNotOnlyAtIdleCalls) {
    attach();
    // Looks at the wire without an idle call, which peer_got would make and so send the bytes this
    // test wants to see waiting.
    auto peer_has = [&] { return peer->available(); };
    // A piece of the buffer's size goes out with the byte that completes it.
    std::string sent;
    for (std::size_t i = 0; i < FOSSIL_OUTPUT_SIZE / 2; ++i) {
        sent.push_back(static_cast<char>('a' + i % 26));
        ASSERT_EQ(call(0x0B, static_cast<uint8_t>(sent.back())).ax, 1);
    }
    EXPECT_EQ(peer_has(), FOSSIL_OUTPUT_SIZE / 2) << "no idle call, no machine entry";
    // Less than that goes once the program has stopped sending for a while
    // (machine entries: its port accesses, clock reads, flag changes)...
    ASSERT_EQ(call(0x0B, 'x').ax, 1);
    sent.push_back('x');
    // sti serves as a plain machine entry. 100 of them leave the byte in the buffer, and with 1000
    // more it has gone.
    for (int i = 0; i < 100; ++i) sti();
    EXPECT_EQ(peer_has(), FOSSIL_OUTPUT_SIZE / 2) << "a pause too short";
    for (int i = 0; i < 1000; ++i) sti();
    EXPECT_EQ(peer_has(), FOSSIL_OUTPUT_SIZE / 2 + 1);
    // ...or at the next idle call.
    ASSERT_EQ(call(0x0B, 'y').ax, 1);
    sent.push_back('y');
    EXPECT_EQ(peer_got(), sent);
}

TEST_F(FossilTest, AByteSentAfterAWaitGoesOutWithoutAnIdleCall) {
    attach(FOSSIL_OUTPUT_SIZE);   // the wire takes the whole buffer once the peer reads
    while (call(0x0B, '1').ax == 1) {
    }
    for (int i = 0; i < 1000; ++i) sti();   // the pump finds the full buffer stuck and stops looking
    std::string received;
    auto read_peer = [&] {
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) received.append(reinterpret_cast<char*>(buf), n);
    };
    after_ms(500, read_peer);
    // The wait empties the buffer onto the wire; the byte is the only one left.
    ASSERT_EQ(call(0x01, '2').ah() & ST_TIMEOUT, 0);
    set_entry_hook(nullptr);
    read_peer();
    // One buffer's worth was on the wire and one in the FOSSIL. Both have reached the peer, while
    // the '2' found the wire full again and stayed behind.
    ASSERT_EQ(received.size(), 2u * FOSSIL_OUTPUT_SIZE);
    // The program goes on without an idle call: the byte still leaves.
    for (int i = 0; i < 1000; ++i) sti();
    read_peer();
    ASSERT_EQ(received.size(), 2u * FOSSIL_OUTPUT_SIZE + 1);
    EXPECT_EQ(received.back(), '2');
}

// The FOSSIL's quick form (INT 14h in registers: served_short, else
// service_all) and its full form (a register set: service_all) give the
// same AX and leave the same buffers, for each state a sending program
// meets: output empty, one byte, the last count the quick form serves,
// half full, full, after a modem change and with input waiting.
TEST_F(FossilTest, QuickFormDoesWhatTheFullFormDoes) {
    clock().set_idle_step_ms(1000);   // a full buffer's wait for room runs out in 60 idle calls
    const struct State {
        const char* name;
        std::size_t queued;   // output held in the buffer (CTS low, the flow obeyed)
        bool modem_changed;   // the peer's signals moved since the FOSSIL looked
        bool input;           // bytes from the peer wait in the input buffer
    } states[] = {
        {"empty", 0, false, false},
        {"one byte", 1, false, false},
        {"last count served quickly", FOSSIL_OUTPUT_SIZE / 2 - 2, false, false},
        {"half full", FOSSIL_OUTPUT_SIZE / 2, false, false},
        {"full", FOSSIL_OUTPUT_SIZE, false, false},
        {"after a modem change", 5, true, false},
        {"input waiting", 5, false, true},
    };
    const uint16_t calls[] = {0x0141, 0x0300};   // 01h transmit 'A', 03h status
    struct Outcome {
        uint16_t ax, out_free, in_free, status;
        bool operator==(const Outcome&) const = default;
    };
    auto run = [&](const State& st, uint16_t ax, bool quick) {
        Machine m;
        set_clock_source(&clock());   // the same stepped clock
        attach();
        call(0x0F, 0x02);        // CTS/RTS flow: the held CTS keeps the output in the buffer
        peer->set_rts(false);
        call(0x03);
        for (std::size_t i = 0; i < st.queued; ++i) call(0x0B, static_cast<uint8_t>('a' + i % 26));
        if (st.input) peer_sends("hi");
        call(0x03);              // the FOSSIL has looked at the modem and at the input
        if (st.modem_changed) {
            peer->set_rts(true);
            peer->set_rts(false);
        }
        Outcome o{};
        if (quick) {
            o.ax = intr_ax(0x14, ax, 0);
        } else {
            Regs r;
            r.ax = ax;
            intr(0x14, r);
            o.ax = r.ax;
        }
        constexpr uint16_t seg = 0x2000, off = 0x0010;
        block_call(0x1B, FOSSIL_INFO_SIZE, seg, off);
        o.in_free = peekw(seg, off + 10);
        o.out_free = peekw(seg, off + 14);
        o.status = call(0x03).ax;
        return o;
    };
    for (const State& st : states) {
        for (uint16_t ax : calls) {
            const Outcome quick = run(st, ax, true), full = run(st, ax, false);
            EXPECT_EQ(quick.ax, full.ax) << st.name << ", AX " << std::hex << ax;
            EXPECT_TRUE(quick == full) << st.name << ", AX " << std::hex << ax << ": output room " << std::dec
                                       << quick.out_free << " / " << full.out_free << ", input room " << quick.in_free
                                       << " / " << full.in_free << ", status " << std::hex << quick.status << " / "
                                       << full.status;
        }
    }
}

// With VEXLOR_PACE the FOSSIL sends at its line's rate (38400 bit/s unless
// function 00h sets another): 2000 characters take 521 ms of the machine
// clock, and the idle calls sleep until the next characters are due (a
// sleep every few milliseconds: the pace's wakes) instead of waking for
// room the descriptor always has. Unpaced they go at once.
TEST_F(FossilTest, APacedLineSendsAtItsRateAndSleepsBetween) {
    clock().set_idle_to_deadline(true);
    for (const char* pace : {"1", "0"}) {
        setenv("VEXLOR_PACE", pace, 1);
        Machine m;
        set_clock_source(&clock());
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string error;
        set_com_line(1, open_line("fd:" + std::to_string(sv[1]), error, 1));
        set_fossil_loaded(true);
        ASSERT_EQ(call(0x04).ax, FOSSIL_SIGNATURE);
        const int64_t start = monotonic_ms();
        std::size_t got = 0;
        int idles = 0, sleeps = 0;
        uint8_t buf[4096];
        for (int i = 0; i < 2000; ++i) call(0x01, 'p');
        while (got < 2000 && idles < 5000) {
            const int64_t before = monotonic_ms();
            machine_idle();
            ++idles;
            if (monotonic_ms() != before) ++sleeps;
            for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0;) got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(got, 2000u) << pace;
        const int64_t spent = monotonic_ms() - start;
        if (pace[0] == '1') {
            EXPECT_GE(spent, 519);
            EXPECT_LE(spent, 530);
            EXPECT_LE(idles, 2 * spent + 10) << "two release calls a wake (idle.h)";
            EXPECT_LE(sleeps, spent / (LinePace::WAKE_EVERY_US / 1000) + 3);
        } else {
            EXPECT_EQ(idles, 1) << "unpaced, everything goes at the first idle call";
        }
        call(0x05);
        set_com_line(1, nullptr);
        close(sv[0]);
        close(sv[1]);
    }
    unsetenv("VEXLOR_PACE");
}

// A paced line whose caller stops reading (the kernel buffer full) sleeps
// on the line's room, not on the pace's wakes, and once the caller reads
// again the characters go on at the line's rate: 2000 at 38400 bit/s take
// their 521 ms, less the pace's catching up after a late wake.
TEST_F(FossilTest, APacedLineThatIsFullWaitsForRoom) {
    clock().set_idle_to_deadline(true);
    setenv("VEXLOR_PACE", "1", 1);
    StalledCaller caller;
    ASSERT_TRUE(caller.line);
    ASSERT_GT(caller.filler, 0u);
    set_com_line(1, std::move(caller.line));
    set_fossil_loaded(true);
    ASSERT_EQ(call(0x04).ax, FOSSIL_SIGNATURE);
    for (int i = 0; i < 2000; ++i) call(0x01, 'p');
    // Two seconds without a reader: a wake at each one-second check at most.
    EXPECT_LE(idle_while_nobody_reads(caller.out_fd, 2000, [] {}), 3) << "wakes while the line was full";
    EXPECT_EQ(line_status() & ST_EMPTY, 0) << "the characters still wait";
    read_again_at_the_line_rate(caller.reader_fd, caller.filler, 2000, 10'000'000 / 38400, 5, [] {});
    call(0x05);
    set_com_line(1, nullptr);
    unsetenv("VEXLOR_PACE");
}

}  // namespace
