// run_command: the command processor run for the sysop or with a command
// line, the port set aside around it, and the sysop's shell sequence.
#include "exec/execute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>

#include "basics/time_slice.h"
#include "exec/results.h"
#include "exec/sysop_shell.h"
#include "exec_fixture.h"
#include "machine/com/com_ports.h"
#include "machine/core/idle.h"
#include "machine/core/signals.h"
#include "machine/dos/dos_exec.h"
#include "machine/sysop_socket.h"
#include "machine/video/console_socket.h"
#include "machine/lines/line.h"
#include "machine/lines/line_loopback.h"
#include "serial/port.h"
#include "serial/stand_in_driver.h"
#include "serial/uart_driver.h"
#include "support/saved_signals.h"
#include "terminal/screen_helpers.h"

namespace {

class RunCommandTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        make_dir("dos");
    }
    // The command processor: a test child that notes its command tail and environment.
    void shell_child(std::function<void(uint16_t)> during = nullptr) {
        // COMSPEC is set before the file is made, which works because the search for it happens
        // only when a command is run.
        set_host_variable("COMSPEC", "C:\\DOS\\SHELL.COM");
        native_child("C:\\DOS\\SHELL.COM", "dos/SHELL.COM", [this, during](uint16_t psp) {
            ++runs;
            tail.assign(reinterpret_cast<const char*>(mem_ptr(psp, dos::PSP_TAIL + 1)), peek(psp, dos::PSP_TAIL));
            // The environment has to be copied here, while the child's block still exists. Its
            // size comes from the control block one paragraph below it, in paragraphs of 16 bytes,
            // so the copy includes whatever follows the last string.
            const uint16_t env = peekw(psp, dos::PSP_ENVIRONMENT);
            environment.assign(reinterpret_cast<const char*>(mem_ptr(env, 0)),
                               dos::read_block(static_cast<uint16_t>(env - 1)).size * 16u);
            // The hook comes after the notes are taken, so a test can look at the machine from
            // inside the child.
            if (during) during(psp);
            // An exit code other than zero shows that the result came from this child and is not
            // just a default.
            return dos::NativeEnd{0x21};
        });
    }
    // Counts the starts, so that a stale tail or environment from an earlier run cannot pass for a
    // new one.
    int runs = 0;
    std::string tail, environment;
};

TEST_F(RunCommandTest, EmptyLineStartsTheCommandProcessorAnyOtherGivesItTheLine) {
    shell_child();
    set_child_env("PROMPT=$P$G");
    EXPECT_EQ(run_command(""), 0x0021);
    EXPECT_EQ(tail, "");
    // The length is given because the text contains NULs: 1 + 11 + 1 = 13 bytes. The outer two
    // prove that PROMPT is a whole entry and not part of another.
    EXPECT_NE(environment.find(std::string("\0PROMPT=$P$G\0", 13)), std::string::npos);
    EXPECT_EQ(run_command("dir /w"), 0x0021);
    EXPECT_EQ(tail, "/C dir /w");
    EXPECT_EQ(runs, 2);
}

TEST_F(RunCommandTest, CommandLineRunsInTheHostShell) {
    // No COMSPEC is set here, so the machine's own command processor takes the line and hands it
    // to this host shell.
    set_host_variable("SHELL", "/bin/sh");
    EXPECT_EQ(run_command("echo hello from the shell > OUT.TXT"), 0x0000);
    EXPECT_EQ(read_host_file("OUT.TXT"), "hello from the shell\n");
    EXPECT_EQ(run_command("exit 7"), 0x0007);
}

// A port driver that counts what is done to the port around a child.
class CountingPort : public StandInDriver {
public:
    // The door's port pointer refers to a member of this object, so it is valid only as long as
    // the object lives, and the destructor has to clear it.
    CountingPort() { door_port = &port; }
    ~CountingPort() override { door_port = nullptr; }
    void save_port_state(PortRecord*, SavedUartState&) override { log += "save "; }
    // The flag is written into the log, since the tests need to see that the port's old interrupt
    // state is restored and not merely that interrupts go off.
    void disable_port_interrupts(PortRecord*, bool restore) override { log += restore ? "disable(restore) " : "disable "; }
    void restore_port_state(PortRecord*, const SavedUartState&) override { log += "restore "; }
    void enable_port_interrupts(PortRecord*, bool set) override { log += set ? "enable(set) " : "enable "; }

    PortRecord port;
    std::string log;
};

TEST_F(RunCommandTest, PortIsSetAsideAroundTheChildUnlessLocal) {
    CountingPort counting;
    std::string during;
    // Copying the log inside the child separates what is done before it from what is done after
    // it.
    shell_child([&](uint16_t) { during = counting.log; });
    local_mode = false;
    EXPECT_EQ(run_command("x"), 0x0021);
    EXPECT_EQ(during, "save disable(restore) ");
    // The order mirrors the first half: the state is saved before interrupts go off, and restored
    // before they come on again.
    EXPECT_EQ(counting.log, "save disable(restore) restore enable(set) ");
    // Resumed whatever the result.
    counting.log.clear();
    set_host_variable("COMSPEC", "C:\\DOS\\MISSING.COM");
    // Without this the processor found for the first run would be used again, and the missing file
    // would not be noticed.
    reset_command_processor();
    EXPECT_EQ(run_command("x"), EXEC_NO_COMMAND_PROCESSOR);
    EXPECT_EQ(counting.log, "save disable(restore) restore enable(set) ");
    // Local: not touched.
    counting.log.clear();
    // A local call has no caller on the line, so the port must not be saved, switched off or
    // restored.
    local_mode = true;
    reset_command_processor();
    shell_child();
    EXPECT_EQ(run_command("x"), 0x0021);
    EXPECT_EQ(counting.log, "");
}

// The caller on COM1 through the UART driver, the far end of the line kept.
class RunCommandUartTest : public RunCommandTest {
protected:
    void SetUp() override {
        RunCommandTest::SetUp();
        unsetenv("VEXLOR_UART");
        install_default_driver();
        install_uart_driver();
        auto [near_end, far_end] = loopback_pair(4096);
        set_com_line(1, std::move(near_end));
        com_ports_refresh();
        peer.reset(static_cast<LoopbackLine*>(far_end.release()));
        port_driver().open_port_with_line(door_port, 0, 38400, 0, 8, 1, 512, 512, OPT_DEFAULT);
        ASSERT_EQ(port_status, 0);
        ASSERT_NE(door_port, nullptr);
        local_mode = false;
    }
    void TearDown() override {
        port_driver().close_port(door_port);
        RunCommandTest::TearDown();
    }
    std::string take_input() {
        for (int i = 0; i < 10; ++i) machine_idle(0);
        std::string s;
        while (port_driver().input_ready(door_port)) {
            uint8_t b;
            port_driver().receive_byte(door_port, b);
            s.push_back(static_cast<char>(b));
        }
        return s;
    }
    std::unique_ptr<LoopbackLine> peer;
};

TEST_F(RunCommandUartTest, CallersBytesWaitInTheLineWhileTheChildRuns) {
    const FarPtr door_isr = get_vector(door_port->int_vector);
    // Starting from a value the counter cannot show here, a 0 afterwards proves that the child
    // really looked.
    uint16_t taken_during = 0xFFFF;
    FarPtr vector_during;
    shell_child([&](uint16_t) {
        const std::string typed = "typed during the shell";
        peer->write(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
        for (int i = 0; i < 10; ++i) machine_idle(0);   // time passes; nothing of the door runs
        taken_during = door_port->in_count;
        vector_during = get_vector(door_port->int_vector);
    });
    EXPECT_EQ(run_command(""), 0x0021);
    EXPECT_EQ(taken_during, 0);
    EXPECT_FALSE(vector_during == door_isr);   // the door's handler was not installed
    EXPECT_EQ(get_vector(door_port->int_vector), door_isr);
    // The bytes stayed in the line during the child and come in once the handler is back, so a
    // caller typing ahead loses nothing.
    EXPECT_EQ(take_input(), "typed during the shell");
    // The line works both ways afterwards.
    port_driver().transmit_byte(door_port, 'k');
    for (int i = 0; i < 10; ++i) machine_idle(0);
    uint8_t b = 0;
    EXPECT_EQ(peer->read(&b, 1), 1u);
    EXPECT_EQ(b, 'k');
}

TEST_F(RunCommandUartTest, SysopShellTellsTheCallerAndDropsWhatTheyTyped) {
    reset_wait_state();
    clear_signal_flags();
    clock().set_idle_step_ms(5);
    time_limit_minutes = 60;
    call_start = CallStart{10, 0, 0, 0};
    carrier_check = false;
    std::string seen_before;
    shell_child([&](uint16_t) {
        for (int i = 0; i < 10; ++i) machine_idle(0);
        uint8_t buf[256];
        // Emptying the line here serves two checks: the first text was sent before the child
        // started, and the read after the shell sees only the second text.
        const std::size_t n = peer->read(buf, sizeof buf);
        seen_before.assign(reinterpret_cast<const char*>(buf), n);
        // With run_command alone these bytes would be delivered afterwards; the shell sequence has
        // to throw them away.
        peer->write(reinterpret_cast<const uint8_t*>("hello?"), 6);
    });
    sysop_shell();
    EXPECT_EQ(seen_before, "SysOp has left the building...");
    // In a DOS prompt "$_" starts a new line and "$p$g" shows the path and ">", so the reminder
    // stands above the usual prompt.
    EXPECT_NE(environment.find("PROMPT=Type \"EXIT\" to return to Vexlor Version 2.66$_$p$g"), std::string::npos);
    EXPECT_EQ(tail, "");
    for (int i = 0; i < 10; ++i) machine_idle(0);
    uint8_t buf[256];
    const std::size_t n = peer->read(buf, sizeof buf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf), n), "Thnx for waiting.");
    EXPECT_EQ(take_input(), "");   // what the caller typed meanwhile is gone
}

TEST_F(RunCommandTest, SysopShellWithoutAConsoleStillSaysBothTexts) {
    carrier_check = false;
    // The machine's command processor cannot start a shell with no terminal for it.
    sysop_shell();
    // Neither text ends its line, so both stand on row 1. The second one appears although the
    // shell could not start.
    EXPECT_EQ(screen::row(1), "SysOp has left the building...Thnx for waiting.");
}

// The sysop's shell on the console socket, a real interactive sh, while the
// call goes on: the sysop attached in a thread of their own, the caller on
// COM1, the door's own signal handlers in place.
class SysopShellOnTheConsoleTest : public RunCommandUartTest {
protected:
    void SetUp() override {
        RunCommandUartTest::SetUp();
        saved_ = std::make_unique<SavedSignals>();
        install_signal_handlers();
        clear_signal_flags();
        reset_wait_state();
        clock().set_idle_to_deadline(true);
        carrier_check = true;
        make_dir("tmp");
        set_host_variable("SHELL", "/bin/sh");
        set_host_variable("TMPDIR", host_file("tmp"));
        std::string why;
        ASSERT_TRUE(console_socket_start(host_file("node1.sock"), why)) << why;
    }
    void TearDown() override {
        console_socket_stop();
        clear_signal_flags();
        reset_wait_state();
        saved_.reset();
        RunCommandUartTest::TearDown();
    }
    // Alt+J with the sysop attached: the door's exit code, once the sysop's
    // script (given the shell's prompt first) has run.
    int shell_with_sysop(const std::function<void(SysopEnd&)>& script) {
        SysopEnd sysop(attach_sysop(host_file("node1.sock")));
        EXPECT_GE(sysop.fd, 0);
        receive(sysop.fd);
        std::thread at_the_terminal([&] {
            if (sysop.wait_for("Type \"EXIT\" to return to Vexlor Version 2.66")) {
                sysop.send("echo $$ > SHELL.PID\r");
                if (sysop.wait_for(temp_dir() + ">", 2)) script(sysop);
            }
        });
        const int code = halt_code_of([] { sysop_shell(); });
        at_the_terminal.join();
        ::close(sysop.fd);
        seen = sysop.got;
        if (code >= 0) door_port = nullptr;   // the exit sequence closed it
        return code;
    }
    // The shell's process has ended (it is gone, or a zombie not yet reaped).
    bool shell_ended() {
        const std::string pid = read_host_file("SHELL.PID");
        std::ifstream stat("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        std::string line;
        if (pid.empty() || !std::getline(stat, line)) return !pid.empty();
        return line.substr(line.rfind(')') + 2, 1) == "Z";
    }
    std::unique_ptr<SavedSignals> saved_;
    std::string seen;   // what the sysop was shown
};

// However the shell is ended for the door (the BBS ends the node, or the
// caller hung up while nobody watched the console), the door ends with 99
// through its exit sequence: no shell left, no start-up file.
struct NodeEnding {
    const char* name;
    void (*script)(SysopEnd& sysop, LoopbackLine& caller);
    bool timed_out;   // ended when nobody had been attached for the timeout
};

class NodeEndedDuringTheShellTest : public SysopShellOnTheConsoleTest,
                                    public ::testing::WithParamInterface<NodeEnding> {};

TEST_P(NodeEndedDuringTheShellTest, EndsTheDoorWith99) {
    const int64_t start = clock().monotonic_ms();
    EXPECT_EQ(shell_with_sysop([this](SysopEnd& s) { GetParam().script(s, *peer); }), CARRIER_LOST_EXIT) << seen;
    EXPECT_TRUE(shell_ended()) << seen;
    EXPECT_TRUE(std::filesystem::is_empty(host_file("tmp")));
    EXPECT_EQ(clock().monotonic_ms() - start >= dos::unattended_child_ms, GetParam().timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, NodeEndedDuringTheShellTest,
    ::testing::Values(NodeEnding{"sigterm", [](SysopEnd& s, LoopbackLine&) { s.send("kill -TERM $PPID\r"); }, false},
                      NodeEnding{"sighup", [](SysopEnd& s, LoopbackLine&) { s.send("kill -HUP $PPID\r"); }, false},
                      NodeEnding{"caller_gone_nobody_attached",
                                 [](SysopEnd& s, LoopbackLine& caller) {
                                     caller.set_dtr(false);
                                     ::shutdown(s.fd, SHUT_RDWR);
                                 },
                                 true}),
    [](const ::testing::TestParamInfo<NodeEnding>& e) { return std::string(e.param.name); });

}  // namespace
