// The character slots of a paced line: each character takes its time (10
// bit times at the line's rate) on the machine clock, one after the other.
// A line that ran out of characters starts again at most one clock step
// back, so a wake that comes late does not send a burst; while characters
// kept waiting, every one whose time has come goes, up to BUSY_BACKLOG_US,
// also those a driver brings at the moment the last ones were all taken
// (a chip's FIFO refilled in the same wake). So a sleep costs the line
// nothing, and a sending line wakes the machine at most every WAKE_EVERY_US.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

class LinePace {
public:
    static constexpr int64_t BACKLOG_US = 1000;         // one clock step of catching up
    static constexpr int64_t BUSY_BACKLOG_US = 100000;  // a late wake while characters waited
    // Each wake sends every character due, as a chip with a deep FIFO
    // would: a few hundred wakes a second, not one a character.
    static constexpr int64_t WAKE_EVERY_US = 4000;

    // How many of n characters may start by now_us; they are counted as
    // started.
    std::size_t claim(int64_t now_us, int64_t char_us, std::size_t n) {
        const int64_t backlog = waiting_ || now_us == taken_at_ ? BUSY_BACKLOG_US : BACKLOG_US;
        if (free_us_ < now_us - backlog) free_us_ = now_us - backlog;
        if (free_us_ > now_us || n == 0) {
            waiting_ = n > 0;
            return 0;
        }
        const int64_t due = (now_us - free_us_) / char_us + 1;
        const std::size_t k = static_cast<uint64_t>(due) < n ? static_cast<std::size_t>(due) : n;
        free_us_ += static_cast<int64_t>(k) * char_us;
        waiting_ = k < n;
        if (!waiting_) taken_at_ = now_us;
        return k;
    }
    // Gives back k of the characters last claimed, which the line did not
    // take: they wait for it and keep their slots.
    void unclaim(int64_t char_us, std::size_t k) {
        if (k == 0) return;
        free_us_ -= static_cast<int64_t>(k) * char_us;
        waiting_ = true;
    }
    // When the next character may start.
    int64_t next_us() const { return free_us_; }
    // The machine clock's millisecond to wake at for the next character:
    // its slot, but no sooner than WAKE_EVERY_US from now.
    int64_t wake_ms(int64_t now_us) const {
        return std::max((free_us_ + 999) / 1000, (now_us + WAKE_EVERY_US) / 1000);
    }

private:
    int64_t free_us_ = INT64_MIN / 2;
    bool waiting_ = false;           // characters were left for their slots at the last claim
    int64_t taken_at_ = INT64_MIN;   // when a claim last took every character it was offered
};
