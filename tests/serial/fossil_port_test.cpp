// The port operations through the FOSSIL driver and the machine's FOSSIL
// over a loopback line: what the peer receives and what the door reads.
#include <gtest/gtest.h>

#include <string>

#include "machine/com/fossil.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"
#include "machine/lines/line_loopback.h"
#include "serial/fossil_driver.h"
#include "serial/kit_state.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "support/machine_fixture.h"

namespace {

// The port under test runs over one half of a loopback pair and the test holds the other.
// peer_sends writes first and then runs machine_idle(0), peer_got idles first and then reads, so
// bytes have had their chance to cross before a test looks at them.
class FossilPortTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        clock().set_idle_step_ms(10);
        auto [near_end, far_end] = loopback_pair();
        // Non-owning view, taken before the move below leaves near_end empty.
        door = static_cast<LoopbackLine*>(near_end.get());
        peer.reset(static_cast<LoopbackLine*>(far_end.release()));
        set_com_line(1, std::move(near_end));
        set_fossil_loaded(true);
        install_default_driver();
        install_fossil_driver();
        port_driver().open_port(port, 0, 5000, 5000);
        ASSERT_EQ(port_status, 0);
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        // A hook may hold references to a test's locals, which are gone by now, so it is dropped
        // before anything else runs.
        set_entry_hook(nullptr);
        close_all_ports();
        MachineTest::TearDown();
    }
    void peer_sends(const std::string& s) {
        peer->write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        machine_idle(0);
    }
    std::string peer_got() {
        machine_idle(0);
        std::string s;
        uint8_t buf[4096];
        while (std::size_t n = peer->read(buf, sizeof buf)) s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }

    PortRecord* port = nullptr;
    LoopbackLine* door = nullptr;
    std::unique_ptr<LoopbackLine> peer;
};

TEST_F(FossilPortTest, TextsBothWays) {
    transmit_text(port, "ATZ\r");
    EXPECT_EQ(port_status, 0);
    uint16_t sent = 0;
    // A zero byte, 0xFF and control codes: none may end the block early or be swallowed on the
    // way.
    const uint8_t block[] = {0x00, 0xFF, 0x13, 0x11, 0x1B};
    transmit_block(port, block, sizeof block, sent);
    EXPECT_EQ(sent, sizeof block);
    EXPECT_EQ(peer_got(), std::string("ATZ\r") + std::string(reinterpret_cast<const char*>(block), sizeof block));

    peer_sends("OK\r\nrest");
    // Four bytes of "OK\r\n" plus four of "rest".
    EXPECT_EQ(input_count(port), 8);
    PString text;
    receive_text_wait(port, text, 0, terminator_set({'\n'}), 18);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(text, PString("OK\r\n")) << "the default options keep the terminator";
    uint8_t b = 0;
    peek_input_wait(port, b, 1, 18);
    EXPECT_EQ(b, 'r');
    receive_byte_wait(port, b, 18);
    EXPECT_EQ(b, 'r');
    flush_input(port);
    EXPECT_FALSE(port_driver().input_ready(port));
    receive_byte_wait(port, b, 5);
    // The remainder drops the leading class digit, so 12923 and 2923 both pass.
    EXPECT_EQ(port_status % 10000, 2923) << "a wait with nothing coming ends in a time-out";
}

TEST_F(FossilPortTest, CarrierAndOutputRoom) {
    EXPECT_TRUE(carrier_present(port));
    EXPECT_EQ(output_free(port), 65535) << "an empty FOSSIL buffer counts as all free";
    EXPECT_TRUE(transmitter_empty(port));
    peer->set_dtr(false);
    EXPECT_FALSE(carrier_present(port));
}

TEST_F(FossilPortTest, HardwareFlowHoldsOutputWhileCtsIsLow) {
    enable_hw_flow(port, 4000, 500, 0x0A);
    EXPECT_EQ(port_status, 0);
    // The peer's RTS is the CTS that the door's output waits for.
    peer->set_rts(false);
    transmit_text(port, "held");
    EXPECT_EQ(peer_got(), "");
    EXPECT_FALSE(transmitter_empty(port));
    peer->set_rts(true);
    EXPECT_EQ(peer_got(), "held");
}

TEST_F(FossilPortTest, ModemHangUpByDtrDropsAndRaisesIt) {
    ModemRecord* modem = nullptr;
    modem_create(modem, port);
    bool saw_drop = false;
    // The drop is over before modem_hang_up returns, so only a hook that runs during the call can
    // see it.
    set_entry_hook([&] {
        if (!peer->dcd()) saw_drop = true;
    });
    modem_hang_up(modem, 0, true);
    set_entry_hook(nullptr);
    EXPECT_TRUE(saw_drop);
    EXPECT_TRUE(peer->dcd()) << "DTR is up again afterwards";
    modem_destroy(modem);
}

TEST_F(FossilPortTest, ClosingSendsWhatIsBufferedAndKeepsTheCallerConnected) {
    transmit_text(port, "bye");
    port_driver().close_port(port);
    EXPECT_EQ(port, nullptr);
    // Read straight from the line without an idle pass: close_port itself must have pushed the
    // buffer out.
    std::string got;
    uint8_t buf[16];
    while (std::size_t n = peer->read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(got, "bye");
    EXPECT_TRUE(peer->dcd());
}

}  // namespace
