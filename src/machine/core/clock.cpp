/*
 * Derives the machine's date, BIOS tick count and millisecond clock from one ClockSource, the
 * host's unless another is installed. Local time is read from the source once and then carried
 * forward by its monotonic clock, until the source or its local_setting() changes. In between it
 * is plain arithmetic on milliseconds since 1970 local, split into a day and a time of day. Ticks
 * come from the time of day, and monotonic_ms_after_ticks() runs that conversion backwards to find
 * when a later count is reached.
 */
#include "machine/core/clock.h"

#include <algorithm>
#include <ctime>

#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day is the last day of its year and needs no special
    // case. 1970-01-01 becomes month 10 of 1969: era 4, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The 146096 term matters on an era's last day
    // only: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t ms_per_day = 86400000;

// Rounds down where C++ division rounds towards zero: -1 ms belongs to day -1, leaving 86399999 ms
// as its time of day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

DateTime civil_time(int64_t local_ms) {
    int64_t days = floor_div(local_ms, ms_per_day);
    int64_t ms = local_ms - days * ms_per_day;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    DateTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(m);
    t.day = static_cast<uint8_t>(d);
    // The remainder can be as low as -6, so 7 is added before the last modulo; 0 is Sunday.
    t.day_of_week = static_cast<uint8_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    t.hour = static_cast<uint8_t>(ms / 3600000);
    t.minute = static_cast<uint8_t>(ms / 60000 % 60);
    t.second = static_cast<uint8_t>(ms / 1000 % 60);
    t.hundredths = static_cast<uint8_t>(ms / 10 % 100);
    return t;
}

int64_t local_ms_of(const DateTime& t) {
    return days_from_civil(t.year, t.month, t.day) * ms_per_day +
           ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

// Ticks of a time of day in ms (counted in hundredths, as the DOS clock is).
int64_t ticks_of_day_ms(int64_t ms) { return ms / 10 * 10 * 1675 / 92000; }

class HostClock : public ClockSource {
public:
    DateTime local_now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return host_local_time(ts.tv_sec, ts.tv_nsec);
    }
    int64_t monotonic_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

struct Clock {
    explicit Clock(Machine&) {}
    HostClock host;
    ClockSource* installed = nullptr;
    // The local time at one moment of the monotonic clock.
    ClockSource* anchored_to = nullptr;
    uint64_t anchored_setting = 0;
    int64_t anchor_local_ms = 0;
    int64_t anchor_mono_ms = 0;
    // Day of the previous tick read, for the midnight flag.
    int64_t tick_day = INT64_MIN;
};

Clock& clock_part() { return machine_part<Clock>(); }

ClockSource& source_of(Clock& c) { return c.installed ? *c.installed : c.host; }

// The local time now, in ms since 1970-01-01 00:00 local.
int64_t local_ms_now() {
    Clock& c = clock_part();
    ClockSource& src = source_of(c);
    const int64_t mono = src.monotonic_ms();
    // A new anchor is taken only here, so a step of the source's local time without a new
    // local_setting() goes unseen.
    if (c.anchored_to != &src || c.anchored_setting != src.local_setting()) {
        c.anchored_to = &src;
        c.anchored_setting = src.local_setting();
        c.anchor_local_ms = local_ms_of(src.local_now());
        c.anchor_mono_ms = mono;
    }
    return c.anchor_local_ms + (mono - c.anchor_mono_ms);
}

}  // namespace

DateTime host_local_time(time_t seconds, long nanoseconds) {
    tm lt{};
    localtime_r(&seconds, &lt);
    DateTime t;
    t.year = static_cast<uint16_t>(lt.tm_year + 1900);
    t.month = static_cast<uint8_t>(lt.tm_mon + 1);
    t.day = static_cast<uint8_t>(lt.tm_mday);
    t.day_of_week = static_cast<uint8_t>(lt.tm_wday);
    t.hour = static_cast<uint8_t>(lt.tm_hour);
    t.minute = static_cast<uint8_t>(lt.tm_min);
    t.second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);  // a leap second holds at :59
    t.hundredths = static_cast<uint8_t>(nanoseconds / 10000000);
    return t;
}

SteppedClock::SteppedClock(DateTime start) : local_ms_(0) { set(start); }

void SteppedClock::set(DateTime t) {
    // Moves local time only; mono_ms_ stays, so deadlines already computed on it still hold.
    local_ms_ = local_ms_of(t);
    ++settings_;
}

DateTime SteppedClock::local_now() { return civil_time(local_ms_); }

void SteppedClock::advance_ms(int64_t ms) {
    if (ms <= 0) return;   // neither clock goes back
    local_ms_ += ms;
    mono_ms_ += ms;
}

// Without idle_to_deadline_ each call advances one fixed step, whatever the deadline. With it,
// ready input leaves the time alone; otherwise the clock jumps to the deadline, 300 ms on for a
// deadline of 500 at 200.
bool SteppedClock::on_idle(int64_t deadline_ms, bool ready) {
    if (!idle_to_deadline_) {
        advance_ms(idle_step_ms_);
        return false;
    }
    if (ready) return false;
    advance_ms(deadline_ms - mono_ms_);
    return true;
}

// The pointer is kept, not owned, so the source must outlive its use; null goes back to the host
// clock.
void set_clock_source(ClockSource* source) { clock_part().installed = source; }

ClockSource& clock_source() { return source_of(clock_part()); }

DateTime get_date_time() {
    machine_entry();
    return civil_time(local_ms_now());
}

uint32_t ticks_for_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + hundredths * 10;
    const int64_t t = ticks_of_day_ms(ms);
    // The BIOS counter wraps at 1573040, a few ticks before the clock's midnight.
    return t >= ticks_per_day ? ticks_per_day - 1 : static_cast<uint32_t>(t);
}

uint32_t bios_ticks() {
    machine_entry();
    const int64_t local = local_ms_now();
    const int64_t day = floor_div(local, ms_per_day);
    const int64_t t = ticks_of_day_ms(local - day * ms_per_day);
    const uint32_t ticks = t >= ticks_per_day ? ticks_per_day - 1 : static_cast<uint32_t>(t);
    pokel(0x40, BDA_TICKS, ticks);
    Clock& c = clock_part();
    // The first read only records the day. INT 1Ah reads the flag after this call and then clears
    // it, so it reports a midnight found by the same call.
    if (c.tick_day != INT64_MIN && c.tick_day != day) poke(0x40, BDA_MIDNIGHT, 1);
    c.tick_day = day;
    return ticks;
}

int64_t monotonic_ms() {
    machine_entry();
    return clock_source().monotonic_ms();
}

int64_t monotonic_ms_after_ticks(uint32_t ticks) {
    const int64_t local = local_ms_now();
    const int64_t of_day = local - floor_div(local, ms_per_day) * ms_per_day;
    // The count as read now (it stands at the last tick for the day's last
    // moments), then on across midnights, where it starts again from 0.
    int64_t target = std::min<int64_t>(ticks_of_day_ms(of_day), ticks_per_day - 1) + ticks;
    int64_t day_start = 0;
    // Each wrap is one midnight: from the day's last tick, 1573039, one more tick is count 0 at
    // the next day's start.
    for (; target >= ticks_per_day; target -= ticks_per_day) day_start += ms_per_day;
    // The first hundredth of a second at which the count reaches the target.
    int64_t at = (target * 92000 + 1674) / 1675;
    // Rounds up to a hundredth because the count moves only in those steps: tick 1 needs 55 ms, so
    // it first shows at 60.
    at = day_start + (at + 9) / 10 * 10;
    // With 0 ticks the target's first moment may have passed already; the wait is then 0, not
    // negative.
    return clock_source().monotonic_ms() + std::max<int64_t>(at - of_day, 0);
}
