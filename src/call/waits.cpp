#include "call/waits.h"

#include "call/door_state.h"
#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/signals.h"
#include "machine/video/local_console.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/timers.h"

uint16_t inactivity_timeout = 180;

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
    signal_acted_on = true;
    end_for_lost_line(hangup, hangup ? "the host hung up (SIGHUP)" : "ended by " + signal_name(terminating_signal()));
}

void check_line_alive() {
    end_on_host_signal();
    if (carrier_check && door_port != nullptr && !carrier_present(door_port)) carrier_lost();
}

void carrier_lost() { end_for_lost_line(true, "carrier lost"); }

void wait_for_output_room() {
    if (port_driver().output_ready(door_port)) return;
    // The driver takes a byte as soon as the line took one: each wait ends
    // with progress, so its length is the time without any.
    TickTimer stalled;
    timer_set_seconds(stalled, inactivity_timeout);
    do {
        give_up_time_slice();
        check_line_alive();
        if (timer_expired(stalled)) carrier_lost();
    } while (!port_driver().output_ready(door_port));
}

int16_t minutes_left() {
    const DateTime now = get_date_time();
    int hour = now.hour;
    if (call_start.hour == 23 && hour == 0) hour = 24;
    return static_cast<int16_t>(time_limit_minutes + call_start.minute - now.minute - (hour - call_start.hour) * 60);
}

void hang_up_and_exit() {
    if (!local_mode && door_modem != nullptr) modem_hang_up(door_modem, 0, true);
    halt(0);
}

void reset_wait_state() { signal_acted_on = false; }
