/*
 * Turns idle waiting into a yielding pause and gives a lost line or a host signal one shared
 * ending: record the reason, print the carrier line if wanted, halt with CARRIER_LOST_EXIT.
 */
#include "basics/time_slice.h"

#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/video/local_console.h"
#include "serial/kit_state.h"

namespace {

bool signal_acted_on = false;

[[noreturn]] void end_for_lost_line(bool with_message, const std::string& why) {
    set_ending_reason(why);
    if (with_message) local_console_line(CARRIER_LOST_TEXT);
    halt(CARRIER_LOST_EXIT);
}

}  // namespace

void give_up_time_slice() {
    Regs release;
    release.ax = 0x1000;
    intr(0x15, release);
    Regs slice;
    slice.ax = 0x1680;
    intr(0x2F, slice);
    // Every wait of the door passes here: a hang-up by the host ends any of them.
    end_on_host_signal();
}

void end_on_host_signal() {
    if (signal_acted_on) return;
    const bool hangup = hangup_signalled();
    if (!hangup && !terminate_signalled()) return;
    // Set before halting, so a wait made during the exit sequence returns at the top instead of
    // starting a second ending.
    signal_acted_on = true;
    // With both signals pending the hang-up wins, and only it prints the carrier message.
    end_for_lost_line(hangup, hangup ? "the host hung up (SIGHUP)" : "ended by " + signal_name(terminating_signal()));
}

void carrier_lost() { end_for_lost_line(true, "carrier lost"); }

void reset_wait_state() { signal_acted_on = false; }

namespace {
const KitReset wait_reset{reset_wait_state};
}  // namespace
