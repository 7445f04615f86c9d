// The waits every floor of the kit needs, and the endings a wait can meet:
// the multitasker release, the host's hang-up and stop signals, the carrier
// check, the wait for room on the caller's line, the caller's minutes and
// the hang-up that ends a call.
#pragma once

#include <cstdint>

// The exit code of a call whose line is gone.
constexpr uint8_t CARRIER_LOST_EXIT = 99;
// The local console message printed when the carrier is gone.
inline constexpr const char* CARRIER_LOST_TEXT = "No carrier..., Exiting with error level 99.";

// Seconds a wait may last without the caller: a key wait without a key ends
// the call (the console's supervision), an output wait in which the line
// takes nothing ends it as a lost carrier.
extern uint16_t inactivity_timeout;

// Lets a multitasker run (INT 15h AX=1000h, INT 2Fh AX=1680h: the machine
// sleeps until something can happen), then acts on a host signal.
void give_up_time_slice();

// Ends the door with exit code 99 when the host hung up (SIGHUP, with the
// carrier message) or asked it to end (SIGTERM, SIGINT and every other signal
// that would end the process). Acts once: the exit sequence that follows may
// wait again without being cut short.
void end_on_host_signal();
// end_on_host_signal, then the carrier-lost ending when carrier_check is on
// and the carrier is gone.
void check_line_alive();
// The carrier message on the local screen only (never to the caller), then
// exit code 99.
[[noreturn]] void carrier_lost();

// Waits, sleeping in time slices, until the driver can take a byte for the
// door's port (returns at once when it can). The host's signals and a lost
// carrier end the wait as they end any; so does a line that takes nothing
// for inactivity_timeout seconds: a caller who stopped reading is gone.
void wait_for_output_room();

// Minutes the caller has left (whole minutes of the clock).
int16_t minutes_left();
// Hangs the modem up when not local, then ends the program with exit code 0.
[[noreturn]] void hang_up_and_exit();

// Lets a host signal be acted on again (tests, and program start).
void reset_wait_state();
