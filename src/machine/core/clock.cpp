#include "machine/core/clock.h"

#include <ctime>

#include "machine/core/cpu.h"
#include "machine/core/machine.h"
#include "machine/core/memory.h"

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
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
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t ms_per_day = 86400000;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

class HostClock : public ClockSource {
public:
    DateTime local_now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm lt{};
        localtime_r(&ts.tv_sec, &lt);
        DateTime t;
        t.year = static_cast<uint16_t>(lt.tm_year + 1900);
        t.month = static_cast<uint8_t>(lt.tm_mon + 1);
        t.day = static_cast<uint8_t>(lt.tm_mday);
        t.day_of_week = static_cast<uint8_t>(lt.tm_wday);
        t.hour = static_cast<uint8_t>(lt.tm_hour);
        t.minute = static_cast<uint8_t>(lt.tm_min);
        t.second = static_cast<uint8_t>(lt.tm_sec > 59 ? 59 : lt.tm_sec);  // a leap second holds at :59
        t.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
        return t;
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
    // Date of the previous tick read, for the midnight flag.
    bool have_day = false;
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
};

Clock& clock_part() { return machine_part<Clock>(); }

}  // namespace

SteppedClock::SteppedClock(DateTime start) : local_ms_(0) { set(start); }

void SteppedClock::set(DateTime t) {
    local_ms_ = days_from_civil(t.year, t.month, t.day) * ms_per_day +
                ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
}

DateTime SteppedClock::local_now() {
    int64_t days = floor_div(local_ms_, ms_per_day);
    int64_t ms = local_ms_ - days * ms_per_day;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    DateTime t;
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint8_t>(m);
    t.day = static_cast<uint8_t>(d);
    t.day_of_week = static_cast<uint8_t>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    t.hour = static_cast<uint8_t>(ms / 3600000);
    t.minute = static_cast<uint8_t>(ms / 60000 % 60);
    t.second = static_cast<uint8_t>(ms / 1000 % 60);
    t.hundredths = static_cast<uint8_t>(ms / 10 % 100);
    return t;
}

void SteppedClock::advance_ms(int64_t ms) {
    if (ms <= 0) return;   // neither clock goes back
    local_ms_ += ms;
    mono_ms_ += ms;
}

void SteppedClock::on_idle(int max_ms) { advance_ms(idle_step_ms_); }

void set_clock_source(ClockSource* source) { clock_part().installed = source; }

ClockSource& clock_source() {
    Clock& c = clock_part();
    if (c.installed) return *c.installed;
    return c.host;
}

DateTime get_date_time() {
    machine_entry();
    return clock_source().local_now();
}

uint32_t ticks_for_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    uint64_t ms = ((static_cast<uint64_t>(hour) * 60 + minute) * 60 + second) * 1000 + hundredths * 10u;
    uint64_t t = ms * 1675 / 92 / 1000;
    // The BIOS counter wraps at 1573040, a few ticks before the clock's midnight.
    return t >= ticks_per_day ? ticks_per_day - 1 : static_cast<uint32_t>(t);
}

uint32_t bios_ticks() {
    machine_entry();
    DateTime t = clock_source().local_now();
    uint32_t ticks = ticks_for_time(t.hour, t.minute, t.second, t.hundredths);
    pokel(0x40, BDA_TICKS, ticks);
    Clock& c = clock_part();
    if (c.have_day && (c.year != t.year || c.month != t.month || c.day != t.day)) poke(0x40, BDA_MIDNIGHT, 1);
    c.have_day = true;
    c.year = t.year;
    c.month = t.month;
    c.day = t.day;
    return ticks;
}

int64_t monotonic_ms() {
    machine_entry();
    return clock_source().monotonic_ms();
}
