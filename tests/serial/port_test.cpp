/*
 * Checks the port driver table as its callers see it: calls go through port_driver(), which yields
 * whichever driver is installed, and results come back in the global port_status. That word keeps
 * its last value, so several tests clear it before a call to see that the call itself set it. The
 * fixture has by then chained close_all_ports and installed the loop driver over the default one.
 * TearDown later walks port_table and runs the close procedure of each record it finds, so a test
 * must not leave entries there that point at its own dead locals.
 */
#include "serial/port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/core/process.h"
#include "serial/loop_driver.h"
#include "serial/stand_in_driver.h"
#include "serial_fixture.h"

namespace {

using PortTest = SerialTest;

// The record pointer goes in by reference because open_port and close_port may replace it, and a
// replaced pointer is one of the effects looked for.
struct SlotCall {
    const char* name;
    std::function<bool(PortRecord*&)> call;   // false when the call had an effect it must not have
};

// Every slot but 18, called so that an out-parameter or the port pointer
// would show any effect.
std::vector<SlotCall> all_slots_but_report() {
    // Each lambda compares against values that sample_record or the lambda itself has set, so the
    // two must be changed together: flush_buffers, for one, expects the in_count of 5 from there.
    // Where a slot has nothing to compare, as with send_break, the lambda returns true and the
    // status check in the caller is the whole test.
    return {
        {"open_port_with_line",
         [](PortRecord*& p) {
             PortRecord* before = p;
             port_driver().open_port_with_line(p, 0, 2400, 0, 8, 1, 512, 512, 0x77);
             return p == before;
         }},
        {"open_port",
         [](PortRecord*& p) {
             PortRecord* before = p;
             port_driver().open_port(p, 0, 512, 512);
             return p == before;
         }},
        {"close_port",
         [](PortRecord*& p) {
             PortRecord* before = p;
             port_driver().close_port(p);
             return p == before;
         }},
        {"set_line", [](PortRecord*& p) { port_driver().set_line(p, 9600, 0, 8, 1); return p->baud == 2400; }},
        {"get_line",
         [](PortRecord*& p) {
             // Start values unlike the record's 2400 baud, so that a driver which filled in the
             // line settings would show.
             int32_t baud = -7;
             uint8_t parity = 77, data = 77, stop = 77;
             port_driver().get_line(p, baud, parity, data, stop, true);
             return baud == -7 && parity == 77 && data == 77 && stop == 77;
         }},
        {"set_dtr_rts",
         [](PortRecord*& p) {
             port_driver().set_dtr_rts(p, false, false);
             return p->modem_control == 0x0B;
         }},
        {"get_dtr_rts",
         [](PortRecord*& p) {
             // The two start out different, so a slot that cleared both or set both would change
             // one of them.
             bool dtr = false, rts = true;
             port_driver().get_dtr_rts(p, dtr, rts);
             return !dtr && rts;
         }},
        {"receive_byte",
         [](PortRecord*& p) {
             uint8_t b = 42;
             port_driver().receive_byte(p, b);
             return b == 42;
         }},
        {"peek_input",
         [](PortRecord*& p) {
             uint8_t b = 42;
             port_driver().peek_input(p, b, 1);
             return b == 42;
         }},
        {"transmit_byte", [](PortRecord*& p) { port_driver().transmit_byte(p, 'x'); return p->out_count == 0; }},
        {"start_transmitter", [](PortRecord*& p) { port_driver().start_transmitter(p); return true; }},
        {"input_ready", [](PortRecord*& p) { return !port_driver().input_ready(p); }},
        {"output_ready", [](PortRecord*& p) { return !port_driver().output_ready(p); }},
        {"send_break", [](PortRecord*& p) { port_driver().send_break(p); return true; }},
        {"enable_port_interrupts", [](PortRecord*& p) { port_driver().enable_port_interrupts(p, true); return true; }},
        {"disable_port_interrupts",
         [](PortRecord*& p) {
             port_driver().disable_port_interrupts(p, true);
             return true;
         }},
        {"save_port_state",
         [](PortRecord*& p) {
             SavedUartState s;
             s.mcr = 0x5A;
             port_driver().save_port_state(p, s);
             return s.mcr == 0x5A;
         }},
        {"restore_port_state",
         [](PortRecord*& p) {
             SavedUartState s;
             port_driver().restore_port_state(p, s);
             return p->modem_control == 0x0B;
         }},
        {"read_line_status", [](PortRecord*& p) { return port_driver().read_line_status(p) == 0; }},
        {"read_modem_status", [](PortRecord*& p) { return port_driver().read_modem_status(p) == 0; }},
        {"set_hw_flow",
         [](PortRecord*& p) {
             port_driver().set_hw_flow(p, true, 400, 100, 0x0A);
             return p->hw_rx_mask == 0;
         }},
        {"hw_flow_state", [](PortRecord*& p) { return port_driver().hw_flow_state(p) == 0; }},
        {"set_sw_flow",
         [](PortRecord*& p) {
             port_driver().set_sw_flow(p, true, 400, 100, 3);
             return p->sw_flow == 0;
         }},
        {"sw_flow_state", [](PortRecord*& p) { return port_driver().sw_flow_state(p) == 0; }},
        {"set_flow_chars",
         [](PortRecord*& p) {
             port_driver().set_flow_chars(p, 1, 2, true);
             return p->xon_char == 0x11 && p->xoff_char == 0x13;
         }},
        {"buffer_counts",
         [](PortRecord*& p) {
             // Four different values, so a swap shows as well as a write.
             uint16_t a = 1, b = 2, c = 3, d = 4;
             port_driver().buffer_counts(p, a, b, c, d);
             return a == 1 && b == 2 && c == 3 && d == 4;
         }},
        {"flush_buffers", [](PortRecord*& p) { port_driver().flush_buffers(p, true, true); return p->in_count == 5; }},
        {"set_port_resources",
         [](PortRecord*& p) {
             port_driver().set_port_resources(0, 0x3F8, 4, 0x0C);
             return true;
         }},
    };
}

// A record as a driver would have left it, for calls that must not touch it.
PortRecord sample_record() {
    // The null close procedure matters if such a record ever stood in port_table: TearDown passes
    // over records without one.
    PortRecord r;
    port_record_defaults(&r, nullptr);
    r.baud = 2400;
    r.modem_control = 0x0B;
    r.in_count = 5;
    return r;
}

// The count of 28 guards the list itself: a row dropped by mistake would otherwise go unnoticed.
TEST_F(PortTest, DefaultDriverReportsEverySlotAsNotSupported) {
    install_default_driver();
    auto slots = all_slots_but_report();
    ASSERT_EQ(slots.size(), 28u);
    for (auto& slot : slots) {
        // A fresh record for each slot keeps an effect of one call from being blamed on the next.
        PortRecord record = sample_record();
        PortRecord* p = &record;
        port_status = 0;
        EXPECT_TRUE(slot.call(p)) << slot.name << " had an effect";
        EXPECT_EQ(port_status, PST_NOT_SUPPORTED) << slot.name;
    }
    // Slot 18 still reports.
    PortRecord record = sample_record();
    port_driver().report_port_error(&record, 12923);
    EXPECT_EQ(port_status, 12923);
}

// The loop driver's open, close and receive, and no other slot: among the
// slots it lacks, send_break and input_ready.
class OpenAndReceiveOnly final : public StandInDriver {
public:
    void open_port(PortRecord*& p, uint8_t com_index, uint16_t in_size, uint16_t out_size) override {
        before().open_port(p, com_index, in_size, out_size);
    }
    void close_port(PortRecord*& p) override { before().close_port(p); }
    void receive_byte(PortRecord* p, uint8_t& b) override { before().receive_byte(p, b); }
};

TEST_F(PortTest, ASlotTheDriverLacksReportsNotSupported) {
    OpenAndReceiveOnly driver;
    port = open_com1();
    port_status = 0;
    port_driver().send_break(port);
    EXPECT_EQ(port_status, PST_NOT_SUPPORTED);
    EXPECT_EQ(peer()->breaks_sent(), 0);
    EXPECT_EQ(door_end()->breaks_sent(), 0);
    // With a byte waiting, a false from input_ready cannot be put down to empty input.
    peer_sends("x");
    port_status = 0;
    EXPECT_FALSE(port_driver().input_ready(port));
    EXPECT_EQ(port_status, PST_NOT_SUPPORTED);
    // The slots it has still work.
    uint8_t b = 0;
    // The status still holds the "not supported" of the call before, so receive_byte has to write
    // the 0 itself.
    port_driver().receive_byte(port, b);
    EXPECT_EQ(port_status, 0);
    EXPECT_EQ(b, 'x');
}

// The loop runs up to and including PORT_TABLE_SIZE, as the table has one more element than that;
// ports are entered from 1. The entries must be gone at the end in any case, since a and b die
// before TearDown reads the table.
TEST_F(PortTest, InstallDefaultDriverEmptiesThePortTable) {
    PortRecord a, b;
    port_table[1] = &a;
    port_table[36] = &b;
    install_default_driver();
    for (std::size_t i = 0; i <= PORT_TABLE_SIZE; ++i) EXPECT_EQ(port_table[i], nullptr) << i;
}

// With strip_class set the ten-thousands digit goes: 12923 becomes 2923, while 2922 has none and
// stays as it is. A null record is allowed, and the code is then stored unchanged.
TEST_F(PortTest, ReportPortErrorAndStripClass) {
    PortRecord r = sample_record();
    port_driver().report_port_error(&r, 12923);
    EXPECT_EQ(port_status, 12923);
    r.strip_class = true;
    port_driver().report_port_error(&r, 12923);
    EXPECT_EQ(port_status, 2923);
    port_driver().report_port_error(&r, 2922);
    EXPECT_EQ(port_status, 2922);
    port_driver().report_port_error(nullptr, 8);
    EXPECT_EQ(port_status, 8);
}

// Reaches counting_hook through the record's error_data pointer, so it must outlive the calls that
// report errors.
struct HookLog {
    int calls = 0;
    uint16_t seen = 0;
};

void counting_hook(void* data, uint16_t& code) {
    auto* log = static_cast<HookLog*>(data);
    ++log->calls;
    log->seen = code;
    code = 19915;   // the hook may change the code
}

// The second call proves the order. The hook turns 12902 into 19915 and stripping then gives 9915;
// stripping first would have left 19915 in the status.
TEST_F(PortTest, ReportPortErrorCallsTheErrorHookBeforeStripping) {
    PortRecord r = sample_record();
    HookLog log;
    r.error_proc = counting_hook;
    r.error_data = &log;
    port_driver().report_port_error(&r, 12901);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.seen, 12901);
    EXPECT_EQ(port_status, 19915);
    r.strip_class = true;
    port_driver().report_port_error(&r, 12902);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(port_status, 9915);
}

TEST_F(PortTest, StatusWordAccessors) {
    set_port_status(12345);
    EXPECT_EQ(port_status, 12345);
    EXPECT_EQ(get_port_status(), 12345);
}

// Serves as an address to compare; the record that holds it never enters port_table, so nothing
// calls it.
void dummy_close(PortRecord*& p) { p = nullptr; }

// The fields are spoiled first, so that each default found afterwards was written by
// port_record_defaults and not left over from construction.
TEST_F(PortTest, RecordDefaults) {
    PortRecord r;
    r.options = 0;
    r.xon_char = r.xoff_char = 0;
    r.strip_class = true;
    r.error_data = &r;
    r.sw_flow = 3;
    r.xoff_received = r.xoff_sent = r.hw_rx_stopped = true;
    r.hw_rx_mask = MCR_RTS;
    r.hw_tx_mask = MSR_CTS;
    r.tx_blocked = 2;
    port_record_defaults(&r, dummy_close);
    EXPECT_EQ(r.options, 0x0077);
    EXPECT_EQ(r.xon_char, 0x11);
    EXPECT_EQ(r.xoff_char, 0x13);
    EXPECT_FALSE(r.strip_class);
    EXPECT_EQ(r.error_data, nullptr);
    EXPECT_EQ(r.close_proc, dummy_close);
    // Fatal on failure, because the next line calls through this pointer.
    ASSERT_NE(r.abort_check, nullptr);
    EXPECT_FALSE(r.abort_check());
    EXPECT_EQ(r.error_proc, port_error_noop);
    EXPECT_EQ(r.sw_flow, 0);
    EXPECT_FALSE(r.xoff_received || r.xoff_sent || r.hw_rx_stopped);
    EXPECT_EQ(r.hw_rx_mask, 0);
    EXPECT_EQ(r.hw_tx_mask, 0);
    EXPECT_EQ(r.tx_blocked, 0);
    EXPECT_EQ(OPT_FOSSIL_DEFAULT, OPT_DEFAULT | OPT_FOSSIL_TX_WAIT | OPT_FOSSIL_FREE_ADJUST);
}

// Running close_all_ports takes it out of the exit chain: exit_proc goes back to what stood there
// before, which is null here.
TEST_F(PortTest, CloseAllPortsWithAnEmptyTableOnlyUnchains) {
    // install_default_driver (in SetUp) put it at the head of the chain.
    ASSERT_EQ(exit_proc, close_all_ports);
    int before = loop_driver_closes();
    close_all_ports();
    EXPECT_EQ(exit_proc, nullptr);
    EXPECT_EQ(loop_driver_closes(), before);
    for (auto* e : port_table) EXPECT_EQ(e, nullptr);
}

// Two loop ports are open while the default driver, which cannot close anything, is installed. The
// loop driver's close count still rises by two, so closing goes by the record and not by the
// installed table.
TEST_F(PortTest, CloseAllPortsClosesEachPortThroughItsOwnDriver) {
    auto [door2, far2] = loopback_pair();
    set_com_line(2, std::move(door2));
    PortRecord* a = open_com1();
    PortRecord* b = nullptr;
    // The index given to open_port counts from 0, while COM lines and table entries count from 1:
    // index 1 is COM2 and lands in port_table[2].
    port_driver().open_port(b, 1, 64, 64);
    ASSERT_EQ(port_status, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(port_table[1], a);
    EXPECT_EQ(port_table[2], b);
    // The installed driver has changed since the ports were opened.
    PortDriver& loop = port_driver();
    install_default_driver();
    // Installing the default driver has emptied the table, so the two open records are put back by
    // hand for close_all_ports to find.
    port_table[1] = a;
    port_table[2] = b;
    int before = loop_driver_closes();
    close_all_ports();
    EXPECT_EQ(loop_driver_closes(), before + 2);
    for (auto* e : port_table) EXPECT_EQ(e, nullptr);
    install_port_driver(loop);
}

// Exit procedures run from the newest to the oldest. Each puts its predecessor back in exit_proc
// before it returns, and halt goes on from there until the word is null. The state is static so
// that the lambda needs no capture and can be stored as a plain function pointer.
TEST_F(PortTest, CloseAllPortsRunsLastInTheExitChain) {
    static PortRecord* seen_open = nullptr;
    static ExitProc previous = nullptr;
    port = open_com1();
    previous = exit_proc;
    exit_proc = [] {
        exit_proc = previous;
        seen_open = port_table[1];
    };
    int before = loop_driver_closes();
    EXPECT_HALTS(halt(0), 0);
    EXPECT_EQ(seen_open, port);   // the later exit procedure still found the port open
    EXPECT_EQ(loop_driver_closes(), before + 1);
    EXPECT_EQ(port_table[1], nullptr);
    EXPECT_EQ(exit_proc, nullptr);
    // The exit chain has closed this port, so the fixture's pointer must not go on naming it.
    port = nullptr;
}

// The last install happens while another procedure heads the chain, so looking at exit_proc alone
// would not reveal that close_all_ports is already linked further down. One run of the lambda and
// a null exit_proc at the end show that the chain was walked once.
TEST_F(PortTest, InstallingTheDefaultDriverTwiceChainsTheCloseOnce) {
    install_default_driver();
    install_default_driver();
    ASSERT_EQ(exit_proc, close_all_ports);
    static int others = 0;
    // A static keeps its value if the test is repeated in one process.
    others = 0;
    static ExitProc previous = nullptr;
    previous = exit_proc;
    exit_proc = [] {
        exit_proc = previous;
        ++others;
    };
    install_default_driver();   // must not put itself in front a second time
    EXPECT_NE(exit_proc, close_all_ports);
    EXPECT_HALTS(halt(3), 3);
    EXPECT_EQ(others, 1);
    EXPECT_EQ(exit_proc, nullptr);
}

// The search covers both bounds and gives the lowest free index, or 0 when the range is full. With
// 1 and 9 taken, 1..8 gives 2 and 9..36 gives 10; with 1..8 full the answer is 0 even though 10 is
// free, as the search stays inside its range.
TEST_F(PortTest, FreePortEntry) {
    EXPECT_EQ(free_port_entry(1, 36), 1);
    PortRecord r;
    port_table[1] = &r;
    port_table[9] = &r;
    EXPECT_EQ(free_port_entry(1, 8), 2);
    EXPECT_EQ(free_port_entry(9, 36), 10);
    for (std::size_t i = 1; i <= 8; ++i) port_table[i] = &r;
    EXPECT_EQ(free_port_entry(1, 8), 0);
    // r dies with this function, and TearDown would otherwise read close_proc through dangling
    // entries.
    for (auto& e : port_table) e = nullptr;
}

TEST_F(PortTest, InRange) {
    struct Case {
        uint16_t v, lo, hi;
        bool in;
    };
    // Both bounds belong to the range; the last cases cover a range of one value and the full 16
    // bits.
    for (Case c : {Case{10, 10, 65521, true}, {65521, 10, 65521, true}, {65522, 10, 65521, false},
                   {9, 10, 65521, false}, {0, 0, 0, true}, {65535, 0, 65535, true}})
        EXPECT_EQ(in_range(c.v, c.lo, c.hi), c.in) << c.v << " in " << c.lo << ".." << c.hi;
}

// Writing the first and the last byte checks that the whole length is usable. Release takes the
// pointer by reference and nulls it, which makes a second release harmless.
TEST_F(PortTest, AllocateAndReleaseBlocks) {
    uint8_t* p = nullptr;
    ASSERT_TRUE(allocate_block(p, 1000));
    ASSERT_NE(p, nullptr);
    p[0] = 1;
    p[999] = 2;
    release_block(p, 1000);
    EXPECT_EQ(p, nullptr);
    release_block(p, 1000);   // null: nothing happens
    EXPECT_EQ(p, nullptr);
}

}  // namespace
