#include "console/supervision.h"

#include <cstdio>
#include <string>

#include "console/keys.h"
#include "door/door_state.h"
#include "machine/local_console.h"
#include "machine/crt.h"
#include "machine/process.h"
#include "machine/renderer.h"
#include "machine/signals.h"
#include "serial/port_ops.h"
#include "terminal/display_file.h"
#include "terminal/output.h"
#include "terminal/text_format.h"

uint16_t inactivity_timeout = 180;
uint16_t inactivity_warning = 120;
bool inactivity_warned = false;
bool time_warning_given = false;

namespace {

constexpr int CARRIER_LOST_EXIT = 99;

bool signal_acted_on = false;

// The carrier message on the local screen only (and on standard output
// when no terminal shows the local screen), then exit code 99.
[[noreturn]] void end_for_lost_line(bool with_message) {
    if (with_message) local_console_line(CARRIER_LOST_TEXT);
    halt(CARRIER_LOST_EXIT);
}

}  // namespace

void reset_supervision_state() {
    inactivity_timeout = 180;
    inactivity_warning = 120;
    inactivity_warned = false;
    time_warning_given = false;
    signal_acted_on = false;
}

void end_on_host_signal() {
    if (signal_acted_on) return;
    const bool hangup = hangup_signalled();
    if (!hangup && !terminate_signalled()) return;
    signal_acted_on = true;
    end_for_lost_line(hangup);
}

void check_line_alive() {
    end_on_host_signal();
    if (carrier_check && door_port != nullptr && !carrier_present(door_port)) end_for_lost_line(true);
}

void start_inactivity_period(TickTimer& timer) {
    timer_set_seconds(timer, inactivity_timeout);
    inactivity_warned = false;
}

void supervise_wait(const TickTimer& timer) {
    const int32_t elapsed = timer_elapsed_seconds(timer);
    if (elapsed >= inactivity_warning && !inactivity_warned) {
        inactivity_warned = true;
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
    print(text + "\x1b" + "[1B" + "\x1b[" + number_text(static_cast<int32_t>(text.size())) + "D");
}

void time_limit_expired() {
    set_colour(7, 0);
    new_line();
    print("Your time limit has expired, please call back tomorrow.");
    hang_up_and_exit();
}

void inactivity_timed_out() {
    show_file(host.display_file_prefix() + "TIMEOUT", false);
    new_line();
    pipe_codes_enabled = true;
    print("|07Vexlor: Inactivity occured at " + time_text('H'));
    print(" on " + date_text('L') + ".");
    hang_up_and_exit();
}
