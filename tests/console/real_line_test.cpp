// The door on a real caller's line: a socket on COM1 through the UART driver
// or the FOSSIL driver, opened as the door opens it. What the idle calls of
// its waits cost: a key wait sleeps until the caller types, its window ends
// or the one-second check; output to a caller who reads slowly all arrives,
// in order, with the door asleep while the line is full; a caller who stops
// reading ends the call as a lost carrier once the line took nothing for the
// inactivity period.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "basics/time_slice.h"
#include "call/waits.h"
#include "machine/core/cpu.h"
#include "machine/core/signals.h"
#include "terminal/output.h"

#include "console/console_fixture.h"
#include "console/display_file.h"
#include "console/keys.h"
#include "machine/com/com_ports.h"
#include "machine/com/fossil.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"
#include "serial/fossil_driver.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "support/saved_signals.h"

namespace {

enum class Driver { UART, FOSSIL };

class RealLineCall : public ConsoleTest, public ::testing::WithParamInterface<Driver> {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        saved_driver = &port_driver();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string error;
        set_com_line(1, open_line("fd:" + std::to_string(sv[0]), error, 1));
        com_ports_refresh();
        install_default_driver();
        if (GetParam() == Driver::FOSSIL) {
            set_fossil_loaded(true);
            install_fossil_driver();
        } else {
            install_uart_driver();
            set_uart_fifo(0x3F8, true, 8);
        }
        port_driver().open_port(door_port, 0, 5000, 5000);
        ASSERT_EQ(port_status, 0);
        ASSERT_NE(door_port, nullptr);
        if (GetParam() == Driver::FOSSIL) set_port_options(door_port, OPT_FOSSIL_TX_WAIT | OPT_FOSSIL_FREE_ADJUST);
        set_dtr(door_port, true);
        set_rts(door_port, true);
        // The door's flow control: RTS holds the caller while the ring is nearly full.
        enable_hw_flow(door_port, 4000, 500, 0x0A);
        local_mode = false;
        carrier_check = true;
        calls_hook = add_idle_hook([this] { ++idle_calls; });
    }
    void TearDown() override {
        remove_idle_hook(calls_hook);
        if (guard_hook != 0) remove_idle_hook(guard_hook);
        set_entry_hook(nullptr);
        std::signal(SIGHUP, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        set_clock_source(&clock());
        if (door_port) {
            door_port->options &= static_cast<uint16_t>(~OPT_DROP_ON_CLOSE);
            port_driver().close_port(door_port);
        }
        door_port = nullptr;
        install_port_driver(*saved_driver);
        set_com_line(1, nullptr);
        com_ports_refresh();
        ::close(sv[0]);
        ::close(sv[1]);
        local_mode = true;
        carrier_check = false;
        ConsoleTest::TearDown();
    }
    // Runs call, which ends the program: its exit code. The exit chain closed the port.
    template <class F>
    static int call_ending(F call) {
        const int code = halt_code_of(call);
        if (code != -1) door_port = nullptr;
        return code;
    }
    // The caller sends bytes at the start of the first idle call at or after at_ms.
    void caller_types_at(int64_t at_ms, const std::string& bytes) {
        typing_hook = add_idle_hook([this, at_ms, bytes, done = false]() mutable {
            if (done || clock().monotonic_ms() < at_ms) return;
            done = true;
            ASSERT_EQ(write(sv[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        });
    }

    // The caller's socket takes little before it is full.
    void small_socket_buffers() {
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // Far more output than the line, the chip and the rings hold together.
    static void print_lines(int n) {
        const PString text(std::string(78, 'x'));
        for (int i = 0; i < n; ++i) print_line(text);
    }
    // Prints to a caller who does not read until sig, raised 30 s into the
    // wait, ends the call: its exit code.
    int output_wait_ended_by(int sig) {
        clock().set_idle_to_deadline(true);
        small_socket_buffers();
        limit_idle_calls(20000);
        SavedSignals signals;
        install_signal_handlers();
        const int64_t at = now_ms() + 30000;
        set_entry_hook([this, at, sig, done = false]() mutable {
            if (!done && clock().monotonic_ms() >= at) {
                done = true;
                std::raise(sig);
            }
        });
        const int code = call_ending([] { print_lines(100000); });
        set_entry_hook(nullptr);
        EXPECT_GE(now_ms(), at);
        EXPECT_LE(now_ms(), at + 2100);   // at the next check: a stepped clock is not woken by it
        return code;
    }
    // A door that spins instead of sleeping ends the test, not the machine.
    void limit_idle_calls(int most) {
        guard_hook = add_idle_hook([this, most] {
            if (idle_calls > most) throw ProgramHalt{-2};
        });
    }

    int sv[2] = {-1, -1};
    int guard_hook = 0;
    int idle_calls = 0;
    int calls_hook = 0;
    int typing_hook = 0;
    PortDriver* saved_driver = nullptr;
};

TEST_P(RealLineCall, AKeyWaitSleepsUntilTheCallerTypesAndChecksOnceASecond) {
    clock().set_idle_to_deadline(true);   // an idle call with nothing to do moves the clock to its end
    const int64_t start = now_ms();
    caller_types_at(start + 30500, "x");
    idle_calls = 0;
    EXPECT_EQ(get_key(), 'x');
    remove_idle_hook(typing_hook);
    const int64_t waited = now_ms() - start;
    // The key is seen at the first wake after it came; the wait wakes once a
    // second for its checks (two release calls each), never more often.
    EXPECT_GE(waited, 30500);
    EXPECT_LT(waited, 31500);
    EXPECT_LE(idle_calls, 2 * 32);
    char b;
    EXPECT_EQ(recv(sv[1], &b, 1, MSG_DONTWAIT), -1) << "the wait sent the caller nothing";
}

TEST_P(RealLineCall, TheWindowAfterACallersEscLastsItsTime) {
    clock().set_idle_to_deadline(true);
    ASSERT_EQ(write(sv[1], "\x1b", 1), 1);
    const int64_t start = now_ms();
    EXPECT_EQ(get_key(), KEY_ESC);
    EXPECT_EQ(now_ms() - start, esc_sequence_window_ms());
}

TEST_P(RealLineCall, AnEscBehindTwentyThousandNulsIsReadAtOnce) {
    clock().set_idle_to_deadline(true);
    const std::string nuls(20000, '\0');
    ASSERT_EQ(write(sv[1], nuls.data(), nuls.size()), static_cast<ssize_t>(nuls.size()));
    ASSERT_EQ(write(sv[1], "\x1b", 1), 1);
    const int64_t start = now_ms();
    idle_calls = 0;
    uint8_t key = 0;
    EXPECT_EQ(call_ending([&] { key = get_key(); }), -1);
    EXPECT_EQ(key, KEY_ESC);
    // Bytes that are waiting are taken without a sleep: the only time that
    // passes is the lone Esc's window.
    EXPECT_EQ(now_ms() - start, esc_sequence_window_ms());
    EXPECT_LE(idle_calls, 20);
}

// The door thread's state letter (R running, S asleep in a wait, ...).
char thread_state(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = s.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= s.size() ? '?' : s[close_paren + 2];
}

TEST_P(RealLineCall, ADisplayFileReachesASlowCallerWholeAndInOrderWithTheDoorAsleepBetween) {
    set_clock_source(nullptr);   // real sleeps: the caller reads only while the door sleeps
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string file;
    for (int n = 0; file.size() < 400 * 1024; ++n) {
        std::string text = "line " + std::to_string(n) + " ";
        while (text.size() < 78) text += static_cast<char>('a' + (n + text.size()) % 26);
        file += text + "\r\n";
    }
    write_host_file("BIG.ASC", file);

    const pid_t door_tid = static_cast<pid_t>(syscall(SYS_gettid));
    std::atomic<bool> door_done{false};
    std::atomic<bool> caller_done{false};
    int done_pipe[2];
    ASSERT_EQ(pipe(done_pipe), 0);
    add_idle_fd(done_pipe[0]);   // the caller's last read ends the door's wait at once
    std::string got;
    int chunks = 0, read_awake = 0;
    std::thread caller([&] {
        char buf[8192];
        while (got.size() < file.size()) {
            // A chunk only while the door sleeps (or once it is done).
            int looks = 0;
            while (!door_done && thread_state(door_tid) != 'S' && ++looks < 200000) std::this_thread::yield();
            if (looks >= 200000) ++read_awake;
            pollfd p{sv[1], POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
            ++chunks;
        }
        caller_done = true;
        if (write(done_pipe[1], "", 1) != 1) caller_done = true;
    });
    idle_calls = 0;
    show_file("BIG", false);
    // What the rings, the chip and the line still hold goes out as the caller reads.
    while (!caller_done && idle_calls < 1000000) {
        if (output_count(door_port) == 0) flush_com_ports();
        machine_idle();
    }
    door_done = true;
    caller.join();
    remove_idle_fd(done_pipe[0]);
    ::close(done_pipe[0]);
    ::close(done_pipe[1]);
    ASSERT_EQ(got.size(), file.size());
    EXPECT_TRUE(got == file);
    EXPECT_EQ(read_awake, 0) << "the door was awake for a long time while the line was full";
    // The door slept until the caller made room: a few idle calls for each
    // chunk the caller read, not a spin.
    EXPECT_LE(idle_calls, 4 * chunks + 64) << chunks << " chunks";
}

TEST_P(RealLineCall, ACallerWhoStopsReadingIsALostCarrierAfterTheInactivityPeriod) {
    clock().set_idle_to_deadline(true);
    small_socket_buffers();
    limit_idle_calls(20000);
    const int64_t start = now_ms();
    // The line is full within a few seconds; what the wait costs after that
    // until its end (the exit sequence lets pending output go, for a moment).
    const int64_t filled = start + 10000;
    const int64_t ending = start + inactivity_timeout * 1000;
    int waiting_calls = 0;
    const int counter = add_idle_hook([&] {
        const int64_t now = clock().monotonic_ms();
        waiting_calls += now >= filled && now < ending;
    });
    EXPECT_EQ(call_ending([] { print_lines(100000); }), CARRIER_LOST_EXIT);
    remove_idle_hook(counter);
    const int64_t waited = now_ms() - start;
    EXPECT_GE(waited, inactivity_timeout * 1000);
    EXPECT_LE(waited, (inactivity_timeout + 5) * 1000);
    // The wait slept, waking for its once-a-second checks (two release calls each): no spin.
    EXPECT_LE(waiting_calls, 2 * (inactivity_timeout - 10) + 4);
    EXPECT_TRUE(screen_shows(CARRIER_LOST_TEXT));
}

// The carrier is looked at before each line of a display file and in every
// wait for room: a caller who hangs up while the file fills the line ends
// the call within a second.
TEST_P(RealLineCall, ACallerWhoHangsUpDuringADisplayFileEndsTheCallWithinASecond) {
    clock().set_idle_to_deadline(true);
    small_socket_buffers();
    limit_idle_calls(20000);
    std::string file;
    while (file.size() < 1024 * 1024) file += std::string(78, 'x') + "\r\n";
    write_host_file("BIG.ASC", file);
    const int64_t at = now_ms() + 5000;
    const int hang_up = add_idle_hook([&] {
        if (sv[1] < 0 || now_ms() < at) return;
        ::close(sv[1]);
        sv[1] = -1;
    });
    EXPECT_EQ(call_ending([] { show_file("BIG", false); }), CARRIER_LOST_EXIT);
    remove_idle_hook(hang_up);
    EXPECT_EQ(sv[1], -1) << "the line was full before the caller hung up";
    EXPECT_LE(now_ms() - at, 1000);
}

TEST_P(RealLineCall, TheHostsHangUpEndsAnOutputWait) { EXPECT_EQ(output_wait_ended_by(SIGHUP), CARRIER_LOST_EXIT); }

TEST_P(RealLineCall, TheHostsTerminateSignalEndsAnOutputWait) {
    EXPECT_EQ(output_wait_ended_by(SIGTERM), CARRIER_LOST_EXIT);
}

TEST_P(RealLineCall, ACallerWhoReadsRarelyIsNotCutOff) {
    clock().set_idle_to_deadline(true);
    small_socket_buffers();
    // A piece every so often, each a little inside the inactivity period.
    const int64_t every = (inactivity_timeout - 10) * 1000;
    int64_t next_read = now_ms() + every;
    std::size_t got = 0;
    const int reader = add_idle_hook([&] {
        if (clock().monotonic_ms() < next_read) return;
        next_read += every;
        uint8_t buf[16384];
        const ssize_t n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got += static_cast<std::size_t>(n);
    });
    limit_idle_calls(20000);
    const int64_t start = now_ms();
    EXPECT_EQ(call_ending([] { print_lines(3000); }), -1);
    remove_idle_hook(reader);
    EXPECT_GE(now_ms() - start, 3 * every) << "the output waited for the caller";
    EXPECT_GT(got, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, RealLineCall, ::testing::Values(Driver::UART, Driver::FOSSIL),
                         [](const auto& p) { return p.param == Driver::UART ? "Uart" : "Fossil"; });

}  // namespace
