#include "machine/lines/line_pty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include "machine/core/event_log.h"
#include "machine/core/signals.h"

namespace {

// A look at the slave side even without a word from inotify (which a file
// system may not give): the wait stays a sleep, never a spin.
constexpr int SLAVE_LOOK_MS = 1000;

// True while some program holds the slave side open.
bool slave_held(int master_fd) {
    pollfd p{master_fd, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

PtyLine::PtyLine(const Setup& setup, std::string slave_path)
    : FdLine(setup), slave_path_(std::move(slave_path)) {}

// EIO means no slave is open now; one may open later.
bool PtyLine::error_ends_line(int err) const { return err != EIO; }

bool PtyLine::dcd() {
    if (ended() || in_fd_ < 0) return false;
    if (check_due()) slave_open_ = !(poll_input() & (POLLHUP | POLLERR | POLLNVAL));
    return slave_open_;
}

std::size_t PtyLine::write(const uint8_t* buf, std::size_t n) {
    if (!dcd()) return n;   // nobody there: the bytes go nowhere
    return FdLine::write(buf, n);
}

int PtyLine::poll_fd() const { return slave_open_ && !ended() ? in_fd_ : -1; }

std::string PtyLine::describe() const { return "pty " + slave_path_; }

bool PtyLine::wait_for_terminal() {
    if (in_fd_ < 0) return false;
    // Each open of the slave path wakes the wait.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, slave_path_.c_str(), IN_OPEN);
    bool there = false;
    for (;;) {
        if (slave_held(in_fd_)) {
            there = true;
            break;
        }
        if (terminate_signalled() || hangup_signalled()) break;
        pollfd p{watch, POLLIN, 0};
        // A signal always interrupts poll, whatever its handler's flags.
        if (poll(&p, watch >= 0 ? 1 : 0, SLAVE_LOOK_MS) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0) ::close(watch);
    slave_open_ = there;
    return there;
}

int open_pty_master(std::string& slave_path) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    char name[128];
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    slave_path = name;
    return fd;
}

std::unique_ptr<Line> open_pty_line(int com, const std::string& setting, std::string& why, bool wait) {
    std::string path;
    int fd = open_pty_master(path);
    if (fd < 0) {
        why = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    // Raw, so every byte passes. Opening and closing the slave once makes the
    // master report a hang-up until a terminal program opens it (a fresh
    // master does not).
    int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave >= 0 && tcgetattr(slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &t);
    }
    if (slave >= 0) ::close(slave);
    say_on_stderr((com > 0 ? "COM" + std::to_string(com) : std::string("line")) + " is on " + path);
    FdLine::Setup s;
    s.in_fd = s.out_fd = fd;
    s.own_in = s.own_out = true;
    s.name = setting;
    auto line = std::make_unique<PtyLine>(s, path);
    if (wait) {
        say_on_stderr("waiting for a terminal program on " + path);
        if (!line->wait_for_terminal()) report_line_failure(setting, "no terminal program: the wait was ended");
    }
    return line;
}
