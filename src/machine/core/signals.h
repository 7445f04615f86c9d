// Host signals. SIGHUP (the caller's line hung up) and every other signal
// whose default would end the process (SIGTERM, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU,
// SIGXFSZ, SIGTRAP, SIGSYS, the real-time signals) only set flags that the
// door's waits look at, so the door ends through its exit sequence; SIGPIPE
// is ignored (a closed line shows as carrier loss). A fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) runs the final cleanups
// (the terminal is restored) and then ends the process with that signal.
#pragma once

#include <string>

void install_signal_handlers();   // once, by the main program
bool hangup_signalled();
bool terminate_signalled();       // any of the ending signals but SIGHUP
// The first of those that came (0: none yet), and a signal's name ("SIGTERM").
int terminating_signal();
std::string signal_name(int sig);
// Readable once SIGHUP or an ending signal came (-1 before the handlers are
// installed): a wait outside the idle calls sleeps on it too.
int signal_wake_fd();
// Empties the wake descriptor when neither flag is set: a copy of the
// program made by fork that took a signal before it put the default actions
// back wrote it, and it would wake a wait for ever. Look at the flags after.
void drop_stray_wakes();
// Tests: clears both flags (and empties the wake descriptor).
void clear_signal_flags();
