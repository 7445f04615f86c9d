// A caller who stops reading: the door's end of a socketpair and its line
// filled until they take no more, drained when the caller reads again, and what
// the last idle call waited for meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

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
