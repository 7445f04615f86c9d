// Host signals. SIGHUP (the caller's line hung up), SIGTERM and SIGINT only
// set flags that the door's waits look at; SIGPIPE is ignored (a closed
// line shows as carrier loss). A fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) runs the final cleanups (the terminal is restored) and
// then ends the process with that signal.
#pragma once

void install_signal_handlers();   // once, by the main program
bool hangup_signalled();
bool terminate_signalled();       // SIGTERM or SIGINT
// Tests: clears both flags.
void clear_signal_flags();
