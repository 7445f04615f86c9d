// The character slots of a paced line: each character takes its time (10
// bit times at the line's rate) on the machine clock, one after the other.
// A line that ran out of characters starts again at most one clock step
// back, so a wake that comes late does not send a burst; while characters
// kept waiting, every one whose time has come goes (a sleep of a
// millisecond or more costs the line nothing), up to BUSY_BACKLOG_US.
#pragma once

#include <cstddef>
#include <cstdint>

class LinePace {
public:
    static constexpr int64_t BACKLOG_US = 1000;         // one clock step of catching up
    static constexpr int64_t BUSY_BACKLOG_US = 100000;  // a late wake while characters waited

    // How many of n characters may start by now_us; they are counted as
    // started.
    std::size_t claim(int64_t now_us, int64_t char_us, std::size_t n) {
        const int64_t backlog = waiting_ ? BUSY_BACKLOG_US : BACKLOG_US;
        if (free_us_ < now_us - backlog) free_us_ = now_us - backlog;
        if (free_us_ > now_us || n == 0) {
            waiting_ = n > 0;
            return 0;
        }
        const int64_t due = (now_us - free_us_) / char_us + 1;
        const std::size_t k = static_cast<uint64_t>(due) < n ? static_cast<std::size_t>(due) : n;
        free_us_ += static_cast<int64_t>(k) * char_us;
        waiting_ = k < n;
        return k;
    }
    // When the next character may start.
    int64_t next_us() const { return free_us_; }

private:
    int64_t free_us_ = INT64_MIN / 2;
    bool waiting_ = false;   // characters were left for their slots at the last claim
};
