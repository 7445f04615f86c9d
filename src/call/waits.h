// The supervised waits and the call's endings: the carrier check, the wait
// for room on the caller's line, the caller's minutes and the hang-up that
// ends a call.
#pragma once

#include <cstdint>

// Seconds a wait may last without the caller: a key wait without a key ends
// the call (the console's supervision), an output wait in which the line
// takes nothing ends it as a lost carrier.
extern uint16_t inactivity_timeout;

// end_on_host_signal, then the carrier-lost ending when carrier_check is on
// and the carrier is gone.
void check_line_alive();

// Waits, sleeping in time slices, until the driver can take a byte for the
// door's port (returns at once when it can). The host's signals and a lost
// carrier end the wait as they end any; so does a line that takes nothing
// for inactivity_timeout seconds: a caller who stopped reading is gone.
void wait_for_output_room();

// Minutes the caller has left (whole minutes of the clock).
int16_t minutes_left();
// Hangs the modem up when not local, then ends the program with exit code 0.
[[noreturn]] void hang_up_and_exit();
