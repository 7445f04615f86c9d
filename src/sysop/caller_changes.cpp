/*
 * Applies the sysop's adjustments to the caller's record and the shared time limit while the call
 * runs. Each change is stored first and logged next; the status bar is then redrawn only if the
 * page showing that item is up. A sound confirms it, even when a limit left the value as it was.
 */
#include "sysop/caller_changes.h"

#include <algorithm>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/bar_pages.h"
#include "console/status_bar.h"
#include "machine/core/event_log.h"
#include "sysop/sounds.h"

namespace {

constexpr uint16_t SWEEP_LOW_HZ = 2000;
constexpr uint16_t SWEEP_HIGH_HZ = 4000;

// A number of page 2 written again in its place.
void refresh_page_2_number(int32_t value, uint8_t column, uint8_t row) {
    if (bar_shows_page(2))
        bar_write(bar_highlight_colour, bar_background_colour, column, row, number_text(value, BAR_NUMBER_WIDTH));
}

}  // namespace

void change_security_level(int delta) {
    // A level above 255 from the drop file counts as 255, so a step down
    // never turns it into a lockout.
    const int from = std::min<int>(caller.security_level(), SECURITY_LEVEL_MAX);
    // Worked out in int, so going below zero cannot wrap: 5 - 10 becomes 0, and 300 - 10 becomes
    // 255 - 10 = 245.
    const auto level = static_cast<uint16_t>(std::clamp<int>(from + delta, 0, SECURITY_LEVEL_MAX));
    caller.set_security_level(level);
    log_event("sysop: level " + std::to_string(level));
    refresh_page_2_number(level, BAR_LEVEL_COLUMN, BAR_LEVEL_ROW);
    beep();
}

void change_time_limit(int delta) {
    const int minutes = time_limit_minutes + delta;
    // The cap applies only to an increase: a limit of 1200 lowered by 5 becomes 1195, but raised
    // by 5 it becomes 999.
    time_limit_minutes = static_cast<int16_t>(delta > 0 ? std::min<int>(minutes, TIME_LIMIT_MAX) : std::max(minutes, 0));
    log_event("sysop: time limit " + std::to_string(time_limit_minutes) + " minutes, " +
              std::to_string(minutes_left()) + " left");
    // The bar shows the minutes left, not the limit itself.
    refresh_page_2_number(minutes_left(), BAR_MINUTES_COLUMN, BAR_MINUTES_ROW);
    beep();
}

void toggle_vip_user() {
    const bool on = !caller.vip_user();
    caller.set_vip_user(on);
    log_event(std::string("sysop: VIP mark ") + (on ? "on" : "off"));
    if (bar_shows_page(1)) write_bar_mark(on, BAR_VIP_MARK_COLOUR, BAR_VIP_COLUMN, BAR_VIP_ROW);
    beep();
}

void toggle_kill_user() {
    const bool on = !caller.kill_user();
    caller.set_kill_user(on);
    log_event(std::string("sysop: kill mark ") + (on ? "on" : "off"));
    if (on)
        tone_sweep(SWEEP_HIGH_HZ, SWEEP_LOW_HZ);
    else
        tone_sweep(SWEEP_LOW_HZ, SWEEP_HIGH_HZ);
    if (bar_shows_page(2)) write_bar_mark(on, BAR_ALERT_MARK_COLOUR, BAR_KILL_COLUMN, BAR_KILL_ROW);
}
