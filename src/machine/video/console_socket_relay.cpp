#include "machine/video/console_socket_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/keyboard/keyboard.h"
#include "machine/lines/line_pty.h"
#include "machine/video/console_socket.h"
#include "machine/video/console_socket_state.h"

namespace {

constexpr std::size_t key_room = 4096;   // the sysop's keys held while the program reads none
constexpr std::size_t read_size = 16384;

// The door's side of a new pseudo-terminal of the screen's size, non-blocking; -1 when none can be had.
int open_pseudo_terminal(std::string& name) {
    const int master = open_pty_master(name);
    if (master < 0) return -1;
    const ScreenView s = local_screen_view();
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(std::max(s.cols, 80));
    ws.ws_row = static_cast<unsigned short>(std::max(s.rows, 25));
    ioctl(master, TIOCSWINSZ, &ws);
    return master;
}

bool would_block(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

// The viewer's keys, as many as there is room for.
void read_keys(ConsoleSocket& c, short revents) {
    char buf[key_room];
    const std::size_t room = key_room - std::min(key_room, c.to_program.size());
    if (room == 0) {
        if (revents & (POLLHUP | POLLERR)) c.drop_viewer();   // gone before the program took their keys
        return;
    }
    const ssize_t n = read(c.viewer, buf, room);
    if (n > 0) c.to_program.append(buf, static_cast<std::size_t>(n));
    else if (!would_block(n)) c.drop_viewer();   // detached
}

// The program's output, for the viewer (dropped when nobody is attached).
void read_output(ConsoleSocket& c) {
    char buf[read_size];
    const ssize_t n = read(c.relay_master, buf, read_size);
    if (n > 0) {
        if (c.viewer >= 0) c.pending.append(buf, static_cast<std::size_t>(n));
    } else if (!would_block(n)) {
        c.master_open = false;   // its other side closed: nothing more comes
    }
}

void write_keys(ConsoleSocket& c) {
    const ssize_t n = write(c.relay_master, c.to_program.data(), c.to_program.size());
    if (n > 0) c.to_program.erase(0, static_cast<std::size_t>(n));
    else if (!would_block(n)) c.to_program.clear();
}

}  // namespace

bool console_relay_open(std::string& terminal) {
    ConsoleSocket& c = console_socket_state();
    if (c.listen_fd < 0 || c.viewer < 0 || c.relaying()) return false;
    std::string name;
    const int master = open_pseudo_terminal(name);
    if (master < 0) return false;
    c.leave_screen();
    if (c.viewer >= 0) keyboard::detach_source(c.viewer);
    c.relay_master = master;
    c.master_open = true;
    c.to_program.clear();
    terminal = name;
    return true;
}

void console_relay_serve(int wake_fd) {
    ConsoleSocket& c = console_socket_state();
    pollfd p[4];
    nfds_t count = 0;
    auto watch = [&](int fd, short events) {
        p[count] = pollfd{fd, events, 0};
        return static_cast<int>(count++);
    };
    int at_listen = -1, at_master = -1, at_viewer = -1;
    if (wake_fd >= 0) watch(wake_fd, POLLIN);
    int64_t timeout = IDLE_CHECK_MS;
    if (c.relaying()) {
        if (c.accepting())
            at_listen = watch(c.listen_fd, POLLIN);
        else
            timeout = std::clamp<int64_t>(c.accept_again_ms - monotonic_ms(), 0, timeout);
        short m = 0;
        if (c.master_open && (c.viewer < 0 || c.pending.size() < relay_room)) m |= POLLIN;
        if (!c.to_program.empty()) m |= POLLOUT;
        if (m) at_master = watch(c.relay_master, m);
        if (c.viewer >= 0) {
            at_viewer = watch(c.viewer, static_cast<short>((c.to_program.size() < key_room ? POLLIN : 0) |
                                                           (c.pending.empty() ? 0 : POLLOUT)));
            // A viewer that takes nothing is dropped at its deadline.
            if (!c.pending.empty())
                timeout = std::clamp<int64_t>(c.last_progress_ms + stuck_viewer_ms - monotonic_ms(), 0, timeout);
        }
    }
    if (poll(p, count, static_cast<int>(timeout)) < 0 || !c.relaying()) return;   // a signal: the caller looks again
    auto ready = [&](int at, short events) { return at >= 0 && (p[at].revents & (events | POLLHUP | POLLERR)); };
    if (ready(at_viewer, POLLIN)) read_keys(c, p[at_viewer].revents);
    if (ready(at_listen, POLLIN)) c.accept_waiting();
    if (ready(at_master, POLLIN)) read_output(c);
    if (!c.to_program.empty()) write_keys(c);
    if (c.viewer >= 0 && !c.pending.empty()) c.send_pending();
}

int64_t console_relay_unattended_since() {
    const ConsoleSocket& c = console_socket_state();
    return c.viewer >= 0 ? -1 : c.detached_ms;
}

void console_relay_close() { console_socket_state().end_relay(); }

void ConsoleSocket::end_relay() {
    if (!relaying()) return;
    close(relay_master);
    relay_master = -1;
    master_open = false;
    to_program.clear();
    if (viewer < 0) return;
    // The door's screen again, drawn in full; their keys are local keys.
    take_keys();
    builder.invalidate();
    change.forget();
    serve();
}
