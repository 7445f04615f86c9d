/*
 * Sets up the UART driver over counted loopback lines and gives tests the means to let emulated
 * time slices pass. Sending helpers wait until the open ports stop taking bytes in, and receiving
 * helpers let output drain first, so a test can check results right after a call.
 */
#include "uart_fixture.h"

#include <cstdlib>

#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "serial/kit_state.h"

void UartDriverTest::SetUp() {
    MachineTest::SetUp();
    // Cleared before the driver is installed, so settings from the surrounding shell cannot change
    // what the tests see.
    unsetenv("VEXLOR_UART");
    unsetenv("VEXLOR_PACE");
    unsetenv("VEXLOR_PS2");
    install_default_driver();
    reset_kit_state();
    install_uart_driver();
    peer = connect(1);
}

void UartDriverTest::TearDown() {
    set_entry_hook(nullptr);
    for (PortRecord*& entry : port_table)
        if (entry && entry->close_proc) {
            // The close procedure may null the pointer it is given; a copy keeps that apart from
            // the table entry, which is cleared here whatever the procedure does.
            PortRecord* p = entry;
            p->close_proc(p);
            entry = nullptr;
        }
    port = nullptr;
    reset_kit_state();
    unsetenv("VEXLOR_UART");
    unsetenv("VEXLOR_PS2");
    MachineTest::TearDown();
}

LoopbackLine* UartDriverTest::connect(int n, std::size_t capacity) {
    auto [near_end, far_end] = loopback_pair(capacity);
    auto counting = std::make_unique<CountingLine>(std::move(near_end));
    // Noted before the move below gives the line away; the pointer is good while that line stays
    // on COM1.
    if (n == 1) wire = counting.get();
    set_com_line(n, std::move(counting));
    com_ports_refresh();
    // Earlier peers stay in the list, so a second connect does not destroy the far end a test may
    // still hold.
    peers.emplace_back(static_cast<LoopbackLine*>(far_end.release()));
    return peers.back().get();
}

PortRecord* UartDriverTest::open(uint8_t com_index, uint16_t in_size, uint16_t out_size) {
    PortRecord* p = nullptr;
    uart_driver().open_port(p, com_index, in_size, out_size);
    EXPECT_EQ(port_status, 0);
    EXPECT_NE(p, nullptr);
    return p;
}

void UartDriverTest::settle(int times) {
    for (int i = 0; i < times; ++i) machine_idle(0);
}

namespace {
// What the open ports have taken in so far.
unsigned long input_taken() {
    // Counts lost bytes too, so input that runs into a full ring still shows as progress. Ten
    // bytes held and five lost give 10 * 65536 + 5 = 655365.
    unsigned long sum = 0;
    for (PortRecord* p : port_table)
        if (p) sum += static_cast<unsigned long>(p->in_count) * 65536ul + p->in_overflow;
    return sum;
}
}  // namespace

void UartDriverTest::settle_input() {
    // One slice without change may just fall between two interrupts, so three in a row are needed.
    // The upper limit ends the wait if input never stops.
    for (int quiet = 0, i = 0; quiet < 3 && i < 100000; ++i) {
        const unsigned long before = input_taken();
        settle();
        quiet = input_taken() == before ? quiet + 1 : 0;
    }
}

void UartDriverTest::peer_sends(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t n =
            peer->write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
        done += n;
        settle_input();
        // The line took nothing, so trying again would not end.
        if (n == 0) break;
    }
    settle_input();
}

std::string UartDriverTest::peer_got() {
    settle(2);
    std::string out;
    uint8_t buf[4096];
    while (std::size_t n = peer->read(buf, sizeof buf)) out.append(reinterpret_cast<char*>(buf), n);
    return out;
}

std::string UartDriverTest::take_input(PortRecord* p) {
    std::string s;
    while (p->in_count > 0) {
        uint8_t b;
        uart_driver().receive_byte(p, b);
        s.push_back(static_cast<char>(b));
    }
    return s;
}
