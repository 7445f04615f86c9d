/*
 * Exercises the port operations over one open port: waits for bytes and texts, sends, flushes,
 * control lines and option bits. Results are checked from both sides, port_status and the port
 * record on one and what the peer received on the other. Three fixtures vary the setup: a port
 * with ring access, a driver without it, and an output ring of 10 bytes with the pump held so that
 * its contents can be inspected. Timeouts are in ticks and expire once the clock has passed start
 * plus ticks, so a wait of n ticks ends at start + n + 1.
 */
#include "serial/port_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "machine/core/cpu.h"
#include "serial/loop_driver.h"
#include "serial_fixture.h"

namespace {

const TerminatorSet CR = terminator_set({'\r'});
// Empty: a text read then needs a nonzero max, or it is refused with 18904.
const TerminatorSet NONE;

class PortOpsTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_com1();
        port->options = 0;   // every option off unless a test sets it
    }
    std::string text_of(const PString& s) { return s.str(); }
    // What is still waiting in the input ring, taken out.
    std::string take_input() {
        std::string out;
        uint8_t b;
        while (port_driver().input_ready(port)) {
            port_driver().receive_byte(port, b);
            out += static_cast<char>(b);
        }
        return out;
    }
    // Stops the "interrupt side" so queued output stays in the ring.
    void hold_output() { port_driver().disable_port_interrupts(port, false); }
    void release_output() {
        port_driver().enable_port_interrupts(port, false);
        machine_entry();
    }
};

bool always_abort() { return true; }

int32_t abort_from_tick = 0;
// Starts aborting at a chosen tick, which lets a test place the abort before or on the tick where
// the timer runs out.
bool abort_from() { return tick_clock_now() >= abort_from_tick; }

// ---- waits for a byte

TEST_F(PortOpsTest, ReceiveByteWaitTakesAWaitingByteWithoutWaiting) {
    peer_sends("Z");
    int64_t before = clock().monotonic_ms();
    uint8_t b = 0;
    receive_byte_wait(port, b, 0);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(clock().monotonic_ms(), before);   // no idle pass, no timer run
}

TEST_F(PortOpsTest, ReceiveByteWaitWithZeroTicksEndsAfterTheNextTick) {
    set_tick_clock(1000);
    uint8_t b = 0;
    // Even a wait of 0 ticks runs until the clock passes 1000, hence 1001; the failed read leaves
    // 255 in b.
    receive_byte_wait(port, b, 0);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(tick_clock_now(), 1001);
}

TEST_F(PortOpsTest, ReceiveByteWaitGetsAByteThatArrivesInTime) {
    peer_sends_after(300, "Q");
    uint8_t b = 0;
    receive_byte_wait(port, b, 18);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 'Q');
}

TEST_F(PortOpsTest, ReceiveByteWaitTimesOutBeforeALateByte) {
    set_tick_clock(2000);
    peer_sends_after(2000, "Q");   // about 36 ticks later
    uint8_t b = 0;
    receive_byte_wait(port, b, 18);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(tick_clock_now(), 2019);
}

TEST_F(PortOpsTest, AbortCheckEndsAWait) {
    set_abort_check(port, always_abort);
    int64_t before = clock().monotonic_ms();
    uint8_t b = 0;
    receive_byte_wait(port, b, 1000);
    EXPECT_EQ(port_status, 12926);
    EXPECT_EQ(b, 255);
    EXPECT_LE(clock().monotonic_ms() - before, 10);
    set_abort_check(port, nullptr);   // back to never
    // Clearing puts a callable default in place, so abort_check can be called without testing for
    // null.
    EXPECT_FALSE(port->abort_check());
}

// When both hold on the same pass the time-out wins, so 12926 means that the timer had not yet run
// out.
TEST_F(PortOpsTest, ExpiryIsTestedBeforeAbort) {
    set_tick_clock(500);
    abort_from_tick = 502;   // the timer of 1 tick expires at 502 too
    set_abort_check(port, abort_from);
    uint8_t b = 0;
    receive_byte_wait(port, b, 1);
    EXPECT_EQ(port_status, 12923);
    abort_from_tick = 501;   // now the abort comes first
    set_tick_clock(500);
    receive_byte_wait(port, b, 1);
    EXPECT_EQ(port_status, 12926);
}

TEST_F(PortOpsTest, StripClassLeavesThePlainTimeout) {
    port->strip_class = true;
    uint8_t b = 0;
    receive_byte_wait(port, b, 0);
    EXPECT_EQ(port_status, 2923);
}

TEST_F(PortOpsTest, PeekInputWaitReturnsTheNthByteAndLeavesIt) {
    peer_sends_after(100, "AB");
    peer_sends_after(200, "CD");
    uint8_t b = 0;
    // Positions count from 1 and the wait is for enough bytes, not for the next one: AB alone
    // cannot satisfy position 3, so the call returns after CD has come, with the C.
    peek_input_wait(port, b, 3, 36);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 'C');
    EXPECT_EQ(input_count(port), 4);
    peek_input_wait(port, b, 1, 0);
    EXPECT_EQ(b, 'A');
    EXPECT_EQ(take_input(), "ABCD");
}

TEST_F(PortOpsTest, PeekInputWaitTimesOutWhenTooFewArrive) {
    peer_sends("AB");
    uint8_t b = 0;
    peek_input_wait(port, b, 3, 2);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(input_count(port), 2);
}

// ---- terminator sets

TEST_F(PortOpsTest, CaseFoldingOfTerminatorSets) {
    struct Case {
        uint8_t member;
        std::vector<uint8_t> added;
    };
    // 0x60 is in both ranges: a set holding 0x40 gains 0x60 and then 0x80.
    for (const Case& c : {Case{'a', {'A'}}, Case{'g', {'G'}}, Case{'G', {'g'}}, Case{0x40, {0x60, 0x80}},
                          Case{0x5B, {0x7B}}, Case{0x7F, {0x5F}}, Case{0x80, {0x60}}}) {
        // Values gain a partner 0x20 higher from the lower range or 0x20 lower from the upper one:
        // 0x5B gains 0x7B, 0x7F gains 0x5F. A value just added can bring in another only on the
        // way up: 0x80 gains 0x60 but not 0x40, which the count below would show.
        TerminatorSet s = terminator_set({c.member});
        fold_terminator_case(s);
        for (uint8_t a : c.added) EXPECT_TRUE(s.test(a)) << int(c.member) << " should add " << int(a);
        EXPECT_EQ(s.count(), 1 + c.added.size()) << int(c.member);
    }
    TerminatorSet digits = terminator_set({'1', '\r'});
    fold_terminator_case(digits);
    EXPECT_EQ(digits, terminator_set({'1', '\r'}));
}

// ---- text reads from the buffer

struct TextCase {
    const char* name;
    uint16_t options;
    std::string input;
    // 0 sets no limit of its own; the 255 characters of a PString still apply.
    uint8_t max;
    TerminatorSet terminators;
    std::string text;
    uint16_t status;
    std::string left;   // still waiting afterwards
};

// By default a text that is not yet complete is left in the buffer and gives 12922.
// OPT_NO_TEXT_PRECHECK takes what is there and gives 12924 for a text cut short, or 12922 if there
// was nothing at all. A terminator counts towards max before it is dropped: "AB\r" with max 3
// gives AB.
TEST_F(PortOpsTest, ReceiveTextNow) {
    // One more than a PString holds: 255 are read with 12925 and the last x stays behind.
    const std::string x256(256, 'x');
    const TextCase cases[] = {
        {"terminator dropped", 0, "OK\r", 0, CR, "OK", 0, ""},
        {"terminator kept", OPT_KEEP_TERMINATOR, "OK\r", 0, CR, "OK\r", 0, ""},
        {"stops at the first text", 0, "OK\rNEXT\r", 0, CR, "OK", 0, "NEXT\r"},
        {"max without terminators", 0, "ABCDE", 3, NONE, "ABC", 0, "DE"},
        {"max before terminator", 0, "ABCD\r", 2, CR, "AB", 0, "CD\r"},
        {"incomplete without precheck", OPT_NO_TEXT_PRECHECK, "AB", 0, CR, "AB", 12924, ""},
        {"incomplete with precheck", 0, "AB", 0, CR, "", 12922, "AB"},
        {"nothing buffered", OPT_NO_TEXT_PRECHECK, "", 0, CR, "", 12922, ""},
        {"too long", OPT_NO_TEXT_PRECHECK, x256, 0, CR, std::string(255, 'x'), 12925, "x"},
        {"neither max nor terminator", 0, "OK\r", 0, NONE, "", 18904, "OK\r"},
        {"case folded terminator", OPT_IGNORE_CASE, "xyAz", 0, terminator_set({'a'}), "xy", 0, "z"},
        {"case kept without the option", 0, "xyAz", 0, terminator_set({'a'}), "", 12922, "xyAz"},
        {"a terminator at max is still dropped", 0, "AB\r", 3, CR, "AB", 0, ""},
    };
    for (const TextCase& c : cases) {
        flush_input(port);
        port->options = c.options;
        peer_sends(c.input);
        // Old contents that must be gone even when the read fails.
        PString text = "junk";
        receive_text_now(port, text, c.max, c.terminators);
        EXPECT_EQ(text_of(text), c.text) << c.name;
        EXPECT_EQ(port_status, c.status) << c.name;
        EXPECT_EQ(take_input(), c.left) << c.name;
    }
}

TEST_F(PortOpsTest, InputHasText) {
    peer_sends("AB\r");
    EXPECT_TRUE(input_has_text(port, 0, CR));
    EXPECT_TRUE(input_has_text(port, 3, NONE));
    EXPECT_FALSE(input_has_text(port, 4, NONE));
    EXPECT_FALSE(input_has_text(port, 0, terminator_set({'b'})));
    port->options = OPT_IGNORE_CASE;
    EXPECT_TRUE(input_has_text(port, 0, terminator_set({'b'})));
    EXPECT_EQ(input_count(port), 3);   // nothing taken
}

// ---- text reads that wait

TEST_F(PortOpsTest, ReceiveTextWaitCollectsATextArrivingInPieces) {
    // 36 ticks are about 2 seconds, so both pieces fall within the one wait; the LF after the
    // terminator is left for the next read.
    peer_sends_after(50, "CONN");
    peer_sends_after(400, "ECT\r\n");
    PString text;
    receive_text_wait(port, text, 0, CR, 36);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(text_of(text), "CONNECT");
    EXPECT_EQ(take_input(), "\n");
}

// The timed-out wait takes nothing: the caller can call again later and still get the whole text
// from its first byte.
TEST_F(PortOpsTest, ReceiveTextWaitTimeoutWithPrecheckLeavesThePartialText) {
    peer_sends("AB");
    PString text = "junk";
    receive_text_wait(port, text, 0, CR, 5);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(text_of(text), "");
    EXPECT_EQ(take_input(), "AB");
}

TEST_F(PortOpsTest, ReceiveTextWaitTimeoutWithoutPrecheckReturnsWhatCame) {
    // Without the precheck the bytes are taken as they come, so after the time-out they are in
    // text and no longer in the buffer.
    port->options = OPT_NO_TEXT_PRECHECK;
    peer_sends("AB");
    PString text;
    receive_text_wait(port, text, 0, CR, 5);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(text_of(text), "AB");
    EXPECT_EQ(input_count(port), 0);
}

TEST_F(PortOpsTest, ReceiveTextWaitAbort) {
    set_abort_check(port, always_abort);
    PString text;
    receive_text_wait(port, text, 0, CR, 1000);
    EXPECT_EQ(port_status, 12926);
}

TEST_F(PortOpsTest, ReceiveTextWaitWithNothingToEndATextSaysSoAtOnce) {
    int64_t before = clock().monotonic_ms();
    PString text;
    receive_text_wait(port, text, 0, NONE, 1000);
    EXPECT_EQ(port_status, 18904);
    EXPECT_EQ(clock().monotonic_ms(), before);
}

class PortOpsNoDirectTest : public PortOpsTest {
protected:
    void SetUp() override {
        // PortOpsTest::SetUp is passed over, since it would open the port before the driver
        // without ring access is installed.
        SerialTest::SetUp();
        install_loop_driver(LoopDriverSettings{false});
        port = open_com1();
        port->options = 0;
        ASSERT_FALSE(port->direct_buffers);
    }
};

TEST_F(PortOpsNoDirectTest, TerminatorScanNeedsDirectBuffers) {
    peer_sends("OK\r");
    // The scan looks through the ring without taking bytes, so with no ring access it answers
    // false, and port_status is what tells this from a text that is not yet there.
    EXPECT_FALSE(input_has_text(port, 0, CR));
    EXPECT_EQ(port_status, 18910);
}

TEST_F(PortOpsNoDirectTest, ReceiveTextNowWithoutDirectBuffersSkipsThePrecheck) {
    peer_sends("AB");
    PString text;
    // options is 0, which with ring access would leave AB in place and give 12922; here the bytes
    // are taken and the text is reported as cut short.
    receive_text_now(port, text, 0, CR);
    EXPECT_EQ(text_of(text), "AB");
    EXPECT_EQ(port_status, 12924);
}

TEST_F(PortOpsNoDirectTest, ReceiveTextWaitByteByByte) {
    peer_sends_after(100, "O");
    peer_sends_after(300, "K\rrest");
    PString text;
    receive_text_wait(port, text, 0, CR, 18);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(text_of(text), "OK");
    EXPECT_EQ(take_input(), "rest");

    port->options = OPT_KEEP_TERMINATOR;
    peer_sends("ABCDE");
    receive_text_wait(port, text, 3, NONE, 18);
    EXPECT_EQ(text_of(text), "ABC");
    EXPECT_EQ(take_input(), "DE");
}

TEST_F(PortOpsNoDirectTest, ReceiveTextWaitByteByByteTimesOutKeepingThePart) {
    peer_sends("AB");
    PString text;
    receive_text_wait(port, text, 0, CR, 3);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(text_of(text), "AB");
}

TEST_F(PortOpsNoDirectTest, TooLongByteByByte) {
    peer_sends(std::string(256, 'y'));
    PString text;
    receive_text_wait(port, text, 0, CR, 3);
    EXPECT_EQ(port_status, 12925);
    EXPECT_EQ(text.size(), 255u);
    // The 256th byte is not read, so it is not lost.
    EXPECT_EQ(take_input(), "y");
}

TEST_F(PortOpsNoDirectTest, TransmitBlockFallsBackToBytes) {
    const uint8_t data[] = {1, 2, 3, 0xFF};
    uint16_t sent = 0;
    transmit_block(port, data, 4, sent);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(peer_received(), std::string("\x01\x02\x03\xFF", 4));
}

// ---- sending

TEST_F(PortOpsTest, TransmitTextGoesOutInOrder) {
    transmit_text(port, "ATZ\r");
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(peer_received(), "ATZ\r");
}

// An output ring of 10 bytes whose pump is held, so counts and positions in the ring stay put
// until release_output.
class PortOpsSmallRingTest : public PortOpsTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        port = open_com1(64, 10);
        port->options = 0;
        hold_output();
    }
    void queue(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) port_driver().transmit_byte(port, static_cast<uint8_t>('a' + i));
        ASSERT_EQ(port->out_count, n);
    }
};

TEST_F(PortOpsSmallRingTest, TransmitTextRoomCheck) {
    queue(5);
    // 15 bytes do not fit in 10, so the check refuses the whole text and queues none of it.
    transmit_text(port, "0123456789");
    EXPECT_EQ(port_status, 12921);
    EXPECT_EQ(port->out_count, 5);

    // With the check off, bytes go in until the ring is full: five are queued, and the status
    // tells that the rest were not.
    set_port_options(port, OPT_NO_ROOM_CHECK);
    transmit_text(port, "0123456789");
    EXPECT_EQ(port_status, 12921);   // the sixth byte found the ring full
    EXPECT_EQ(port->out_count, 10);
    release_output();
    EXPECT_EQ(peer_received(), "abcde01234");
}

TEST_F(PortOpsSmallRingTest, TransmitBytesRoomCheckAndCount) {
    const uint8_t data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint16_t sent = 99;
    queue(6);
    transmit_bytes(port, data, 10, sent);
    EXPECT_EQ(port_status, 12921);
    EXPECT_EQ(sent, 0);
    set_port_options(port, OPT_NO_ROOM_CHECK);
    transmit_bytes(port, data, 10, sent);
    EXPECT_EQ(port_status, 12921);
    EXPECT_EQ(sent, 4);
    transmit_bytes(port, data, 0, sent);
    EXPECT_EQ(port_status, 18904);
    EXPECT_EQ(sent, 0);
    release_output();
    EXPECT_EQ(peer_received(), "abcdef0123");
}

TEST_F(PortOpsSmallRingTest, TransmitBlockRoomCheck) {
    const uint8_t data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    uint16_t sent = 99;
    queue(6);
    transmit_block(port, data, 10, sent);
    EXPECT_EQ(port_status, 12921);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(port->out_count, 6);

    set_port_options(port, OPT_NO_ROOM_CHECK);
    transmit_block(port, data, 10, sent);
    // Unlike transmit_bytes, a block cut to the room left gives status 0; sent is the only sign
    // that 4 of 10 went in.
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(port->out_count, 10);
    transmit_block(port, data, 0, sent);
    EXPECT_EQ(port_status, 18904);
    release_output();
    EXPECT_EQ(peer_received(), "abcdef0123");
}

TEST_F(PortOpsSmallRingTest, TransmitBlockWrapsAroundTheRingEnd) {
    // Moves the head to offset 7, so that six bytes have to split 3 and 3 around the end of the
    // ring.
    queue(7);
    release_output();
    ASSERT_EQ(peer_received(), "abcdefg");
    ASSERT_EQ(port->out_head, port->out_buffer + 7);
    hold_output();
    const uint8_t data[6] = {'1', '2', '3', '4', '5', '6'};
    uint16_t sent = 0;
    transmit_block(port, data, 6, sent);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(sent, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(port->out_buffer + 7), 3), "123");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(port->out_buffer), 3), "456");
    EXPECT_EQ(port->out_head, port->out_buffer + 3);
    EXPECT_EQ(port->out_count, 6);
    release_output();
    EXPECT_EQ(peer_received(), "123456");
}

TEST_F(PortOpsSmallRingTest, TransmitBlockEndingAtTheRingEndWrapsTheHead) {
    // 4 + 6 = 10 lands exactly on the ring's end, where the head must go back to the start and not
    // point one past the last byte.
    queue(4);
    release_output();
    peer_received();
    hold_output();
    const uint8_t data[6] = {'1', '2', '3', '4', '5', '6'};
    uint16_t sent = 0;
    transmit_block(port, data, 6, sent);
    EXPECT_EQ(port->out_head, port->out_buffer);
    release_output();
    EXPECT_EQ(peer_received(), "123456");
}

TEST_F(PortOpsTest, TransmitBlockKeepsTheInterruptFlag) {
    const uint8_t data[3] = {'x', 'y', 'z'};
    uint16_t sent = 0;
    EXPECT_TRUE(interrupts_enabled());
    transmit_block(port, data, 3, sent);
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(peer_received(), "xyz");
    // The call may not switch interrupts on for a caller that had them off: the bytes stay queued
    // until sti.
    cli();
    transmit_block(port, data, 3, sent);
    EXPECT_FALSE(interrupts_enabled());
    EXPECT_EQ(peer_received(), "");   // the "interrupt handler" has not run
    sti();
    EXPECT_EQ(peer_received(), "xyz");
}

TEST_F(PortOpsTest, CountsAndFlushes) {
    hold_output();
    peer_sends("12345");
    EXPECT_EQ(input_count(port), 0);   // held: nothing moved in either
    release_output();
    EXPECT_EQ(input_count(port), 5);
    hold_output();
    transmit_text(port, "abc");
    EXPECT_EQ(output_count(port), 3);
    EXPECT_EQ(output_free(port), 512 - 3);
    // Flushing throws bytes away and touches one direction only: the five input bytes stay, and
    // abc never reaches the peer.
    flush_output(port);
    EXPECT_EQ(output_count(port), 0);
    EXPECT_EQ(input_count(port), 5);
    flush_input(port);
    EXPECT_EQ(input_count(port), 0);
    release_output();
    EXPECT_EQ(peer_received(), "");
}

TEST_F(PortOpsTest, DrainOutput) {
    transmit_text(port, "abc");
    drain_output(port, 18);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(port->out_count, 0);

    hold_output();
    transmit_text(port, "abc");
    set_tick_clock(100);
    // Nothing can leave while output is held, so the 3 ticks from 100 run out at 104.
    drain_output(port, 3);
    EXPECT_EQ(port_status, 12923);
    EXPECT_EQ(tick_clock_now(), 104);
    set_abort_check(port, always_abort);
    drain_output(port, 3);
    EXPECT_EQ(port_status, 12926);
}

// ---- control lines and status

TEST_F(PortOpsTest, CarrierFollowsThePeer) {
    EXPECT_TRUE(carrier_present(port));
    peer()->set_dtr(false);
    EXPECT_FALSE(carrier_present(port));
    peer()->set_dtr(true);
    EXPECT_TRUE(carrier_present(port));
}

TEST_F(PortOpsTest, PollModemStatusKeepsOnlyTheMaskedBits) {
    // The return value carries bits outside the mask too, while the record keeps just those under
    // it.
    uint8_t v = poll_modem_status(port, MSR_DCD);
    EXPECT_EQ(v & (MSR_DCD | MSR_CTS), MSR_DCD | MSR_CTS);
    EXPECT_EQ(port->modem_status, MSR_DCD);
    poll_modem_status(port, 0);
    EXPECT_EQ(port->modem_status, 0);
}

TEST_F(PortOpsTest, SetDtrAndRtsSeparately) {
    port_driver().set_dtr_rts(port, true, true);
    // The driver call takes both lines at once, so changing one must pass on the other's present
    // state. The peer sees DTR as DCD and RTS as CTS.
    set_dtr(port, false);
    EXPECT_FALSE(peer()->dcd());
    EXPECT_TRUE(peer()->cts());
    set_rts(port, false);
    EXPECT_FALSE(peer()->cts());
    EXPECT_FALSE(peer()->dcd());
    set_dtr(port, true);
    EXPECT_TRUE(peer()->dcd());
    EXPECT_FALSE(peer()->cts());
}

TEST_F(PortOpsTest, TransmitterEmpty) {
    EXPECT_TRUE(transmitter_empty(port));
    EXPECT_TRUE(port->line_status & LSR_TX_EMPTY);
    hold_output();
    transmit_text(port, "x");
    port->line_status |= LSR_FRAMING;   // a latched error stays until reported
    EXPECT_FALSE(transmitter_empty(port));
    EXPECT_FALSE(port->line_status & LSR_TX_EMPTY);
    EXPECT_TRUE(port->line_status & LSR_FRAMING);
}

TEST_F(PortOpsTest, HardwareFlowGoesToTheDriver) {
    enable_hw_flow(port, 400, 100, 0x0A);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(port_driver().hw_flow_state(port), 1);
    EXPECT_EQ(port->hw_high_water, 400);
    EXPECT_EQ(port->hw_low_water, 100);
}

// ---- waiting for a text

struct WaitCase {
    const char* name;
    uint16_t options;
    std::string wanted;
    std::string input;
    uint16_t status;
    // Everything up to the end of the match is taken, and on a time-out all that came.
    std::string left;
};

// A byte that breaks a match is tried once more as the first character, with no further going
// back. "OOK" finds OK this way, but "aaab" misses "aab": the third a breaks the match and counts
// as a new first one, and the b then fails against the second a.
TEST_F(PortOpsTest, WaitForText) {
    const WaitCase cases[] = {
        {"found after a false start", 0, "OK", "xxOOKzz", 0, "zz"},
        {"only the first character is tried again", 0, "aab", "aaab", 12923, ""},
        {"empty text never matches", 0, "", "abc", 12923, ""},
        {"case differs", 0, "ok", "OK", 12923, ""},
        {"case ignored", OPT_IGNORE_CASE, "ok", "xOk!", 0, "!"},
        {"exact", 0, "+++", "+++", 0, ""},
    };
    for (const WaitCase& c : cases) {
        flush_input(port);
        port->options = c.options;
        peer_sends(c.input);
        wait_for_text(port, c.wanted, 5);
        EXPECT_EQ(port_status, c.status) << c.name;
        EXPECT_EQ(take_input(), c.left) << c.name;
    }
}

TEST_F(PortOpsTest, WaitForTextArrivingLater) {
    peer_sends_after(200, "RI");
    peer_sends_after(500, "NG\r");
    wait_for_text(port, "RING", 36);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(take_input(), "\r");
}

TEST_F(PortOpsTest, WaitForTextAbort) {
    set_abort_check(port, always_abort);
    wait_for_text(port, "OK", 100);
    EXPECT_EQ(port_status, 12926);
}

// ---- options

TEST_F(PortOpsTest, OptionSettersKeepTheDriverBit) {
    port->options = 0;
    set_port_options(port, 0x1020);
    // Bit 0x1000 belongs to the driver: the setter drops it from 0x1020.
    EXPECT_EQ(port->options, 0x0020);
    EXPECT_TRUE(port_options_set(port, 0x0020));
    // The test asks for all the bits given: 0x0020 is set but 0x1000 is not.
    EXPECT_FALSE(port_options_set(port, 0x1020));
    port->options = 0x1000 | 0x0077;
    clear_port_options(port, 0x1004);
    // From 0x1077 only 0x0004 is cleared; the driver's bit stays though it was asked for.
    EXPECT_EQ(port->options, 0x1073);
    set_port_options(port, 0x1000);
    EXPECT_EQ(port->options, 0x1073);
    EXPECT_TRUE(port_options_set(port, 0x1003));
}

}  // namespace
