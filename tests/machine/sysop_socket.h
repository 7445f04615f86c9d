// The sysop's end of a console socket (VEXLOR_CONSOLE=unix:PATH): attached, read at once, or by a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/core/idle.h"
#include "support/terminal_view.h"

inline sockaddr_un socket_address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

// Connected to the door's socket (-1 when refused); receive_buffer > 0 makes its buffer that small.
inline int attach_sysop(const std::string& path, int receive_buffer = 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_un a = socket_address(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Idle calls until the sysop's end has everything the door sends now.
inline std::string receive(int fd) {
    std::string got;
    for (int i = 0; i < 4; ++i) {
        machine_idle();
        got += drain(fd, i == 0 ? 200 : 20, 20);
    }
    return got;
}

// The sysop's side of the socket, read and written by their thread.
struct SysopEnd {
    explicit SysopEnd(int descriptor) : fd(descriptor) {}
    // Reads until text has come count times; false when it does not within 20 s.
    bool wait_for(const std::string& text, int count = 1) {
        for (int waited = 0; waited < 20000; waited += 10) {
            if (occurrences(text) >= count) return true;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) return occurrences(text) >= count;
                got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    int occurrences(const std::string& text) const {
        int n = 0;
        for (std::size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + text.size())) ++n;
        return n;
    }
    void send(const std::string& s) const { ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    int fd;
    std::string got;
};
