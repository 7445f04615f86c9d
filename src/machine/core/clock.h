// The PC clock: BIOS ticks since local midnight at 1675/92 per second,
// the DOS date and time, and a monotonic millisecond clock. The local time
// is taken from the clock source once (and again only when the source is
// set to another time, as a test's stepped clock is) and then advanced by
// the monotonic clock: a daylight-saving step or an adjustment of the host
// clock never looks like an hour lost or a midnight crossed to a running call.
// Tests install a stepped clock that moves only when told to (or at idle calls).
#pragma once

#include <cstdint>
#include <ctime>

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
    // An idle call that would sleep until deadline_ms (on this clock's
    // monotonic count), or not at all when ready; a stepped clock may advance
    // here. True when the clock moved to the deadline (the sleep ran out).
    virtual bool on_idle(int64_t deadline_ms, bool ready) { return false; }
    virtual bool real_time() const { return true; }  // false: idle must not sleep
    // Time passes across idle calls as in a sleep (the host clock, or a
    // stepped clock moving to the deadlines): pauses in input can be timed.
    virtual bool sleeps() const { return real_time(); }
    // Changes whenever the local time was set (not merely advanced): the
    // machine then takes the local time from local_now() again.
    virtual uint64_t local_setting() const { return 0; }
};

// A clock for tests: starts at a given local date and time, moves by advance()
// and at idle calls: by idle_step_ms on each, or (idle_to_deadline) straight
// to the time the idle call would sleep until.
class SteppedClock : public ClockSource {
public:
    explicit SteppedClock(DateTime start = {});
    DateTime local_now() override;
    int64_t monotonic_ms() override { return mono_ms_; }
    bool on_idle(int64_t deadline_ms, bool ready) override;
    bool real_time() const override { return false; }
    bool sleeps() const override { return idle_to_deadline_; }
    uint64_t local_setting() const override { return settings_; }
    void set(DateTime t);               // jump to a local date and time
    void advance_ms(int64_t ms);        // moves both the local time and the monotonic clock
    void set_idle_step_ms(int ms) { idle_step_ms_ = ms; }
    void set_idle_to_deadline(bool on) { idle_to_deadline_ = on; }
private:
    int64_t local_ms_;   // ms since 1970-01-01 00:00 local
    int64_t mono_ms_ = 0;
    int idle_step_ms_ = 0;
    bool idle_to_deadline_ = false;
    uint64_t settings_ = 0;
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
// The monotonic time at which the tick count will have moved on by ticks
// from its value now (for a wait that must wake when a tick timer ends).
int64_t monotonic_ms_after_ticks(uint32_t ticks);
// The local date and time of a moment of the host clock, by the host's time zone.
DateTime host_local_time(time_t seconds, long nanoseconds);
