/*
 * Checks a running key wait against two limits, the seconds without a key and the minutes left in
 * the call. start_inactivity_period must set the timer first; supervise_wait then reads it on each
 * pass, with flags that keep a warning from being repeated. When a limit is reached, the ending
 * function records the reason, prints its message and hangs up, and control does not come back to
 * the wait.
 */
#include "console/supervision.h"

#include <cstdio>
#include <string>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/display_file.h"
#include "console/keys.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"
#include "machine/video/renderer.h"
#include "serial/kit_state.h"
#include "serial/port_ops.h"
#include "terminal/output.h"

uint16_t inactivity_warning = 120;
bool inactivity_warned = false;
bool time_warning_given = false;

void reset_supervision_state() {
    inactivity_warning = 120;
    inactivity_warned = false;
    time_warning_given = false;
}

namespace {
const KitReset supervision_reset{reset_supervision_state};
}  // namespace

// Only the inactivity flag is cleared here; time_warning_given outlives the wait, so the
// two-minute warning does not return at the next prompt.
void start_inactivity_period(TickTimer& timer) {
    timer_set_seconds(timer, inactivity_timeout);
    inactivity_warned = false;
}

void supervise_wait(const TickTimer& timer) {
    const int32_t elapsed = timer_elapsed_seconds(timer);
    if (elapsed >= inactivity_warning && !inactivity_warned) {
        inactivity_warned = true;
        // With a timeout of 300 and the warning at 120, the text says 180 sec.
        show_warning("Warning: Inactivity timeout in " + number_text(inactivity_timeout - inactivity_warning) +
                     " sec.");
    }
    if (time_limit_on) {
        const int16_t left = minutes_left();
        if (left == 2 && !time_warning_given) {
            time_warning_given = true;
            show_warning("Warning: Less then 2 minutes remaining for this call.");
        } else if (left <= 0) {
            time_limit_expired();
        }
    }
    if (elapsed >= inactivity_timeout) inactivity_timed_out();
}

void show_warning(const PString& text) {
    print("\x1b[1A");
    print("\x07\x07");
    // Printing moved the cursor right by the text's length, so 53 characters are undone with
    // "[53D".
    print(text + "\x1b" + "[1B" + "\x1b[" + number_text(static_cast<int32_t>(text.size())) + "D");
}

void time_limit_expired() {
    set_ending_reason("the caller's time limit");
    set_colour(7, 0);
    new_line();
    print("Your time limit has expired, please call back tomorrow.");
    hang_up_and_exit();
}

void inactivity_timed_out() {
    set_ending_reason("inactivity");
    show_file(host.display_file_prefix() + "TIMEOUT", false);
    new_line();
    pipe_codes_enabled = true;
    print("|07Vexlor: Inactivity occured at " + time_text('H'));
    print(" on " + date_text('L') + ".");
    hang_up_and_exit();
}
