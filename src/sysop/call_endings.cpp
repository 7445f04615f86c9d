/*
 * Ends the call at the sysop's order. Each way first logs the act and sets the ending reason,
 * because the closing call, halt or hang_up_and_exit, does not come back. What the caller is to
 * see is therefore sent before it.
 */
#include "sysop/call_endings.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/display_file.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "serial/timers.h"
#include "terminal/output.h"

namespace {

constexpr int COUNTDOWN_FROM = 5;
constexpr uint16_t COUNTDOWN_STEP_MS = 200;

}  // namespace

void throw_caller_out() {
    log_event("sysop: threw the caller out");
    set_ending_reason("the sysop threw the caller out");
    set_colour(15, 0);
    clear_screen();
    print_line("\x07");
    print_line("The Sysop is throwing you out of the door!");
    print_line("Standby as control returns to " + host.board_name());
    // Counts 5 4 3 2 1 with 200 ms after each, about one second in all.
    for (int n = COUNTDOWN_FROM; n >= 1; --n) {
        print(number_text(n) + " ");
        delay_ms(COUNTDOWN_STEP_MS);
    }
    print("Poff!");
    halt(THROWN_OUT_EXIT);
}

void lock_caller_out() {
    log_event("sysop: locked the caller out");
    set_ending_reason("the sysop locked the caller out");
    caller.set_security_level(0);
    show_file(host.display_file_prefix() + "LOCKOUT", false);
    hang_up_and_exit();
}

void sysop_hang_up() {
    log_event("sysop: hung up");
    set_ending_reason("the sysop hung up");
    hang_up_and_exit();
}
