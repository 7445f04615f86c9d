// The sysop's end of a console socket (VEXLOR_CONSOLE=unix:PATH).
#pragma once

#include <cstdio>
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
