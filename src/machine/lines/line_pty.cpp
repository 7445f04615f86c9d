#include "machine/lines/line_pty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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

std::unique_ptr<Line> open_pty_line(int com, const std::string& setting) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return dead_line(setting, std::string("no pseudo-terminal: ") + std::strerror(errno));
    const char* name = nullptr;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !(name = ptsname(fd))) {
        int err = errno;
        ::close(fd);
        return dead_line(setting, std::string("no pseudo-terminal: ") + std::strerror(err));
    }
    std::string path = name;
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
    if (com > 0) std::fprintf(stderr, "korven: COM%d is on %s\n", com, path.c_str());
    else std::fprintf(stderr, "korven: line is on %s\n", path.c_str());
    std::fflush(stderr);
    FdLine::Setup s;
    s.in_fd = s.out_fd = fd;
    s.own_in = s.own_out = true;
    s.name = setting;
    return std::make_unique<PtyLine>(s, path);
}
