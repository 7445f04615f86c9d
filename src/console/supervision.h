// Call supervision during every key wait: carrier loss and the host's
// hang-up signals, the inactivity warning and timeout, the two-minute
// warning and the end of the caller's time.
#pragma once

#include <cstdint>

#include "call/waits.h"   // inactivity_timeout: seconds without a key that end the call
#include "machine/core/pstring.h"
#include "serial/timers.h"

extern uint16_t inactivity_warning;   // seconds without a key before the warning
extern bool inactivity_warned;        // the warning was given in the current wait
extern bool time_warning_given;       // the two-minute warning was given in this run

// Puts the three values above back to their start values.
void reset_supervision_state();

// Starts the inactivity period of one wait.
void start_inactivity_period(TickTimer& timer);
// The warnings and limits of one pass of a wait, in order: inactivity
// warning, two-minute warning or time expiry, inactivity timeout.
void supervise_wait(const TickTimer& timer);

// Shows text on the line above the cursor with two bells and puts the cursor back.
void show_warning(const PString& text);
// The end of the caller's time: the message, hang-up, exit code 0.
[[noreturn]] void time_limit_expired();
// The end of a call without keys: the host's TIMEOUT screen, the time and
// date line, hang-up, exit code 0.
[[noreturn]] void inactivity_timed_out();
