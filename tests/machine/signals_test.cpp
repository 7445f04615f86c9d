/*
 * Raises real signals in child processes and checks what the installed handlers leave behind: a
 * hang-up or terminate flag, a failed write, or death by the same signal after the cleanups ran.
 * raise() returns only after the handler has run, so the flags can be read right after it. In the
 * cases that survive, the child reports through its exit code, 0 when its checks held.
 */
#include "machine/core/signals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "machine/core/process.h"
#include "support/machine_fixture.h"

namespace {

class SignalsTest : public MachineTest {};

// Each case runs in a child process: the handlers stay installed for good.
TEST_F(SignalsTest, HangupAndTerminateOnlySetFlags) {
    // SIGINT comes after clear_signal_flags, so the last check shows both that the hang-up flag
    // was cleared and that an interrupt sets the terminate flag.
    EXPECT_EXIT(
        {
            install_signal_handlers();
            bool before = hangup_signalled() || terminate_signalled();
            raise(SIGHUP);
            bool hup = hangup_signalled() && !terminate_signalled();
            raise(SIGTERM);
            bool term = terminate_signalled();
            clear_signal_flags();
            raise(SIGINT);
            bool intr = terminate_signalled() && !hangup_signalled();
            std::exit(!before && hup && term && intr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Every signal whose default would end the process, other than the hang-up,
// the ignored SIGPIPE and the program's own faults.
std::vector<int> ending_signals() {
    std::vector<int> sigs = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                             SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS, SIGTERM, SIGINT};
    // With glibc SIGRTMIN and SIGRTMAX are run-time values, so the real-time signals are added in
    // a loop.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
    return sigs;
}

TEST_F(SignalsTest, EverySignalThatWouldEndTheProcessAsksTheDoorToEnd) {
    for (int sig : ending_signals()) {
        // Each signal needs a fresh child: the terminate flag stays set once raised, so in a
        // shared process every later signal would seem to pass.
        EXPECT_EXIT(
            {
                install_signal_handlers();
                raise(sig);
                std::exit(terminate_signalled() && !hangup_signalled() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << sig << " (" << strsignal(sig) << ")";
    }
}

TEST_F(SignalsTest, WritingToAClosedPipeIsAnErrorNotDeath) {
    // With SIGPIPE at its default the child would die inside write() and never reach the errno
    // test. Exit code 2 tells a failed pipe() apart from a wrong result.
    EXPECT_EXIT(
        {
            install_signal_handlers();
            int p[2];
            if (pipe(p) != 0) std::exit(2);
            ::close(p[0]);
            ssize_t n = write(p[1], "x", 1);
            std::exit(n < 0 && errno == EPIPE ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SignalsTest, FatalSignalRunsTheFinalCleanupsThenEndsByIt) {
    for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
        // exit(0) is reached only if the signal did not end the child, and then KilledBySignal
        // fails.
        EXPECT_EXIT(
            {
                install_signal_handlers();
                add_final_cleanup([] { std::fputs("terminal restored\n", stderr); });
                raise(sig);
                std::exit(0);
            },
            ::testing::KilledBySignal(sig), "terminal restored\n")
            << "signal " << sig;
    }
}

}  // namespace
