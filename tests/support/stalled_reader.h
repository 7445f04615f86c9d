// A caller who stops reading: the door's end of a socketpair and its line
// filled until they take no more, drained when the caller reads again, and what
// the last idle call waited for meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "machine/com/line_pace.h"
#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/lines/line.h"

// Writes to fd until the kernel takes no more, then to the line on it
// until its own queue is full too; returns how many bytes.
inline std::size_t fill_until_full(int fd, Line& line) {
    static const uint8_t filler[4096] = {};
    std::size_t total = 0;
    for (std::size_t piece : {sizeof filler, std::size_t{1}}) {   // the last small room too
        for (ssize_t n; (n = send(fd, filler, piece, MSG_DONTWAIT)) > 0;) total += static_cast<std::size_t>(n);
    }
    for (std::size_t n; (n = line.write(filler, sizeof filler)) > 0;) total += n;
    return total;
}

// Reads everything waiting on fd; returns how many bytes.
inline std::size_t read_waiting(int fd) {
    uint8_t buf[4096];
    std::size_t total = 0;
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) total += static_cast<std::size_t>(n);
    return total;
}

// A caller on a socketpair who stopped reading: the door's line on its
// end, filled (filler bytes) until neither the kernel nor the line's own
// queue takes more; the caller reads at reader_fd.
struct StalledCaller {
    int sv[2] = {-1, -1};
    std::unique_ptr<Line> line;   // for set_com_line
    int out_fd = -1, reader_fd = -1;
    std::size_t filler = 0;
    StalledCaller() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        std::string error;
        line = open_line("fd:" + std::to_string(sv[1]), error, 1);
        if (!line) return;
        out_fd = line->output_fd();
        reader_fd = sv[0];
        filler = fill_until_full(sv[1], *line);
    }
    ~StalledCaller() {
        for (int fd : sv)
            if (fd >= 0) close(fd);
    }
    StalledCaller(const StalledCaller&) = delete;
    StalledCaller& operator=(const StalledCaller&) = delete;
};

// The last idle call's sleep waited for room on fd, and for no time.
inline ::testing::AssertionResult waited_for_room_only(int fd) {
    const IdleWaits& w = idle_last_waits();
    bool room = false;
    for (const IdleWaits::Watch& watch : w.watches()) room = room || (watch.fd == fd && (watch.events & POLLOUT));
    if (!room) return ::testing::AssertionFailure() << "no wait for room on descriptor " << fd;
    if (w.deadline() != INT64_MAX)
        return ::testing::AssertionFailure() << "a timed wake at " << w.deadline() << " ms";
    return ::testing::AssertionSuccess();
}

// Idle calls for ms of the machine clock (a stepped clock that moves to each
// sleep's deadline) while nobody reads; each must wait for room on out_fd
// and for no time. each runs before every call (a driver's refill).
// Returns the calls that slept (moved the clock).
inline int idle_while_nobody_reads(int out_fd, int64_t ms, const std::function<void()>& each) {
    const int64_t start = monotonic_ms();
    int sleeps = 0;
    while (monotonic_ms() - start < ms) {
        each();
        const int64_t before = monotonic_ms();
        machine_idle();
        if (monotonic_ms() != before) ++sleeps;
        EXPECT_TRUE(waited_for_room_only(out_fd)) << "after " << monotonic_ms() - start << " ms";
        if (::testing::Test::HasFailure()) break;
    }
    return sleeps;
}

// The caller reads again: idle calls (each run before every one) until
// filler + n bytes came at reader_fd; the last n, the port's characters,
// must take their time at char_us each, less what the pace catches up after
// a late wake, in the pace's wakes.
inline void read_again_at_the_line_rate(int reader_fd, std::size_t filler, std::size_t n, int64_t char_us,
                                        int64_t slack_ms, const std::function<void()>& each) {
    const int64_t start = monotonic_ms();
    std::size_t got = read_waiting(reader_fd);
    int sleeps = 0;
    for (int idles = 0; got < filler + n && idles < 5000; ++idles) {
        each();
        const int64_t before = monotonic_ms();
        machine_idle();
        if (monotonic_ms() != before) ++sleeps;
        got += read_waiting(reader_fd);
    }
    EXPECT_EQ(got, filler + n);
    const int64_t spent = monotonic_ms() - start, line_ms = static_cast<int64_t>(n) * char_us / 1000;
    EXPECT_GE(spent, line_ms - LinePace::BUSY_BACKLOG_US / 1000 - 2) << "the line's rate again";
    EXPECT_LE(spent, line_ms + slack_ms);
    EXPECT_GE(sleeps, spent / (LinePace::WAKE_EVERY_US / 1000) - 3) << "the pace's wakes again";
}
