/*
 * Tests how the driver holds and releases traffic, by modem lines and by XON/XOFF characters. Each
 * test opens COM1, sets a flow mode, then plays the remote side through the peer: it changes the
 * peer's RTS or sends bytes, idles the machine and looks at the record, the wire and the flow
 * state. Both state calls use the same codes: 0 off, 1 flowing, 2 output held, 3 input held, 4
 * both held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "machine/com/ports.h"
#include "uart_fixture.h"

namespace {

using UartFlowTest = UartDriverTest;

// Flag 0x08 picks CTS (0x10) and 0x04 picks DSR (0x20) for output; 0x02 picks RTS and 0x01 DTR for
// input. The upper four bits invert: 0x8A is CTS plus RTS with CTS inverted, so its ready value is
// 0x00 while RTS keeps 0x02. In 0x3F the bits 0x30 invert both input lines, which turns their
// ready value from 0x03 to 0x00.
TEST_F(UartFlowTest, HardwareFlagsChooseLinesAndReadyValues) {
    port = open();
    const struct {
        uint8_t flags;
        uint8_t tx_mask, tx_ready, rx_mask, rx_ready;
    } cases[] = {
        {0x0A, 0x10, 0x10, 0x02, 0x02}, {0x8A, 0x10, 0x00, 0x02, 0x02}, {0x05, 0x20, 0x20, 0x01, 0x01},
        {0x45, 0x20, 0x00, 0x01, 0x01}, {0x3F, 0x30, 0x30, 0x03, 0x00}, {0xCC, 0x30, 0x00, 0x00, 0x00},
    };
    for (auto& c : cases) {
        uart_driver().set_hw_flow(port, true, 400, 100, c.flags);
        EXPECT_EQ(port_status, 0) << int(c.flags);
        EXPECT_EQ(port->hw_tx_mask, c.tx_mask) << int(c.flags);
        EXPECT_EQ(port->hw_tx_ready_value, c.tx_ready) << int(c.flags);
        EXPECT_EQ(port->hw_rx_mask, c.rx_mask) << int(c.flags);
        EXPECT_EQ(port->hw_rx_ready_value, c.rx_ready) << int(c.flags);
        EXPECT_EQ(port->hw_high_water, 400);
        EXPECT_EQ(port->hw_low_water, 100);
        EXPECT_EQ(uart_driver().hw_flow_state(port), 1);
    }
    EXPECT_EQ(port->modem_control, 0x0B);   // the lines themselves are not changed
    uart_driver().set_hw_flow(port, false, 0, 0, 0);
    EXPECT_EQ(port->hw_tx_mask, 0);
    EXPECT_EQ(port->hw_rx_mask, 0);
    EXPECT_EQ(uart_driver().hw_flow_state(port), 0);
}

// The marks must lie between 10 and the input size of 512, with low not above high. They are
// checked when an input line is chosen, so 9 and 9 fail with 0x02 but pass with 0x08, which
// concerns output alone. Flags of 0 choose no line and give 18904.
TEST_F(UartFlowTest, HardwareSettingErrors) {
    port = open(0, 512, 512);
    const struct {
        uint16_t high, low;
        uint8_t flags;
        uint16_t status;
    } cases[] = {
        {400, 100, 0x00, 18904}, {9, 9, 0x02, 18901},   {513, 100, 0x02, 18901}, {400, 401, 0x02, 18901},
        {400, 9, 0x01, 18901},   {512, 10, 0x02, 0},    {9, 9, 0x08, 0},         {10, 10, 0x02, 0},
    };
    for (auto& c : cases) {
        uart_driver().set_hw_flow(port, true, c.high, c.low, c.flags);
        EXPECT_EQ(port_status, c.status) << c.high << " " << c.low << " " << int(c.flags);
    }
}

TEST_F(UartFlowTest, CtsLowHoldsOutputUntilTheModemStatusInterrupt) {
    port = open();
    uart_driver().set_hw_flow(port, true, 400, 100, 0x0A);
    peer->set_rts(false);
    // The peer's RTS is this side's CTS; the idle call lets the driver notice the drop before
    // bytes are queued.
    settle();
    for (char c : std::string("held back")) uart_driver().transmit_byte(port, static_cast<uint8_t>(c));
    // All nine characters are still in the ring, so none slipped into the chip.
    EXPECT_EQ(port->out_count, 9);
    EXPECT_EQ(port->tx_blocked, 1);
    EXPECT_EQ(uart_driver().hw_flow_state(port), 2);
    EXPECT_EQ(peer_got(), "");
    peer->set_rts(true);
    settle(2);
    EXPECT_EQ(peer_got(), "held back");
    EXPECT_EQ(port->tx_blocked, 0);
    EXPECT_EQ(uart_driver().hw_flow_state(port), 1);
    EXPECT_EQ(port->out_count, 0);
}

TEST_F(UartFlowTest, InvertedCtsSendsWhileItIsLow) {
    port = open();
    uart_driver().set_hw_flow(port, true, 400, 100, 0x8A);
    // The peer's RTS is still high here, which inverted CTS reads as not ready, so the byte waits.
    uart_driver().transmit_byte(port, 'a');
    EXPECT_EQ(uart_driver().hw_flow_state(port), 2);
    peer->set_rts(false);
    settle(2);
    EXPECT_EQ(peer_got(), "a");
}

TEST_F(UartFlowTest, RtsDropsOnceAtTheHighWaterMarkAndRisesOnceBelowTheLow) {
    port = open(0, 100, 100);
    uart_driver().set_hw_flow(port, true, 20, 10, 0x0A);
    std::string sent;
    // Thirty different characters, so a lost or reordered byte shows in the final comparison.
    for (int i = 0; i < 30; ++i) sent.push_back(static_cast<char>('A' + i));
    peer_sends(sent);
    // The byte that met the mark is still stored, and so is one already in the chip.
    EXPECT_GE(port->in_count, 21);
    EXPECT_LE(port->in_count, 22);
    EXPECT_EQ(wire->rts_changes, 1);
    EXPECT_FALSE(peer->cts());
    EXPECT_TRUE(port->hw_rx_stopped);
    EXPECT_EQ(uart_driver().hw_flow_state(port), 3);
    const int stored = port->in_count;
    std::string got;
    // There is no idle call in this loop, so nothing new arrives while it drains. With 21 stored,
    // the twelfth read leaves 9, one below the low mark of 10, and raises RTS.
    while (wire->rts_changes == 1 && port->in_count > 0) {
        uint8_t b;
        uart_driver().receive_byte(port, b);
        got.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(stored - static_cast<int>(got.size()), 9);   // raised by the read that went below the low mark
    EXPECT_TRUE(peer->cts());
    // The 8 or 9 bytes left on the wire come in now. With the 9 in the ring that makes 18 at most,
    // under the mark of 20, so RTS does not drop again.
    settle_input();
    got += take_input(port);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(wire->rts_changes, 2);
    EXPECT_EQ(uart_driver().hw_flow_state(port), 1);
}

TEST_F(UartFlowTest, BothSidesHeldReportsFour) {
    port = open(0, 100, 100);
    uart_driver().set_hw_flow(port, true, 20, 10, 0x0A);
    // 25 bytes pass the mark of 20 and hold the input side; the peer's low RTS then holds the
    // output side.
    peer_sends(std::string(25, 'x'));
    peer->set_rts(false);
    settle();
    uart_driver().transmit_byte(port, 'o');
    EXPECT_EQ(uart_driver().hw_flow_state(port), 4);
}

TEST_F(UartFlowTest, FlushingInputRaisesTheHeldLineAgain) {
    port = open(0, 100, 100);
    uart_driver().set_hw_flow(port, true, 20, 10, 0x0A);
    peer_sends(std::string(25, 'x'));
    ASSERT_TRUE(port->hw_rx_stopped);
    // Taken before the flush empties the ring. With 21 stored, 4 bytes are still on the wire and
    // must arrive afterwards.
    const int taken = port->in_count;
    uart_driver().flush_buffers(port, true, false);
    EXPECT_FALSE(port->hw_rx_stopped);
    EXPECT_TRUE(peer->cts());
    EXPECT_EQ(port->modem_control, 0x0B);
    settle_input();
    EXPECT_EQ(take_input(port), std::string(25 - taken, 'x'));   // what waited on the wire
}

TEST_F(UartFlowTest, ReceivedXoffIsNotStoredAndHoldsOutputUntilXon) {
    port = open();
    // Marks of 0 are accepted because flag 0x02 only obeys the remote's XOFF; the marks matter for
    // 0x01, which sends them.
    uart_driver().set_sw_flow(port, true, 0, 0, 0x02);
    // The literal is split because "\x13b" would be read as one long hex escape.
    peer_sends("a\x13" "b");
    EXPECT_TRUE(port->xoff_received);
    EXPECT_EQ(uart_driver().sw_flow_state(port), 2);
    for (char c : std::string("out")) uart_driver().transmit_byte(port, static_cast<uint8_t>(c));
    // 2 means held by XOFF, where a low CTS gives 1.
    EXPECT_EQ(port->tx_blocked, 2);
    EXPECT_EQ(peer_got(), "");
    peer_sends("\x11" "c");
    EXPECT_FALSE(port->xoff_received);
    EXPECT_EQ(peer_got(), "out");
    EXPECT_EQ(take_input(port), "abc");
    EXPECT_EQ(uart_driver().sw_flow_state(port), 1);
}

TEST_F(UartFlowTest, OneXoffAndOneXonAreSentAtOnceAtTheThresholds) {
    port = open(0, 100, 100);
    uart_driver().set_hw_flow(port, true, 10, 10, 0x08);   // CTS holds the output ring
    peer->set_rts(false);
    settle();
    uart_driver().transmit_byte(port, 'R');                // waits in the ring
    uart_driver().set_sw_flow(port, true, 20, 10, 0x01);
    peer_sends(std::string(30, 'd'));
    EXPECT_EQ(port->in_count, 30);                // the remote is asked, not forced
    EXPECT_TRUE(port->xoff_sent);
    EXPECT_EQ(uart_driver().sw_flow_state(port), 3);
    // The XOFF arrives although CTS is low and 'R' was queued earlier: it passes both the ring and
    // the hardware hold.
    EXPECT_EQ(peer_got(), "\x13");
    std::string got;
    // Stops at 9 bytes, one below the low mark, after 21 reads; that last read sends the XON.
    while (port->in_count >= 10) {
        uint8_t b;
        uart_driver().receive_byte(port, b);
        got.push_back(static_cast<char>(b));
    }
    EXPECT_FALSE(port->xoff_sent);
    EXPECT_EQ(peer_got(), "\x11");
    take_input(port);
    EXPECT_EQ(peer_got(), "");   // only one of each
    peer->set_rts(true);
    settle(2);
    EXPECT_EQ(peer_got(), "R");
}

TEST_F(UartFlowTest, FlushingInputAfterXoffSendsXonThroughTheRing) {
    port = open(0, 100, 100);
    uart_driver().set_sw_flow(port, true, 20, 10, 0x01);
    peer_sends(std::string(25, 'd'));
    EXPECT_EQ(peer_got(), "\x13");
    // Emptying the input alone brings the count below the low mark, so the XON goes out without a
    // single read.
    uart_driver().flush_buffers(port, true, false);
    EXPECT_FALSE(port->xoff_sent);
    EXPECT_EQ(peer_got(), "\x11");
}

TEST_F(UartFlowTest, SoftwareSettingsAndStates) {
    port = open(0, 100, 100);
    const struct {
        uint16_t high, low;
        uint8_t flags;
        uint16_t status;
    } cases[] = {{20, 10, 0x01, 0}, {101, 10, 0x01, 18901}, {20, 21, 0x03, 18901}, {5, 5, 0x02, 0}};
    // 101 is above the input size of 100 and a low of 21 is above the high of 20. The pair 5 and 5
    // passes because 0x02 does not use the marks.
    for (auto& c : cases) {
        uart_driver().set_sw_flow(port, true, c.high, c.low, c.flags);
        EXPECT_EQ(port_status, c.status) << c.high << " " << c.low << " " << int(c.flags);
    }
    uart_driver().set_sw_flow(port, true, 20, 10, 0x03);
    const struct {
        bool sent, received;
        uint8_t state;
    } states[] = {{false, false, 1}, {false, true, 2}, {true, false, 3}, {true, true, 4}};
    // The flags are set by hand to reach every pair: the state is 1, plus 1 for an XOFF received,
    // plus 2 for one sent.
    for (auto& s : states) {
        port->xoff_sent = s.sent;
        port->xoff_received = s.received;
        EXPECT_EQ(uart_driver().sw_flow_state(port), s.state);
    }
    // Setting the mode again must forget both flags, which the last case left true.
    uart_driver().set_sw_flow(port, true, 20, 10, 0x03);
    EXPECT_FALSE(port->xoff_sent);
    EXPECT_FALSE(port->xoff_received);
    uart_driver().set_sw_flow(port, false, 0, 0, 0);
    EXPECT_EQ(uart_driver().sw_flow_state(port), 0);
}

TEST_F(UartFlowTest, FlowCharactersAndResume) {
    port = open();
    uart_driver().set_sw_flow(port, true, 0, 0, 0x02);
    uart_driver().set_flow_chars(port, 'S', 'S', false);   // equal: not taken
    EXPECT_EQ(port->xon_char, 0x11);
    EXPECT_EQ(port->xoff_char, 0x13);
    uart_driver().set_flow_chars(port, 'G', 'S', false);
    peer_sends("S");
    EXPECT_TRUE(port->xoff_received);
    uart_driver().transmit_byte(port, '!');
    EXPECT_EQ(peer_got(), "");
    uart_driver().set_flow_chars(port, 'G', 'S', true);   // forget the XOFF and go on
    EXPECT_FALSE(port->xoff_received);
    EXPECT_EQ(peer_got(), "!");
    // 'G' is the XON now, so it is taken out of the data.
    peer_sends("\x13" "G");
    EXPECT_EQ(take_input(port), "\x13");   // the old XOFF is plain data now
}

}  // namespace
