// The wait every floor of the kit makes, and the endings any wait can meet:
// the multitasker release, the host's hang-up and stop signals, and the line
// found gone.
#pragma once

#include <cstdint>

// The exit code of a call whose line is gone.
constexpr uint8_t CARRIER_LOST_EXIT = 99;
// The local console message printed when the carrier is gone.
inline constexpr const char* CARRIER_LOST_TEXT = "No carrier..., Exiting with error level 99.";

// Lets a multitasker run (INT 15h AX=1000h, INT 2Fh AX=1680h: the machine
// sleeps until something can happen), then acts on a host signal.
void give_up_time_slice();

// Ends the door with exit code 99 when the host hung up (SIGHUP, with the
// carrier message) or asked it to end (SIGTERM, SIGINT and every other signal
// that would end the process). Acts once: the exit sequence that follows may
// wait again without being cut short.
void end_on_host_signal();
// The carrier message on the local screen only (never to the caller), then
// exit code 99.
[[noreturn]] void carrier_lost();

// Lets a host signal be acted on again (tests, and program start).
void reset_wait_state();
