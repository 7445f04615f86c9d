/*
 * Starts the door's serial port on an emulated machine and checks the result from both ends of the
 * line. A test puts a line on a COM port, fills in the settings of caller and host, and only then
 * calls open_door_port, or door_start for the whole start-up. Afterwards it reads door_port, the
 * chip registers and what the far end sees or receives. A failed start-up ends the program, which
 * the halt hook turns into an exit code the test can compare. Tests that loop over cases declare a
 * Machine in each round and call start_machine_state and finish_machine_state while it is in
 * scope.
 */
#include "door/door_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "call/waits.h"
#include "console/keys.h"
#include "door/door_fixture.h"
#include "machine/com/com_ports.h"
#include "machine/com/fossil.h"
#include "machine/com/ports.h"
#include "machine/core/cpu.h"
#include "machine/core/idle.h"
#include "machine/dos/env.h"
#include "machine/lines/line.h"
#include "machine/lines/line_loopback.h"
#include "machine/video/crt.h"
#include "serial/fossil_driver.h"
#include "serial/kit_state.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "terminal/caller_charset.h"
#include "terminal/output.h"

namespace {

// The door's state for a remote call, the drivers installed as the main
// program does, and loopback lines on the COM ports the test connects.
class PortStartupTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        // Values set in the shell that runs the tests would otherwise reach the code under test,
        // so they are removed before the drivers are installed.
        for (const char* v : {"VEXLOR_FOSSIL", "VEXLOR_UART", "VEXLOR_PS2", "VEXLOR_PACE", "VEXLOR_CALLER_CHARSET"})
            unsetenv(v);
        clock().set_idle_step_ms(10);
        start_machine_state();
    }
    void TearDown() override {
        finish_machine_state();
        DoorTest::TearDown();
    }
    // What each machine of a test starts with.
    void start_machine_state() {
        // The clock, the halt hook and the drivers are set up here and not in SetUp, because a
        // test that declares its own Machine calls this again for it.
        set_clock_source(&clock());
        install_throwing_halt_hook();
        reset_kit_state();
        install_default_driver();
        install_fossil_driver();
        install_uart_driver();
        discard_input();
        // The starting point is a remote caller on COM1 with serial driver 0 and no IRQ or address
        // from the host. Tests change single values after this call and before open_door_port.
        local_mode = false;
        caller.set_com_port(1);
        caller.set_serial_driver(0);
        host.set_uart_irq(0);
        host.set_uart_base(0);
    }
    void finish_machine_state() {
        // The modem goes first because it holds a pointer to the port (door_modem->port equals
        // door_port). door_port is cleared once the ports are closed, so nothing later follows a
        // stale pointer. Clearing peers destroys the far ends, so a pointer returned by connect
        // must not be used after this.
        set_entry_hook(nullptr);
        modem_destroy(door_modem);
        close_all_ports();
        door_port = nullptr;
        peers.clear();
        reset_kit_state();
    }
    // A fresh pair on COM n; returns the caller's end.
    LoopbackLine* connect(int n) {
        // The near end is moved into the COM port. The far end is released into peers, which owns
        // it from then on, so the plain pointer handed back stays valid until
        // finish_machine_state.
        auto [near_end, far_end] = loopback_pair();
        set_com_line(n, std::move(near_end));
        com_ports_refresh();
        peers.emplace_back(static_cast<LoopbackLine*>(far_end.release()));
        return peers.back().get();
    }
    static std::vector<std::string> screen_rows() {
        std::vector<std::string> rows;
        for (uint8_t r = 0; r < crt::screen_rows(); ++r) {
            std::string t = crt::row_text(r);
            // Trailing blanks are cut so that a row can be compared with a bare message. In a row
            // of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so the whole
            // row is erased and becomes an empty string.
            t.erase(t.find_last_not_of(' ') + 1);
            rows.push_back(t);
        }
        return rows;
    }
    // The report of a failed start-up: an empty line, the message, the code.
    static void expect_report(const std::string& message, int code) {
        // Finds the first row that equals the message exactly, then checks its neighbours. A
        // failing ASSERT leaves only this helper, not the test that called it.
        auto rows = screen_rows();
        std::size_t at = 0;
        while (at < rows.size() && rows[at] != message) ++at;
        ASSERT_LT(at, rows.size()) << "no line " << message;
        // The row above is read next, so the message must not stand on row 0.
        ASSERT_GE(at, 1u);
        EXPECT_EQ(rows[at - 1], "");
        EXPECT_EQ(rows[at + 1], "Error code: " + std::to_string(code));
        bool beeped = false;
        // Entries with a frequency of 0 do not count as a beep; one entry with another frequency
        // is enough.
        for (const auto& t : crt::tone_log()) beeped |= t.hz != 0;
        EXPECT_TRUE(beeped) << "the report beeps";
    }

    std::vector<std::unique_ptr<LoopbackLine>> peers;
};

// Each row spoils one thing in the start-up and names the message and exit code that must follow.
// A missing carrier gives 99 through either driver, while the other rows fail to open the port
// with 134, 200 or 202. IRQ 1 and IRQ 16 are refused only together with an address, which is why
// those rows also fill in base.
TEST_F(PortStartupTest, FailuresEndWithTheirReport) {
    const struct {
        const char* what;
        uint8_t driver;
        bool fossil_loaded;
        int line_on;       // COM number with a line, 0 = none
        bool carrier;
        uint8_t com_port;
        uint8_t irq;
        uint16_t base;
        const char* message;
        int code;
    } cases[] = {
        {"FOSSIL not loaded", 3, false, 1, true, 1, 0, 0, "Failed to open port...", 134},
        {"COM2 without a line", 0, false, 1, true, 2, 0, 0, "Failed to open port...", 202},
        {"no carrier, UART", 0, false, 1, false, 1, 0, 0, "No carrier...", 99},
        {"no carrier, FOSSIL", 3, true, 1, false, 1, 0, 0, "No carrier...", 99},
        {"COM0", 0, false, 1, true, 0, 0, 0, "Failed to open port...", 200},
        {"COM9", 3, true, 1, true, 9, 0, 0, "Failed to open port...", 200},
        {"IRQ 1 with an address", 0, false, 1, true, 1, 1, 0x3F8, "Failed to open port...", 200},
        {"IRQ 16 with an address", 0, false, 1, true, 1, 16, 0x3F8, "Failed to open port...", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        start_machine_state();
        if (c.line_on) {
            LoopbackLine* peer = connect(c.line_on);
            // The far end's DTR is what the door sees as carrier. connect leaves it up, so only
            // the rows without carrier have to lower it, and they do so before the port is opened.
            if (!c.carrier) peer->set_dtr(false);
        }
        set_fossil_loaded(c.fossil_loaded);
        caller.set_serial_driver(c.driver);
        // The door's port number is independent of where the line is: in the COM2 row the line
        // sits on COM1, so the door finds nothing on its own port.
        caller.set_com_port(c.com_port);
        host.set_uart_irq(c.irq);
        host.set_uart_base(c.base);
        // The hook set in start_machine_state throws when the program halts, so control returns
        // here with the code and the report can still be read from the screen.
        EXPECT_HALTS(open_door_port(), c.code);
        expect_report(c.message, c.code);
        finish_machine_state();
    }
}

// The line is the same as in the two rows without carrier above, which end with 99. With the
// switch set before the open, the port opens through both drivers and carrier_check stays off
// afterwards.
TEST_F(PortStartupTest, WithoutCarrierCheckTheDoorGoesOn) {
    for (uint8_t driver : {0, 3}) {
        SCOPED_TRACE(int(driver));
        Machine m;
        start_machine_state();
        connect(1)->set_dtr(false);
        set_fossil_loaded(true);
        caller.set_serial_driver(driver);
        no_carrier_check_switch = true;
        open_door_port();
        EXPECT_NE(door_port, nullptr);
        EXPECT_FALSE(carrier_check);
        EXPECT_EQ(port_status, 0);
        finish_machine_state();
    }
}

TEST_F(PortStartupTest, UartStartUpLeavesTheLineUpAtClose) {
    LoopbackLine* peer = connect(1);
    // Checked before the open, so that the enabled FIFO seen below is known to come from the
    // start-up.
    EXPECT_FALSE(uart_fifo_enabled(0x3F8));
    open_door_port();
    ASSERT_NE(door_port, nullptr);
    EXPECT_TRUE(carrier_check);
    // Dropping the line at close must be off, or the caller would be cut off when the door ends.
    // Restoring is compared with its whole mask, so it passes only if all of its bits are set.
    EXPECT_EQ(door_port->options & OPT_DROP_ON_CLOSE, 0);
    EXPECT_EQ(door_port->options & OPT_RESTORE_ON_CLOSE, OPT_RESTORE_ON_CLOSE);
    EXPECT_EQ(door_port->in_size, 5000);
    EXPECT_EQ(door_port->out_size, 5000);
    EXPECT_TRUE(uart_fifo_enabled(0x3F8));
    EXPECT_EQ(port_driver().hw_flow_state(door_port), 1);
    ASSERT_NE(door_modem, nullptr);
    EXPECT_EQ(door_modem->port, door_port);
    // An idle call comes before the far end is read, giving the machine a chance to pass the new
    // line states on. The peer's DCD follows the door's DTR, and its CTS follows the door's RTS.
    machine_idle(0);
    EXPECT_TRUE(peer->dcd());
    EXPECT_TRUE(peer->cts());

    port_driver().close_port(door_port);
    machine_idle(0);
    EXPECT_TRUE(peer->dcd()) << "the caller stays connected";
}

TEST_F(PortStartupTest, UartStartUpRaisesTheLinesAndCloseRestoresThem) {
    LoopbackLine* peer = connect(1);
    // Base plus 4 is the UART's modem control register, where bit 0 is DTR and bit 1 is RTS;
    // writing 0 lowers both. Close must bring back this state, so here the caller's carrier drops
    // at the end, while in the test above the lines were up before the open and stay up.
    outb(0x3F8 + 4, 0);   // the host left DTR and RTS down
    machine_idle(0);
    ASSERT_FALSE(peer->dcd());
    open_door_port();
    machine_idle(0);
    EXPECT_TRUE(peer->dcd());
    EXPECT_TRUE(peer->cts());
    port_driver().close_port(door_port);
    machine_idle(0);
    EXPECT_FALSE(peer->dcd()) << "the lines as they were at open";
}

TEST_F(PortStartupTest, FossilStartUp) {
    LoopbackLine* peer = connect(1);
    set_fossil_loaded(true);
    caller.set_serial_driver(3);
    open_door_port();
    ASSERT_NE(door_port, nullptr);
    EXPECT_EQ(door_port->table_index, 9);
    // The expected options are the FOSSIL defaults with the bits of 0xA000 added and the
    // drop-on-close bit taken out. A change to any other bit fails the comparison.
    EXPECT_EQ(door_port->options, (OPT_FOSSIL_DEFAULT | 0xA000) & ~OPT_DROP_ON_CLOSE);
    EXPECT_EQ(door_port->options & OPT_RESTORE_ON_CLOSE, OPT_RESTORE_ON_CLOSE);
    EXPECT_EQ(port_driver().hw_flow_state(door_port), 1);
    EXPECT_NE(door_modem, nullptr);
    EXPECT_TRUE(peer->dcd());
    // The port is closed straight after sending, without a drain, and both characters must still
    // reach the caller. The comparison is exact, so a start-up that sent anything of its own would
    // fail as well.
    transmit_text(door_port, "hi");
    port_driver().close_port(door_port);
    std::string got;
    uint8_t buf[16];
    while (std::size_t n = peer->read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_EQ(got, "hi");
    EXPECT_TRUE(peer->dcd()) << "the caller stays connected";
}

// The start-up finds the caller's character set by printing a two-byte UTF-8 character at the left
// edge and asking for the cursor position. A UTF-8 terminal shows one character and answers column
// 2 (1;2R); a CP437 terminal shows two and answers column 3 (1;3R). No answer at all counts as
// CP437.
TEST_F(PortStartupTest, StartUpAsksTheTerminalThroughEitherDriver) {
    const struct {
        uint8_t driver;
        const char* answer;
        CallerCharset charset;
    } cases[] = {
        {0, "\x1b[1;2R", CallerCharset::UTF8},
        {3, "\x1b[1;2R", CallerCharset::UTF8},
        {0, "\x1b[1;3R", CallerCharset::CP437},
        {3, "", CallerCharset::CP437},
    };
    for (const auto& c : cases) {
        // The answer's leading escape character is skipped, so that it does not land in the trace
        // output.
        const std::string answer_shown = c.answer[0] ? c.answer + 1 : "none";
        SCOPED_TRACE("driver " + std::to_string(c.driver) + " answer " + answer_shown);
        Machine m;
        start_machine_state();
        LoopbackLine* peer = connect(1);
        set_fossil_loaded(true);
        caller.set_serial_driver(c.driver);
        // FossilStartUp leaves this flag alone and its caller receives nothing but the text sent,
        // with no question in front of it.
        ansi_enabled = true;
        // The answer and the typed keys are queued together before the open. The start-up must
        // take the answer and leave the rest, also in the last case, where the keys come with no
        // answer before them. E2 94 80 is the UTF-8 form of the line character that CP437 has at
        // C4.
        const std::string answer = std::string(c.answer) + "k\xE2\x94\x80";
        peer->write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        open_door_port();
        EXPECT_EQ(caller_charset, c.charset);
        // What the caller typed after the answer is read in the chosen set.
        time_limit_on = false;
        EXPECT_EQ(get_key(), 'k');
        // In UTF-8 the three bytes arrive as the single key C4. In CP437 they are three separate
        // keys, and the first of them is E2.
        EXPECT_EQ(get_key(), c.charset == CallerCharset::UTF8 ? 0xC4 : 0xE2);
        // The same conversion the other way: C4 leaves as E2 94 80 for a UTF-8 caller and as the
        // one byte C4 otherwise.
        send_byte(0xC4);
        // As the exit sequence ends a call: the output drained, the port
        // closed, and what the chips still hold sent at the program's end.
        drain_output(door_port, 10);
        port_driver().close_port(door_port);
        flush_com_ports();
        std::string got;
        uint8_t buf[64];
        while (std::size_t n = peer->read(buf, sizeof buf)) got.append(reinterpret_cast<char*>(buf), n);
        // The question as the caller receives it: return, the two bytes C3 A9, the cursor position
        // request ESC[6n, then two spaces between returns that wipe the test character.
        const std::string probe = "\r\xC3\xA9\x1b[6n\r  \r";
        EXPECT_EQ(got, probe + (c.charset == CallerCharset::UTF8 ? "\xE2\x94\x80" : "\xC4"));
        finish_machine_state();
    }
}

TEST_F(PortStartupTest, AnIrqWithoutAnAddressChangesNothing) {
    connect(1);
    host.set_uart_irq(5);
    // With an address of 0 the host's IRQ is ignored too. COM1 keeps 3F8h, IRQ 4 and vector 0Ch (8
    // + 4), both in the port and in the tables, where index 0 stands for COM1.
    host.set_uart_base(0);
    open_door_port();
    ASSERT_NE(door_port, nullptr);
    EXPECT_EQ(door_port->base_port, 0x3F8);
    EXPECT_EQ(door_port->irq, 4);
    EXPECT_EQ(door_port->int_vector, 0x0C);
    EXPECT_EQ(com_irq_table[0], 4);
    EXPECT_EQ(com_vector_table[0], 0x0C);
    EXPECT_EQ(com_base_table[0], 0x3F8);
}

TEST_F(PortStartupTest, HostAddressAndIrqOnTheSecondController) {
    LoopbackLine* peer = connect(2);
    // The machine's chip is moved to the same address and IRQ that the host settings name below.
    // The door only reads those settings, so the two must agree for bytes to arrive.
    place_com_port(2, 0x2E8, 10);
    caller.set_com_port(2);
    host.set_uart_irq(10);
    host.set_uart_base(0x2E8);
    open_door_port();
    ASSERT_NE(door_port, nullptr);
    EXPECT_EQ(door_port->base_port, 0x2E8);
    // IRQs from 8 up start at vector 70h, so IRQ 10 gives 70h + 2 = 72h.
    EXPECT_EQ(door_port->int_vector, 0x72);
    EXPECT_EQ(door_port->irq, 10);
    EXPECT_EQ(door_port->options & OPT_DRIVER_PRIVATE, OPT_DRIVER_PRIVATE);
    // A clear bit in a controller's mask register lets the IRQ through. IRQ 10 is bit 2 of the
    // second controller (port A1h), which reaches the CPU through IRQ 2 of the first, bit 2 of
    // port 21h; both must be clear.
    EXPECT_EQ(inb(0xA1) & 0x04, 0) << "IRQ 10 open";
    EXPECT_EQ(inb(0x21) & 0x04, 0) << "the cascade open";

    // The caller's bytes arrive through the interrupt on the second controller.
    peer->write(reinterpret_cast<const uint8_t*>("ok"), 2);
    // The number of idle calls is limited, so an interrupt that never comes fails the comparison
    // below and does not hang the test.
    for (int i = 0; i < 5 && input_count(door_port) < 2; ++i) machine_idle(0);
    uint8_t a = 0, b = 0;
    port_driver().receive_byte(door_port, a);
    port_driver().receive_byte(door_port, b);
    EXPECT_EQ(a, 'o');
    EXPECT_EQ(b, 'k');
}

TEST_F(PortStartupTest, TheHostsAddressAndIrqServedByTheLineSetting) {
    // The host configuration names IRQ 5 at 2E8h for COM1; the line setting
    // puts the machine's chip there, and the caller is heard through IRQ 5.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The setting is in place before the Machine is declared, and no connect follows: the line on
    // COM1 comes from this variable alone. The machine works on sv[1], and the test plays the
    // caller on sv[0].
    setenv("VEXLOR_COM1", ("fd:" + std::to_string(sv[1]) + ",irq=5,base=0x2e8").c_str(), 1);
    {
        Machine m;
        start_machine_state();
        host.set_uart_irq(5);
        host.set_uart_base(0x2E8);
        testing::internal::CaptureStderr();
        open_door_port();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "IRQ 5 has a device";
        ASSERT_NE(door_port, nullptr);
        EXPECT_EQ(door_port->base_port, 0x2E8);
        EXPECT_EQ(door_port->irq, 5);
        EXPECT_EQ(inb(0x21) & 0x20, 0) << "IRQ 5 open";
        // Three rounds show that the interrupt keeps coming after the first one has been served.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(write(sv[0], "ok", 2), 2);
            for (int i = 0; i < 50 && input_count(door_port) < 2; ++i) machine_idle(0);
            uint8_t a = 0, b = 0;
            port_driver().receive_byte(door_port, a);
            port_driver().receive_byte(door_port, b);
            EXPECT_EQ(a, 'o') << round;
            EXPECT_EQ(b, 'k') << round;
        }
        transmit_text(door_port, "back");
        for (int i = 0; i < 20; ++i) machine_idle(0);
        char got[8] = {};
        // Without waiting, an empty socket gives -1 and not a hang. The buffer has room for 8
        // bytes, so extra output would show up as a count other than 4.
        EXPECT_EQ(recv(sv[0], got, sizeof got, MSG_DONTWAIT), 4);
        EXPECT_EQ(std::string(got, 4), "back");
        finish_machine_state();
    }
    unsetenv("VEXLOR_COM1");
    close(sv[0]);
    close(sv[1]);
}

// The chip is at 3F8h, but the host names IRQ 5, which the line does not raise. The port still
// opens, and standard error names the IRQ along with the setting that would match it.
TEST_F(PortStartupTest, AnIrqNoDeviceRaisesIsNamed) {
    connect(1);
    host.set_uart_irq(5);
    host.set_uart_base(0x3F8);
    testing::internal::CaptureStderr();
    open_door_port();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(door_port, nullptr);
    EXPECT_NE(err.find("korven: IRQ 5 has a handler but no device of the machine raises it"), std::string::npos)
        << err;
    EXPECT_NE(err.find(",irq=5"), std::string::npos) << err;
}

// IRQs 2 to 7 map to 8 + irq, so 7 gives 0Fh; 8 to 15 map to 70h + irq - 8, so 15 gives 77h. The
// values 1 and 16 give 0.
TEST_F(PortStartupTest, IrqVectors) {
    const struct {
        uint8_t irq, vector;
    } cases[] = {{2, 0x0A}, {3, 0x0B}, {4, 0x0C}, {7, 0x0F}, {8, 0x70}, {10, 0x72}, {15, 0x77}, {1, 0}, {16, 0}};
    for (const auto& c : cases) EXPECT_EQ(irq_vector(c.irq), c.vector) << int(c.irq);
}

}  // namespace

TEST_F(PortStartupTest, ACallerWhoStopsReadingEndsTheCallAsALostCarrierWithTheRecordWrittenBack) {
    unsetenv("MORVANEHOME");
    reload_dos_environment();
    for (uint8_t driver : {0, 3}) {
        SCOPED_TRACE(int(driver));
        Machine m;
        start_machine_state();
        clock().set_idle_to_deadline(true);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // With small buffers and nobody reading sv[1], the line fills up after a few kilobytes.
        // The 100000 lines of 78 characters printed below are far more than it can take, so the
        // output must stall.
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string error;
        set_com_line(1, open_line("fd:" + std::to_string(sv[0]), error, 1));
        com_ports_refresh();
        set_fossil_loaded(true);
        CallerRecord c;
        c.set_user_name("Night Owl");
        c.set_ansi(true);
        c.set_time_left(60);
        // This test goes through door_start, which loads the record, so the port and driver have
        // to be in the file; values put into caller beforehand would not do.
        c.set_com_port(1);
        c.set_serial_driver(driver);
        write_host_file(drop_name(), image_bytes(c));
        write_host_file(config_name(), image_bytes(HostConfig{}));
        set_command_line(std::vector<std::string>{});
        door_start();
        ASSERT_NE(door_port, nullptr);
        // Changed in memory only, after the file was loaded, so finding it in the file later
        // proves the write-back.
        caller.set_location("Stalled");
        const int64_t start = monotonic_ms();
        // A door that waits for ever ends the test instead.
        const int guard = add_idle_hook([start] {
            if (monotonic_ms() > start + 2 * inactivity_timeout * 1000) throw ProgramHalt{-2};
        });
        const PString text(std::string(78, 'x'));
        EXPECT_HALTS(for (int i = 0; i < 100000; ++i) print_line(text), 99);
        remove_idle_hook(guard);
        // Code 99 must come from waiting out the full timeout, not from giving up early.
        EXPECT_GE(monotonic_ms() - start, inactivity_timeout * 1000);
        EXPECT_EQ(image_from<CallerRecord>(read_host_file(drop_name())).location().str(), "Stalled");
        EXPECT_EQ(door_port, nullptr) << "the exit sequence closed the port";
        finish_machine_state();
        // The line is taken off the port before the sockets beneath it are closed.
        set_com_line(1, nullptr);
        ::close(sv[0]);
        ::close(sv[1]);
    }
}
