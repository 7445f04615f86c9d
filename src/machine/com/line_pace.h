// The character slots of a paced line: each character takes its time (10
// bit times at the line's rate) on the machine clock, one after the other.
// A line that fell behind starts again at most one clock step back, so a
// wake that comes late does not send a burst.
#pragma once

#include <cstddef>
#include <cstdint>

class LinePace {
public:
    static constexpr int64_t BACKLOG_US = 1000;   // one clock step of catching up

    // How many of n characters may start by now_us; they are counted as
    // started.
    std::size_t claim(int64_t now_us, int64_t char_us, std::size_t n) {
        if (free_us_ < now_us - BACKLOG_US) free_us_ = now_us - BACKLOG_US;
        if (free_us_ > now_us || n == 0) return 0;
        const int64_t due = (now_us - free_us_) / char_us + 1;
        const std::size_t k = static_cast<uint64_t>(due) < n ? static_cast<std::size_t>(due) : n;
        free_us_ += static_cast<int64_t>(k) * char_us;
        return k;
    }
    // When the next character may start.
    int64_t next_us() const { return free_us_; }

private:
    int64_t free_us_ = INT64_MIN / 2;
};
