/*
 * Makes TCP lines, either by waiting for one caller or by connecting out. Both ways resolve the
 * host to a list of addresses, try them in order until one works, and end in socket_line, which
 * wraps the connected socket in a plain or telnet line. Failures come back as -1 or null with a
 * reason in why. A wait for a caller that ends without one gives a dead line instead.
 */
#include "machine/lines/line_socket.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "machine/core/event_log.h"
#include "machine/core/signals.h"
#include "machine/lines/line_fd.h"
#include "machine/lines/line_telnet.h"

namespace {

// This limit is per address, not in total: a host with two addresses that do not answer can take
// 30 seconds.
constexpr int CONNECT_TIMEOUT_MS = 15000;

// Owns the getaddrinfo result, so every return from the functions that walk the list frees it.
// Pass it by reference: a copy would free the list twice.
struct AddrList {
    addrinfo* list = nullptr;
    ~AddrList() {
        if (list) freeaddrinfo(list);
    }
};

bool resolve(const std::string& host, uint16_t port, bool passive, AddrList& out, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    std::string service = std::to_string(port);
    // A null node means every local address with AI_PASSIVE, and the loopback address without it.
    const char* node = (host.empty() || host == "*") ? nullptr : host.c_str();
    int rc = getaddrinfo(node, service.c_str(), &hints, &out.list);
    if (rc != 0) {
        why = std::string("cannot resolve ") + host + ": " + gai_strerror(rc);
        return false;
    }
    return true;
}

// Asks for the port really bound, since binding to port 0 lets the system pick one. Returns 0 when
// it cannot tell.
uint16_t local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// Small writes go out at once instead of being held back to fill larger segments.
void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Puts the brackets back around an IPv6 address, so that ::1 with port 80 prints as [::1]:80.
std::string host_text(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

// The first address that binds and listens wins. why keeps the last failure and is not cleared on
// success, so go by the return value.
int listen_socket(const std::string& host, uint16_t port, uint16_t& bound_port, std::string& why) {
    AddrList addrs;
    if (!resolve(host, port, true, addrs, why)) return -1;
    why = "no address";
    for (addrinfo* a = addrs.list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int one = 1;
        // Lets a restarted program bind the port while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) {
            bound_port = local_port(fd);
            return fd;
        }
        why = std::string("cannot listen on ") + host_text(host) + ":" + std::to_string(port) + ": " +
              std::strerror(errno);
        ::close(fd);
    }
    return -1;
}

int connect_socket(const std::string& host, uint16_t port, int timeout_ms, std::string& why) {
    AddrList addrs;
    if (!resolve(host, port, false, addrs, why)) return -1;
    why = "no address";
    for (addrinfo* a = addrs.list; a; a = a->ai_next) {
        // Non-blocking, so that connect returns EINPROGRESS and the poll below can limit the wait.
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int r;
                do r = poll(&p, 1, timeout_ms);
                while (r < 0 && errno == EINTR);
                // Being writable only means that the attempt is over. SO_ERROR tells how it went
                // and sets err to 0 when the socket is connected.
                socklen_t len = sizeof err;
                if (r == 0) err = ETIMEDOUT;
                else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        why = std::string("cannot connect to ") + host_text(host) + ":" + std::to_string(port) + ": " +
              std::strerror(err);
        ::close(fd);
    }
    return -1;
}

std::unique_ptr<Line> socket_line(int fd, bool telnet, const std::string& name) {
    set_nodelay(fd);
    FdLine::Setup s;
    s.in_fd = s.out_fd = fd;
    s.own_in = s.own_out = true;
    s.hang_up_on_dtr = true;
    s.name = name;
    if (telnet) return std::make_unique<TelnetLine>(s);
    return std::make_unique<FdLine>(s);
}

std::unique_ptr<Line> open_listen_line(const std::string& host, uint16_t port, bool telnet,
                                       const std::string& setting, std::string& why) {
    uint16_t bound = 0;
    int listener = listen_socket(host, port, bound, why);
    if (listener < 0) return nullptr;
    say_on_stderr("waiting for a caller on " + host_text(host) + ":" + std::to_string(bound));
    // Waits in poll, which a signal always interrupts: SIGINT or SIGTERM
    // ends the wait even when their handlers restart system calls.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    int fd = -1, err = 0;
    for (;;) {
        if (terminate_signalled() || hangup_signalled()) {
            err = EINTR;
            break;
        }
        pollfd p{listener, POLLIN, 0};
        int r = poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) {
            err = errno;
            break;
        }
        if (r <= 0) continue;
        // The caller may have gone between poll and accept4. As the listener is non-blocking,
        // accept4 then fails with EAGAIN or ECONNABORTED and the loop waits again, where a
        // blocking one could hang out of reach of the signal check.
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) break;
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
            err = errno;
            break;
        }
    }
    ::close(listener);
    // Listening worked but nobody came, so the result is a dead line; null is kept for failing to
    // listen.
    if (fd < 0) return dead_line(setting, std::string("no caller: ") + std::strerror(err));
    return socket_line(fd, telnet, setting);
}

std::unique_ptr<Line> open_tcp_line(const std::string& host, uint16_t port, bool telnet,
                                    const std::string& setting, std::string& why) {
    int fd = connect_socket(host, port, CONNECT_TIMEOUT_MS, why);
    if (fd < 0) return nullptr;
    return socket_line(fd, telnet, setting);
}
