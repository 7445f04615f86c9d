#include "machine/core/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "machine/core/process.h"

namespace {

volatile sig_atomic_t hangup_flag = 0;
volatile sig_atomic_t terminate_flag = 0;
volatile sig_atomic_t in_fatal = 0;
volatile sig_atomic_t first_terminating = 0;
int wake_pipe[2] = {-1, -1};

// A byte in the pipe wakes a wait that sleeps on it (errno is the interrupted code's).
void wake() {
    const int saved = errno;
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], "!", 1);
        (void)ignored;
    }
    errno = saved;
}

void on_hangup(int) {
    hangup_flag = 1;
    wake();
}
void on_terminate(int sig) {
    if (!first_terminating) first_terminating = sig;
    terminate_flag = 1;
    wake();
}

void on_fatal(int sig) {
    // Restore the default first: a fault inside a cleanup ends the process at once.
    signal(sig, SIG_DFL);
    if (!in_fatal) {
        in_fatal = 1;
        run_final_cleanups();
    }
    raise(sig);
}

void set_handler(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

}  // namespace

void install_signal_handlers() {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    set_handler(SIGHUP, on_hangup, SA_RESTART);
    // Every other signal whose default ends the process, apart from the
    // program's own faults below: the door ends as for SIGTERM.
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS})
        set_handler(sig, on_terminate, SA_RESTART);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) set_handler(sig, on_terminate, SA_RESTART);
    set_handler(SIGPIPE, SIG_IGN, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) set_handler(sig, on_fatal, SA_NODEFER);
}

bool hangup_signalled() { return hangup_flag != 0; }
bool terminate_signalled() { return terminate_flag != 0; }
int terminating_signal() { return first_terminating; }

std::string signal_name(int sig) {
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

int signal_wake_fd() { return wake_pipe[0]; }

namespace {

void empty_wake_pipe() {
    char buf[64];
    if (wake_pipe[0] >= 0)
        while (read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
}

}  // namespace

void drop_stray_wakes() {
    if (!hangup_flag && !terminate_flag) empty_wake_pipe();
}

void clear_signal_flags() {
    hangup_flag = 0;
    terminate_flag = 0;
    first_terminating = 0;
    empty_wake_pipe();
}
