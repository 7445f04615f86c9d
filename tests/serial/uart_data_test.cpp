/*
 * Drives the UART driver's data path against an emulated chip with a loopback peer: bytes from the
 * ring through the transmit interrupt to the line, and from the line through the receive interrupt
 * into the ring. Nothing moves until the machine gets a time slice, so tests call settle, or
 * helpers that do, between an action and its check. The record's counters show what is still in
 * the rings, and port_status carries the result of the last driver call.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/com/ports.h"
#include "machine/core/clock.h"
#include "serial/uart_isr.h"
#include "uart_fixture.h"

namespace {

using UartDataTest = UartDriverTest;

TEST_F(UartDataTest, OutputGoesOutThroughTheTransmitInterruptWhichThenGoesOff) {
    port = open();
    std::string text;
    // As 13 is odd, the first 256 steps already give every byte value once, control characters
    // included.
    for (int i = 0; i < 400; ++i) text.push_back(static_cast<char>(i * 13));
    for (char c : text) {
        uart_driver().transmit_byte(port, static_cast<uint8_t>(c));
        EXPECT_EQ(port_status, 0);
    }
    EXPECT_EQ(peer_got(), text);
    EXPECT_EQ(port->out_count, 0);
    EXPECT_TRUE(port->tx_idle);
    EXPECT_FALSE(port->tx_interrupt_on);
    // The interrupt enable register: receive, line status and modem status are on, and the
    // transmit bit 0x02 is off again.
    EXPECT_EQ(inb(0x3F8 + 1), 0x0D);
}

// What the door prints between two key waits leaves in one write at the
// next time slice, not its first byte alone and then the rest.
TEST_F(UartDataTest, AnUpdateLeavesInOneWrite) {
    set_uart_fifo(0x3F8, true, 8);
    port = open();
    settle();
    for (int round = 0; round < 3; ++round) {
        const int before = wire->writes;
        const std::string text = "\x1b[3;4H update " + std::to_string(round) + std::string(80, 'x');
        for (char c : text) uart_driver().transmit_byte(port, static_cast<uint8_t>(c));
        settle();   // the key wait's time slice
        EXPECT_EQ(wire->writes - before, 1) << "round " << round;
        std::string got(256, '\0');
        got.resize(peer->read(reinterpret_cast<uint8_t*>(got.data()), got.size()));
        EXPECT_EQ(got, text) << "round " << round;
    }
}

// At 2400 baud a character of 10 bits takes about 4.2 ms. Of 100 bytes one is on the wire and one
// in the FIFO, which leaves 98 in the ring; after 5 ms the FIFO is empty and one interrupt moves
// 16, leaving 82. The whole text needs about 417 ms, within the 500 stepped below.
TEST_F(UartDataTest, TransmitInterruptFillsTheWholeFifoOfA16550A) {
    setenv("VEXLOR_PACE", "1", 1);
    Machine m;
    set_clock_source(&clock());
    peer = connect(1);
    set_uart_fifo(0x3F8, true, 8);
    port = open();
    uart_driver().set_line(port, 2400, 0, 8, 1);
    std::string text;
    for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('0' + i % 10));
    for (char c : text) uart_driver().transmit_byte(port, static_cast<uint8_t>(c));
    EXPECT_EQ(port->out_count, 98);   // one on the wire, one in the FIFO
    clock().advance_ms(5);            // a character time: the FIFO runs empty
    settle();
    EXPECT_EQ(port->out_count, 98 - 16);
    for (int ms = 0; ms < 500; ++ms) {
        clock().advance_ms(1);
        settle();
    }
    EXPECT_EQ(peer_got(), text);
    // Closed here while m still exists; TearDown runs after m has been destroyed.
    uart_driver().close_port(port);
    unsetenv("VEXLOR_PACE");
}

// Chunks of 11 in a ring of 16 start at a different place each round and soon run across its end.
// Each chunk is taken out before the next arrives, so the ring never overflows, and the letters
// run on between rounds so that a lost or swapped byte shows.
TEST_F(UartDataTest, ThreeWayRingWrapKeepsOrder) {
    port = open(0, 16, 16);
    std::string sent, got;
    for (int round = 0; round < 20; ++round) {
        std::string chunk;
        for (int i = 0; i < 11; ++i) chunk.push_back(static_cast<char>('a' + (round * 11 + i) % 26));
        peer_sends(chunk);
        got += take_input(port);
        sent += chunk;
    }
    EXPECT_EQ(got, sent);
}

TEST_F(UartDataTest, FifoChipTakesAWholeFifoInOneInterrupt) {
    set_uart_fifo(0x3F8, true, 8);
    port = open();
    int interrupts = 0;
    // Read after open, so the counting handler wraps the one the driver has installed and passes
    // each interrupt on to it.
    const FarPtr entry = get_vector(0x0C);
    set_vector(0x0C, register_handler([&](Regs& r) {
                   ++interrupts;
                   far_call(entry, r);
               }));
    peer_sends(std::string(16, 'f'));
    EXPECT_EQ(port->in_count, 16);
    EXPECT_EQ(interrupts, 1);
}

TEST_F(UartDataTest, EmptyInputGives255And2922AfterReporting12922) {
    port = open();
    static uint16_t seen = 0;
    port->error_proc = [](void*, uint16_t& code) { seen = code; };
    uint8_t b = 0;
    // 255 is also a valid data byte, so a caller has to tell empty input by the status.
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(b, 255);
    EXPECT_EQ(port_status, 2922);
    EXPECT_EQ(seen, 12922);
    EXPECT_FALSE(uart_driver().input_ready(port));
}

// When several error bits are set the lowest one decides: 0x0E gives 12901 for its 0x02, and 0x0C
// gives 12902 for its 0x04. A break, 0x10, is not reported as an error.
TEST_F(UartDataTest, LineErrorsAreReportedWithTheNextByte) {
    const struct {
        uint8_t lsr;
        uint16_t status;
    } cases[] = {{0x02, 12901}, {0x04, 12902}, {0x08, 12903}, {0x0E, 12901}, {0x0C, 12902}, {0x10, 0}};
    port = open();
    for (auto& c : cases) {
        com_uart(1)->inject_line_error(c.lsr);
        peer_sends("e");
        uint8_t b = 0;
        uart_driver().receive_byte(port, b);
        EXPECT_EQ(b, 'e');
        EXPECT_EQ(port_status, c.status) << int(c.lsr);
        peer_sends("f");
        uart_driver().receive_byte(port, b);
        EXPECT_EQ(port_status, 0) << "reported once: " << int(c.lsr);
    }
}

// A full ring keeps the old bytes and drops the new ones: of 15 sent, 0 to 9 stay and A to E are
// counted as 5 lost. The report comes with the first byte read, which is itself good, and clears
// the count.
TEST_F(UartDataTest, FullInputRingCountsOverflowAndReportsItOnce) {
    port = open(0, 10, 10);
    peer_sends("0123456789ABCDE");
    EXPECT_EQ(port->in_count, 10);
    EXPECT_EQ(port->in_overflow, 5);
    uint8_t b = 0;
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(b, '0');
    EXPECT_EQ(port_status, 12921);
    EXPECT_EQ(port->in_overflow, 0);
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(b, '1');
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(take_input(port), "23456789");
    // The count starts again from 0.
    peer_sends("abcdefghijkl");
    EXPECT_EQ(port->in_overflow, 2);
}

// Eleven bytes into a ring of 10 leave one overflow beside the framing error. A read reports one
// condition, so the overflow waits for the second read and the third finds nothing.
TEST_F(UartDataTest, ALineErrorGoesBeforeAnOverflow) {
    port = open(0, 10, 10);
    peer_sends("0123456789X");
    com_uart(1)->inject_line_error(0x08);
    settle();
    uint8_t b;
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(port_status, 12903);
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(port_status, 12921);
    uart_driver().receive_byte(port, b);
    EXPECT_EQ(port_status, 0);
}

// The position counts from 1 at the oldest byte. Position 0 is refused with b untouched, while one
// past the end sets b to 255. At the end the ring holds x, y and 1 to 8, so position 10 is '8';
// the 9 found no room. Peeking removes nothing, hence the count of 10.
TEST_F(UartDataTest, PeekInput) {
    port = open(0, 10, 10);
    peer_sends("0123456");
    take_input(port);   // the tail is now near the end of the ring
    peer_sends("xy");
    uint8_t b = 0;
    const struct {
        uint16_t n;
        uint8_t byte;
        uint16_t status;
    } cases[] = {{1, 'x', 0}, {2, 'y', 0}, {3, 255, 2922}, {0, 0xEE, 18904}};
    for (auto& c : cases) {
        b = 0xEE;
        uart_driver().peek_input(port, b, c.n);
        EXPECT_EQ(b, c.byte) << c.n;
        EXPECT_EQ(port_status, c.status) << c.n;
    }
    peer_sends("123456789");   // fills the ring
    uart_driver().peek_input(port, b, 10);
    EXPECT_EQ(b, '8');
    uart_driver().peek_input(port, b, 11);
    EXPECT_EQ(port_status, 2922);
    EXPECT_EQ(port->in_count, 10);
}

TEST_F(UartDataTest, TransmitIntoAFullRingReports12921) {
    port = open(0, 10, 10);
    uart_driver().set_hw_flow(port, true, 10, 10, 0x08);   // CTS holds this side
    // The loopback crosses the control lines, so the peer's RTS is this side's CTS. With it off,
    // the ten bytes below stay in the ring.
    peer->set_rts(false);
    settle();
    for (int i = 0; i < 10; ++i) uart_driver().transmit_byte(port, 'q');
    EXPECT_EQ(port_status, 0);
    EXPECT_FALSE(uart_driver().output_ready(port));
    uart_driver().transmit_byte(port, 'r');
    EXPECT_EQ(port_status, 12921);
    uint16_t in_free, out_free, in_used, out_used;
    uart_driver().buffer_counts(port, in_free, out_free, in_used, out_used);
    EXPECT_EQ(out_free, 0);
    EXPECT_EQ(out_used, 10);
    EXPECT_EQ(in_free, 10);
    EXPECT_EQ(in_used, 0);
    uart_driver().flush_buffers(port, false, true);
    EXPECT_EQ(port->out_count, 0);
    EXPECT_TRUE(uart_driver().output_ready(port));
    // Lets the transmitter go again, so that any byte that had survived the flush would reach the
    // peer.
    peer->set_rts(true);
    settle();
    EXPECT_EQ(peer_got(), "");   // flushed output is gone
}

TEST_F(UartDataTest, StartTransmitterWithAnEmptyRingSendsNothing) {
    port = open();
    uart_driver().start_transmitter(port);
    EXPECT_EQ(port->out_count, 0);
    EXPECT_EQ(peer_got(), "");
}

TEST_F(UartDataTest, BreakGoesAfterWhatWasSent) {
    port = open();
    uart_driver().transmit_byte(port, 'z');
    uart_driver().send_break(port);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(wire->loopback()->breaks_sent(), 1);
    EXPECT_TRUE(peer->take_break());
    // The break itself arrives in the peer's data as a zero byte, behind the z.
    EXPECT_EQ(peer_got(), bytes_of({'z', 0}));
    // Bit 0x40 of the line control register holds the line in break, so it must be off again for
    // data to flow.
    EXPECT_EQ(inb(0x3F8 + 3) & 0x40, 0);
}

TEST_F(UartDataTest, ControlLinesAndStatus) {
    port = open();
    uart_driver().set_dtr_rts(port, false, true);
    // RTS (0x02) and OUT2 (0x08) are set and DTR (0x01) is clear. On a PC, OUT2 lets the chip's
    // interrupt through, so changing the other two must leave it on.
    EXPECT_EQ(port->modem_control, 0x0A);
    EXPECT_FALSE(peer->dcd());
    EXPECT_TRUE(peer->cts());
    bool dtr = true, rts = false;
    uart_driver().get_dtr_rts(port, dtr, rts);
    EXPECT_FALSE(dtr);
    EXPECT_TRUE(rts);
    peer->set_dtr(false);
    settle();
    EXPECT_EQ(uart_driver().read_modem_status(port) & 0x88, 0x08);   // DCD gone, its change bit latched
    peer->set_dtr(true);
    settle();
    // Reading the modem status clears its change bits, so the 0x08 seen here comes from DCD
    // returning and not from its loss above.
    EXPECT_EQ(uart_driver().read_modem_status(port) & 0x88, 0x88);
    EXPECT_EQ(uart_driver().read_line_status(port) & 0x60, 0x60);
}

}  // namespace
