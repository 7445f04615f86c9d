/*
 * Keeps waits on the caller's line from lasting for ever and works out the minutes left. The
 * output wait polls the driver between time slices, and a signal, a lost carrier or a stalled line
 * ends the program from inside it.
 */
#include "call/waits.h"

#include "basics/time_slice.h"
#include "call/door_state.h"
#include "machine/core/clock.h"
#include "machine/core/process.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/kit_state.h"
#include "serial/port_ops.h"
#include "serial/timers.h"

namespace {

constexpr uint16_t START_INACTIVITY_TIMEOUT = 180;
const KitReset waits_reset{[] { inactivity_timeout = START_INACTIVITY_TIMEOUT; }};

}  // namespace

uint16_t inactivity_timeout = START_INACTIVITY_TIMEOUT;

void check_line_alive() {
    end_on_host_signal();
    if (carrier_check && door_port != nullptr && !carrier_present(door_port)) carrier_lost();
}

void wait_for_output_room() {
    // When there is room already, neither signals nor the carrier are checked here.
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
    // Past midnight the hour counts as 24: a 30 minute limit from 23:50 gives, at 00:05, 30 + 50 -
    // 5 - 60 = 15.
    if (call_start.hour == 23 && hour == 0) hour = 24;
    return static_cast<int16_t>(time_limit_minutes + call_start.minute - now.minute - (hour - call_start.hour) * 60);
}

void hang_up_and_exit() {
    if (!local_mode && door_modem != nullptr) modem_hang_up(door_modem, 0, true);
    halt(0);
}
