// Helpers for the line tests: random payloads, a peer on a host descriptor,
// and a pump that moves payloads both ways at once through a line.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <random>
#include <thread>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/core/signals.h"
#include "machine/lines/line.h"
#include "support/saved_signals.h"

inline std::vector<uint8_t> random_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

constexpr std::size_t MIB = 1024 * 1024;

// Runs wait, which must end once SIGTERM came, with the program's signal
// handlers in place while another thread keeps sending SIGTERM to this one;
// the test program's handlers and the flags are put back afterwards.
template <class Wait>
void while_sigterm_arrives(Wait wait) {
    SavedSignals saved;
    install_signal_handlers();
    clear_signal_flags();
    pthread_t waiter = pthread_self();
    std::atomic<bool> done{false};
    std::thread sysop([&] {
        while (!done) {
            pthread_kill(waiter, SIGTERM);
            poll(nullptr, 0, 5);
        }
    });
    wait();
    done = true;
    sysop.join();
    clear_signal_flags();
}

// The far end of a line under test.
class Peer {
public:
    virtual ~Peer() = default;
    // Non-blocking; bytes taken / bytes of payload delivered.
    virtual std::size_t send(const uint8_t* p, std::size_t n) = 0;
    virtual std::size_t receive(uint8_t* p, std::size_t n) = 0;
    virtual int fd() const = 0;
};

// A peer on a plain descriptor (socket, pty master, pipe pair).
class FdPeer : public Peer {
public:
    // The peer's descriptors become non-blocking (a tty may take less than
    // poll promised).
    FdPeer(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {
        for (int fd : {in_fd, out_fd}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    explicit FdPeer(int fd) : FdPeer(fd, fd) {}
    std::size_t send(const uint8_t* p, std::size_t n) override { return raw_send(p, n); }
    std::size_t receive(uint8_t* p, std::size_t n) override { return raw_receive(p, n); }
    int fd() const override { return in_; }

protected:
    std::size_t raw_send(const uint8_t* p, std::size_t n) {
        ssize_t r = ::write(out_, p, std::min<std::size_t>(n, 4096));
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    std::size_t raw_receive(uint8_t* p, std::size_t n) {
        ssize_t r = ::read(in_, p, n);
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    int in_, out_;
};

struct Received {
    std::vector<uint8_t> at_peer;   // what the peer got from the line
    std::vector<uint8_t> at_line;   // what the line read from the peer
};

// Sends to_peer through the line and to_line from the peer at the same time,
// until both arrived in full (or 20 s of host time pass: a stuck transfer).
inline Received exchange(Line& line, Peer& peer, const std::vector<uint8_t>& to_peer,
                         const std::vector<uint8_t>& to_line) {
    Received got;
    std::size_t line_sent = 0, peer_sent = 0;
    std::vector<uint8_t> buf(65536);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.at_peer.size() < to_peer.size() || got.at_line.size() < to_line.size()) {
        bool moved = false;
        if (line_sent < to_peer.size()) {
            std::size_t w = line.write(to_peer.data() + line_sent,
                                       std::min<std::size_t>(16384, to_peer.size() - line_sent));
            line_sent += w;
            moved |= w > 0;
        } else {
            line.flush();
        }
        if (peer_sent < to_line.size()) {
            std::size_t w = peer.send(to_line.data() + peer_sent, to_line.size() - peer_sent);
            peer_sent += w;
            moved |= w > 0;
        }
        // Stops at the first wrong byte (the caller's comparison then fails).
        bool wrong = false;
        auto take = [&](std::vector<uint8_t>& into, const std::vector<uint8_t>& expect, std::size_t r) {
            std::size_t at = into.size();
            into.insert(into.end(), buf.data(), buf.data() + r);
            moved = true;
            wrong |= into.size() > expect.size() || !std::equal(into.begin() + static_cast<std::ptrdiff_t>(at),
                                                                into.end(), expect.begin() + static_cast<std::ptrdiff_t>(at));
        };
        if (std::size_t r = line.read(buf.data(), buf.size())) take(got.at_line, to_line, r);
        if (std::size_t r = peer.receive(buf.data(), buf.size())) take(got.at_peer, to_peer, r);
        if (wrong) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "transfer stuck: line sent " << line_sent << ", peer got " << got.at_peer.size()
                          << ", peer sent " << peer_sent << ", line got " << got.at_line.size();
            break;
        }
        if (!moved) {
            pollfd q[2] = {{peer.fd(), POLLIN, 0}, {line.poll_fd(), POLLIN, 0}};
            poll(q, line.poll_fd() >= 0 ? 2 : 1, 1);
        }
    }
    return got;
}

// Waits (host time, bounded) until pred holds; real descriptors change state
// asynchronously.
template <class Pred>
bool eventually(Pred pred, int max_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 1);
    }
    return true;
}

inline bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }
