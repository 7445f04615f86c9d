// The wait for a host child when the program is to end: the child's process
// groups get SIGHUP and SIGCONT, and SIGKILL five seconds (of the machine's
// clock) later if anything of them remains.
#include "machine/dos/dos_child_wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/core/idle.h"
#include "machine/core/signals.h"
#include "machine/dos/dos_exec.h"
#include "dos_exec_fixture.h"
#include "support/saved_signals.h"

namespace {

using namespace dos;

class ChildWaitTest : public DosExecTest {
protected:
    void SetUp() override {
        DosExecTest::SetUp();
        saved_ = std::make_unique<SavedSignals>();
        install_signal_handlers();
        clear_signal_flags();
        clock().set_idle_to_deadline(true);
    }
    void TearDown() override {
        clear_signal_flags();
        saved_.reset();
        DosExecTest::TearDown();
    }
    // The process whose id the file holds has ended (it is gone, or a zombie nobody reaped yet).
    bool ended(const std::string& pid_file) {
        const std::string pid = read_host_file(pid_file);
        std::ifstream stat("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
        std::string line;
        if (pid.empty() || !std::getline(stat, line)) return !pid.empty();
        return line.substr(line.rfind(')') + 2, 1) == "Z";
    }
    std::unique_ptr<SavedSignals> saved_;
};

// The child signals the program (its parent) once its jobs stand: one in its
// group, one in a group of its own, one stopped, one in a group of its own
// whose parent has gone; all of them ignore SIGHUP. Or its one job ends a
// moment after SIGHUP, after the child: the wait sees it go.
TEST_F(ChildWaitTest, AnEndingSignalHangsUpTheChildsGroupsAndKillsWhatRemains) {
    write_host_file("ENDS.SH",
                    "#!/bin/sh\n"
                    "[ \"$2\" = trap ] && trap 'echo hup >> HUPS' HUP\n"
                    "if [ \"$3\" = jobs ]; then\n"
                    "  ( \"$1\" hold ORPHAN group & )\n"   // no longer the shell's descendant, still in its session
                    "  \"$1\" hold SAME & \"$1\" hold OWN group & \"$1\" hold STOPPED &\n"
                    "  stopped=$!\n"
                    "  while [ ! -s SAME ] || [ ! -s OWN ] || [ ! -s STOPPED ] || [ ! -s ORPHAN ]; do sleep 0.02; done\n"
                    "  kill -STOP $stopped\n"
                    "fi\n"
                    "if [ \"$3\" = linger ]; then\n"
                    "  \"$1\" hold LINGER linger &\n"
                    "  while [ ! -s LINGER ]; do sleep 0.02; done\n"
                    "fi\n"
                    "kill -$4 $PPID\n"
                    // In the background, so that a trapped SIGHUP runs its trap at once.
                    "i=0; while [ $i -lt 30 ]; do sleep 1 & wait $!; i=$((i+1)); done\n");   // not for ever when not ended
    chmod(host_file("ENDS.SH").c_str(), 0755);
    // The jobs' program by a name without spaces, wherever the build stands.
    link_child("HOLDER");
    const struct {
        const char *trap, *jobs, *signal;
        uint16_t code;         // how the child ended
        int64_t waited_ms;     // the machine's clock from the signal to its end
    } cases[] = {
        {"trap", "jobs", "TERM", 0x0109, child_end_grace_ms},   // nothing ends at SIGHUP: SIGKILL
        {"-", "jobs", "HUP", 0x0101, child_end_grace_ms},       // the shell ends, its jobs are killed
        {"-", "-", "INT", 0x0101, 0},                           // all ended at once
        {"-", "linger", "INT", 0x0101, 0},                      // the job ended soon after: no SIGKILL
    };
    for (const auto& c : cases) {
        for (const char* f : {"HUPS", "SAME", "OWN", "STOPPED", "ORPHAN", "SAME.hup", "OWN.hup", "STOPPED.hup", "ORPHAN.hup",
                              "LINGER", "LINGER.hup"})
            std::remove(host_file(f).c_str());
        clear_signal_flags();
        const int64_t start = clock().monotonic_ms();
        const std::string tail = std::string(" ./HOLDER ") + c.trap + " " + c.jobs + " " + c.signal;
        const Regs r = exec("C:\\ENDS.SH", tail);
        ASSERT_FALSE(r.carry()) << r.ax;
        EXPECT_EQ(return_code(), c.code) << c.signal;
        EXPECT_EQ(clock().monotonic_ms() - start, c.waited_ms) << c.signal << " " << c.jobs;
        EXPECT_TRUE(std::string(c.signal) == "HUP" ? hangup_signalled() : terminate_signalled()) << c.signal;
        if (std::string(c.trap) == "trap") {
            EXPECT_EQ(read_host_file("HUPS"), "hup\n");
        }
        if (std::string(c.jobs) == "linger") {
            EXPECT_EQ(read_host_file("LINGER.hup"), "hup\n");
            EXPECT_TRUE(ended("LINGER"));
        }
        if (std::string(c.jobs) != "jobs") continue;
        for (const char* job : {"SAME", "OWN", "STOPPED", "ORPHAN"}) {
            EXPECT_EQ(read_host_file(std::string(job) + ".hup"), "hup\n") << job << " " << c.signal;
            EXPECT_TRUE(ended(job)) << job << " " << c.signal;
        }
    }
}

// A copy of the program made by fork that takes an ending signal before it
// has put the default actions back writes the wake descriptor it shares
// with the program, and no flag of the program's is set: the wait drops
// that byte and sleeps until the child ends (serve counts its rounds).
TEST_F(ChildWaitTest, AWakeWithoutASignalOfItsOwnDoesNotSpinTheWait) {
    const pid_t copy = fork();
    if (copy == 0) {
        raise(SIGUSR1);
        _exit(0);
    }
    ASSERT_EQ(waitpid(copy, nullptr, 0), copy);
    ASSERT_FALSE(terminate_signalled());
    pollfd stray{signal_wake_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&stray, 1, 0), 1);
    HostChild child;
    child.program = "/bin/sh";
    child.arguments = {"/bin/sh", "-c", "sleep 0.3"};
    int rounds = 0;
    child.serve = [&rounds](int wake) {
        ++rounds;
        pollfd p{wake, POLLIN, 0};
        poll(&p, 1, IDLE_CHECK_MS);
    };
    uint8_t kind = 0xFF, code = 0xFF;
    ASSERT_EQ(run_host_child(child, kind, code), ERR_NONE);
    EXPECT_EQ(kind, END_NORMAL);
    EXPECT_EQ(code, 0);
    EXPECT_LE(rounds, 3);   // woken by the child's end, not again and again
    EXPECT_FALSE(terminate_signalled());
}

}  // namespace
