#include "machine/lines/line_fd.h"

#include "machine/lines/line_telnet.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/core/event_log.h"
#include "machine/core/idle.h"
#include "machine/core/standard_descriptors.h"

namespace {

using steady = std::chrono::steady_clock;

bool is_socket(int fd) {
    struct stat st{};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket whose reads take one record each and drop what the read left.
bool keeps_records(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && (type == SOCK_SEQPACKET || type == SOCK_DGRAM);
}

bool is_tcp(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) == 0 && protocol == IPPROTO_TCP;
}

// The acknowledgement of what was just read goes at once, not up to 40 ms
// later: a caller whose stack holds its next small write (Nagle) until then
// would otherwise wait out the delay whenever the door has nothing to send
// (a Zmodem receiver's answers). The setting lasts only a while: it is made
// again after every read.
void acknowledge_now(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool is_pipe(int fd) {
    struct stat st{};
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// write() on a pipe without SIGPIPE: the signal is blocked for the call and
// taken back if the write raised it.
ssize_t write_without_sigpipe(int fd, const void* p, std::size_t n) {
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    // A SIGPIPE already pending belongs to someone else, so it is noted before the write and left
    // in place afterwards.
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    ssize_t r = ::write(fd, p, n);
    int err = errno;
    // The signal has to be consumed while still blocked: restoring the mask first would deliver
    // it. The zero timeout keeps this from waiting if nothing is pending.
    if (r < 0 && err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    // The calls since the write may have changed errno, and raw_write() chooses between retry,
    // wait and end by it.
    errno = err;
    return r;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

FdLine::FdLine(const Setup& setup) : in_fd_(setup.in_fd), out_fd_(setup.out_fd), setup_(setup) {
    in_socket_ = is_socket(in_fd_);
    in_records_ = in_socket_ && keeps_records(in_fd_);
    in_tcp_ = in_socket_ && is_tcp(in_fd_);
    out_socket_ = out_fd_ == in_fd_ ? in_socket_ : is_socket(out_fd_);
    out_pipe_ = !out_socket_ && is_pipe(out_fd_);
    if (in_fd_ >= 0 && !in_socket_ && isatty(in_fd_)) {
        tty_status_ = true;
        if (setup.serial || setup.inherited_tty) tty_mode_.make_raw(in_fd_, setup.serial);
    }
    if (setup.serial) dtr_ = true;   // opening a serial device raises DTR
}

// Also correct after close(): the descriptors are then -1 and the lists empty, so a second release
// does nothing more. Virtual calls from here reach FdLine's own versions, since the derived part
// is already destroyed.
FdLine::~FdLine() { release(false); }

// The first reason wins: a line ended by its peer and closed later still describes itself with the
// peer's reason. The counter moves so that a driver keeping earlier modem inputs knows to ask
// again. Descriptors stay open, and input the host still holds can be read.
void FdLine::end(const std::string& why) {
    if (ended_) return;
    ended_ = true;
    ++modem_changes_;
    why_ = why;
}

std::size_t FdLine::raw_read(uint8_t* p, std::size_t n) {
    if (in_fd_ < 0 || in_eof_ || n == 0) return 0;
    for (;;) {
        ssize_t r = in_socket_ ? recv(in_fd_, p, n, MSG_DONTWAIT) : ::read(in_fd_, p, n);
        if (r > 0) {
            if (in_tcp_) acknowledge_now(in_fd_);
            return static_cast<std::size_t>(r);
        }
        if (r == 0) {
            if (zero_read_is_end()) {
                in_eof_ = true;
                end("the peer closed the line");
            }
            return 0;
        }
        if (errno == EINTR) continue;
        if (would_block(errno)) return 0;
        if (error_ends_line(errno)) {
            in_eof_ = true;
            end(std::strerror(errno));
        }
        return 0;
    }
}

std::size_t FdLine::raw_write(const uint8_t* p, std::size_t n) {
    if (out_fd_ < 0 || out_dead_ || n == 0) return 0;
    for (;;) {
        // A socket can suppress SIGPIPE per call with MSG_NOSIGNAL; write() has no such flag, so
        // pipes go through the signal-blocking helper.
        ssize_t r = out_socket_ ? send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : out_pipe_ ? write_without_sigpipe(out_fd_, p, n)
                                : ::write(out_fd_, p, n);
        if (r >= 0) return static_cast<std::size_t>(r);
        if (errno == EINTR) continue;
        if (would_block(errno)) return 0;
        if (error_ends_line(errno)) {
            out_dead_ = true;
            end(std::strerror(errno));
        }
        return 0;
    }
}

// Drops the part already sent before appending, so out_pos_ is 0 afterwards. With n of 0 it merely
// compacts. The bytes at p must not lie inside out_, which moves here.
void FdLine::queue_output(const uint8_t* p, std::size_t n) {
    if (out_pos_ > 0) {
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
        out_pos_ = 0;
    }
    out_.insert(out_.end(), p, p + n);
}

void FdLine::flush() {
    while (output_pending() > 0 && !out_dead_) {
        std::size_t w = raw_write(out_.data() + out_pos_, output_pending());
        if (w == 0) break;
        out_pos_ += w;
    }
    // On a dead output the queue is dropped too; otherwise output_pending() would stay above zero
    // with nothing able to drain it.
    if (out_dead_ || output_pending() == 0) {
        out_.clear();
        out_pos_ = 0;
    }
}

void FdLine::discard_output() {
    // A telnet line's queue holds whole commands and escaped bytes that must
    // not be cut: it goes out as it is.
    if (encodes()) return;
    out_.clear();
    out_pos_ = 0;
    if (setup_.serial && out_fd_ >= 0) tcflush(out_fd_, TCOFLUSH);   // and what the device's queue holds
}

// Older queued bytes go first to keep the order; a plain line then writes straight to the host and
// queues the rest. For example, of 100 bytes with an empty queue the host takes 60: the other 40
// are queued if they fit, and the result is 100. A full queue makes the result smaller, and the
// caller must offer the remainder again.
std::size_t FdLine::write(const uint8_t* buf, std::size_t n) {
    if (out_dead_ || out_fd_ < 0) return n;   // nobody on the line: the bytes go nowhere
    bool tried = output_pending() > 0;
    flush();
    std::size_t done = 0;
    if (output_pending() == 0 && !encodes()) {
        done = raw_write(buf, n);
        tried = true;
        if (out_dead_ || done == n) return n;
    }
    if (output_pending() >= LINE_OUTPUT_CAPACITY) return done;
    if (out_pos_ > 0) queue_output(nullptr, 0);   // compacts
    if (encodes()) {
        done += encode(buf + done, n - done, out_, LINE_OUTPUT_CAPACITY);
    } else {
        std::size_t take = std::min(n - done, LINE_OUTPUT_CAPACITY - output_pending());
        out_.insert(out_.end(), buf + done, buf + done + take);
        done += take;
    }
    // A plain line has just been refused by the host, so another attempt is skipped; encoded bytes
    // went directly into the queue and have not been offered yet.
    if (!tried || encodes()) flush();
    return out_dead_ ? n : done;
}

std::size_t FdLine::take_input(uint8_t* buf, std::size_t n) {
    std::size_t k = std::min(n, in_.size() - in_pos_);
    if (k == 0) return 0;
    std::memcpy(buf, in_.data() + in_pos_, k);
    in_pos_ += k;
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    } else {
        idle_wake();   // what is held has no descriptor to wake the next idle call
    }
    return k;
}

std::size_t FdLine::next_record_size() {
    if (!in_records_ || in_fd_ < 0 || in_eof_) return 0;
    const ssize_t len = recv(in_fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

std::size_t FdLine::read(uint8_t* buf, std::size_t n) {
    if (output_pending() > 0) flush();
    if (n == 0) return 0;
    if (std::size_t k = take_input(buf, n)) return k;
    // A record is read whole: what n does not take is held for the next reads.
    const std::size_t record = next_record_size();
    if (!encodes()) {
        if (record <= n) return raw_read(buf, n);
        scratch_.resize(record);
        in_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(raw_read(scratch_.data(), record)));
        return take_input(buf, n);
    }
    if (throttled()) return 0;
    const std::size_t piece = std::max(std::min(n, LINE_DECODE_PIECE), record);
    scratch_.resize(std::max(LINE_DECODE_PIECE, piece));
    std::size_t r = raw_read(scratch_.data(), piece);
    if (r == 0) return 0;
    decode(scratch_.data(), r, in_);
    if (output_pending() > 0) flush();   // negotiation replies
    return take_input(buf, n);
}

std::size_t FdLine::available() {
    if (std::size_t k = in_.size() - in_pos_) return k;
    if (in_fd_ < 0 || in_eof_) return 0;
    if (encodes()) {
        if (output_pending() > 0) flush();
        if (throttled()) return 0;
        scratch_.resize(std::max(LINE_DECODE_PIECE, next_record_size()));
        std::size_t r = raw_read(scratch_.data(), scratch_.size());
        if (r > 0) {
            decode(scratch_.data(), r, in_);
            if (output_pending() > 0) flush();
        }
        return in_.size() - in_pos_;
    }
    int waiting = 0;
    if (ioctl(in_fd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

void FdLine::drain(int max_ms) {
    auto deadline = steady::now() + std::chrono::milliseconds(max_ms);
    for (;;) {
        flush();
        if (output_pending() == 0 || out_dead_ || out_fd_ < 0) return;
        // Recomputed on each pass, so partial writes or an interrupted poll do not extend the
        // total wait beyond max_ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return;
        pollfd p{out_fd_, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

void FdLine::release(bool hang_up) {
    flush();   // what the host takes now still goes out
    tty_mode_.restore(setup_.serial && dtr_ && !hang_up);
    for (auto [fd, flags] : setup_.restore_flags) fcntl(fd, F_SETFL, flags);
    setup_.restore_flags.clear();
    // Newest first: a socket on both descriptors gets the value it first had.
    for (auto it = setup_.restore_nodelay.rbegin(); it != setup_.restore_nodelay.rend(); ++it)
        setsockopt(it->first, IPPROTO_TCP, TCP_NODELAY, &it->second, sizeof it->second);
    setup_.restore_nodelay.clear();
    if (setup_.own_out && out_socket_ && out_fd_ >= 0) {
        // Let what the host holds go out first, then drop what came in so
        // that closing does not reset the connection.
        shutdown(out_fd_, SHUT_WR);
        uint8_t sink[4096];
        while (recv(out_fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    if (setup_.own_in && in_fd_ >= 0) ::close(in_fd_);
    if (setup_.own_out && out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
    in_fd_ = out_fd_ = -1;
    setup_.own_in = setup_.own_out = false;
    out_.clear();
    out_pos_ = 0;
    in_eof_ = true;
    out_dead_ = true;
    end(hang_up ? "hung up" : "closed");
}

void FdLine::close() {
    if (in_fd_ < 0 && out_fd_ < 0) return;
    release(false);
}

void FdLine::set_dtr(bool on) {
    if (setup_.serial) {
        if (in_fd_ >= 0) tty_set_modem_bit(in_fd_, TIOCM_DTR, on);
    } else if (!on && dtr_ && in_fd_ >= 0 && (setup_.hang_up_on_dtr || in_socket_ || out_socket_)) {
        // A socket the BBS handed over is shut down both ways, not closed:
        // the caller is gone, and the BBS sees it on its own copy.
        flush();
        if (!setup_.hang_up_on_dtr) {
            if (in_socket_) shutdown(in_fd_, SHUT_RDWR);
            if (out_socket_ && out_fd_ != in_fd_) shutdown(out_fd_, SHUT_RDWR);
        }
        release(true);
    }
    dtr_ = on;
}

void FdLine::set_rts(bool on) {
    if (setup_.serial && in_fd_ >= 0) tty_set_modem_bit(in_fd_, TIOCM_RTS, on);
}

void FdLine::send_break(int ms) {
    if (setup_.serial && in_fd_ >= 0) tcsendbreak(in_fd_, ms > 0 ? ms : 0);
}

void FdLine::set_speed(uint32_t bps, char parity, int data_bits, int stop_bits) {
    if (setup_.serial && in_fd_ >= 0) tty_set_framing(in_fd_, bps, parity, data_bits, stop_bits);
}

bool FdLine::host_settings(LineSettings& s) { return setup_.serial && in_fd_ >= 0 && tty_framing(in_fd_, s); }

// Limits the poll in dcd() to one per millisecond: a call 0.4 ms after a check gets false and
// relies on ended_ as it stands.
bool FdLine::check_due() {
    auto now = steady::now();
    if (now < next_check_) return false;
    next_check_ = now + std::chrono::milliseconds(1);
    return true;
}

short FdLine::poll_input() {
    if (in_fd_ < 0) return 0;
    // POLLRDHUP must be requested to be reported, while POLLHUP, POLLERR and POLLNVAL arrive
    // unasked.
    pollfd p{in_fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (poll(&p, 1, 0) <= 0) return 0;
    return p.revents;
}

int FdLine::modem_bits() {
    auto now = steady::now();
    if (now >= next_modem_) {
        next_modem_ = now + std::chrono::milliseconds(1);
        int bits = 0;
        // Without modem lines (a pty) the signals read as a live connection.
        modem_cache_ = tty_modem_bits(in_fd_, bits) ? bits : (TIOCM_CAR | TIOCM_CTS | TIOCM_DSR);
    }
    return modem_cache_;
}

bool FdLine::dcd() {
    if (ended_ || in_fd_ < 0) return false;
    if (check_due() && (poll_input() & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
        end("the peer closed the line");
    if (ended_) return false;
    return !tty_status_ || (modem_bits() & TIOCM_CAR);
}

// Once the line has ended, CTS and DSR read as on and RI as off; the loss shows in DCD alone.
bool FdLine::cts() { return !tty_status_ || ended_ || (modem_bits() & TIOCM_CTS); }
bool FdLine::dsr() { return !tty_status_ || ended_ || (modem_bits() & TIOCM_DSR); }
bool FdLine::ri() { return tty_status_ && !ended_ && (modem_bits() & TIOCM_RNG); }

// A throttled line's input waits: its sleeps wake for room instead.
int FdLine::poll_fd() const { return ended_ || throttled() || input_held() ? -1 : in_fd_; }

std::string FdLine::describe() const { return ended_ ? setup_.name + " (" + why_ + ")" : setup_.name; }

void report_line_failure(const std::string& setting, const std::string& why) {
    say_on_stderr("line " + setting + ": " + why);
}

// Gives callers a usable Line instead of null: it has no descriptors, shows no carrier, and
// describe() carries the reason.
std::unique_ptr<Line> dead_line(const std::string& setting, const std::string& why) {
    report_line_failure(setting, why);
    FdLine::Setup s;
    s.name = setting;
    auto line = std::make_unique<FdLine>(s);
    line->end(why);
    return line;
}

namespace {

// A descriptor of our own on the same tty or pipe, so that O_NONBLOCK does not
// reach the BBS's copy; -1 when the host gives none.
int private_copy(int fd, int access) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Opening through /proc makes a new open file description with its own status flags; dup()
    // would share them with the original.
    return ::open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Whether a descriptor can block (a tty or pipe; sockets use MSG_DONTWAIT).
bool can_block(int fd) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && isatty(fd));
}

// Makes fd usable without blocking: returns the descriptor to use and
// whether the line owns it.
int nonblocking(int fd, int access, FdLine::Setup& s, bool& owned) {
    owned = false;
    if (!can_block(fd)) return fd;
    int copy = private_copy(fd, access);
    if (copy >= 0) {
        owned = true;
        return copy;
    }
    int flags = fcntl(fd, F_GETFL);
    // Flags are saved only if this call changes them. If descriptors 0 and 1 share one
    // description, the first call saves and changes it; the second finds O_NONBLOCK set and saves
    // nothing, so the original flags come back.
    if (flags >= 0 && !(flags & O_NONBLOCK)) {
        s.restore_flags.emplace_back(fd, flags);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return fd;
}

// A TCP socket's Nagle delay would hold each key's echo until the caller's
// acknowledgement: TCP_NODELAY goes on, and back as it was at the end.
void no_delay(int fd, FdLine::Setup& s) {
    int old = 0;
    socklen_t len = sizeof old;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &old, &len) != 0 || old) return;   // no TCP socket, or on already
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0) s.restore_nodelay.emplace_back(fd, old);
}

}  // namespace

std::unique_ptr<Line> open_inherited_line(int in_fd, int out_fd, bool telnet, const std::string& setting,
                                          std::string& why) {
    struct stat st{};
    for (int fd : {in_fd, out_fd})
        if (fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0 || standard_descriptor_was_closed(fd)) {
            why = "descriptor " + std::to_string(fd) + " is not open";
            return nullptr;
        }
    FdLine::Setup s;
    s.name = setting;
    s.inherited_tty = true;
    if (in_fd == out_fd) {
        s.in_fd = s.out_fd = nonblocking(in_fd, O_RDWR, s, s.own_in);
    } else {
        s.in_fd = nonblocking(in_fd, O_RDONLY, s, s.own_in);
        s.out_fd = nonblocking(out_fd, O_WRONLY, s, s.own_out);
    }
    for (int fd : {s.in_fd, s.out_fd}) no_delay(fd, s);
    if (telnet) return std::make_unique<TelnetLine>(s);
    return std::make_unique<FdLine>(s);
}
