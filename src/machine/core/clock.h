// The PC clock: BIOS ticks since local midnight at 1675/92 per second,
// the DOS date and time, and a monotonic millisecond clock. Tests install a
// stepped clock that moves only when told to (or by a fixed step per idle call).
#pragma once

#include <cstdint>

struct DateTime {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1;
    uint8_t day_of_week = 2;  // 0 = Sunday
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual DateTime local_now() = 0;        // local date and time of day
    virtual int64_t monotonic_ms() = 0;      // never goes back
    virtual void on_idle(int max_ms) {}      // an idle call; a stepped clock may advance here
    virtual bool real_time() const { return true; }  // false: idle must not sleep
};

// A clock for tests: starts at a given local date and time, moves by advance()
// and by idle_step_ms on every idle call.
class SteppedClock : public ClockSource {
public:
    explicit SteppedClock(DateTime start = {});
    DateTime local_now() override;
    int64_t monotonic_ms() override { return mono_ms_; }
    void on_idle(int max_ms) override;
    bool real_time() const override { return false; }
    void set(DateTime t);               // jump to a local date and time
    void advance_ms(int64_t ms);        // moves both the local time and the monotonic clock
    void set_idle_step_ms(int ms) { idle_step_ms_ = ms; }
private:
    int64_t local_ms_;   // ms since 1970-01-01 00:00 local
    int64_t mono_ms_ = 0;
    int idle_step_ms_ = 0;
};

constexpr uint32_t ticks_per_day = 1573040;   // 0..1573039

// The clock of the current machine (the host clock unless a test installed one).
void set_clock_source(ClockSource* source);   // null: back to the host clock
ClockSource& clock_source();

DateTime get_date_time();          // DOS get date + get time
uint32_t bios_ticks();             // 0040:006C, refreshed from the clock on read
int64_t monotonic_ms();
// Ticks since midnight for a time of day (what the BIOS counter would hold).
uint32_t ticks_for_time(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths);
