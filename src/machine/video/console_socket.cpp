#include "machine/video/console_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/process.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/console_socket_state.h"
#include "machine/video/renderer.h"

namespace {

const char busy_line[] = "Another sysop is attached to this console; try again later.\r\n";
const char relay_line[] = "\x1b[0m\r\nA program runs on this console now; its output follows.\r\n";
constexpr std::size_t bell_room = 4096;   // a bell is not worth more held bytes than this

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for the zero that the memset has put behind it.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// Whether a door still answers on a socket path (a refused connection means
// the socket was left by a door that is gone).
enum class Probe { gone, answers, failed };

Probe probe(const sockaddr_un& addr, int& error) {
    // Non-blocking, so a door that is slow to accept cannot hold up the start.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return Probe::failed;
    }
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    error = rc == 0 ? 0 : errno;
    close(fd);
    if (rc == 0 || error == EAGAIN || error == EINPROGRESS) return Probe::answers;   // EAGAIN: its backlog is full
    if (error == ECONNREFUSED) return Probe::gone;
    return Probe::failed;
}

}  // namespace

ConsoleSocket& console_socket_state() { return machine_part<ConsoleSocket>(); }

namespace {

ConsoleSocket& console() { return console_socket_state(); }

}  // namespace

bool ConsoleSocket::start(const std::string& p, std::string& why) {
    if (listen_fd >= 0) return true;
    sockaddr_un addr;
    if (!fill_address(p, addr)) {
        why = "a socket path of 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
        return false;
    }
    struct stat st {};
    // lstat, so a symbolic link counts as no socket and is refused, not followed.
    if (lstat(p.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = "a path for a socket (" + p + " is there and is no socket)";
            return false;
        }
        int error = 0;
        switch (probe(addr, error)) {
            case Probe::answers:
                why = "a socket path no running door listens on (a door answers on " + p + ")";
                return false;
            case Probe::failed:
                why = "a socket path the door may use (" + p + ": " + std::strerror(error) + ")";
                return false;
            case Probe::gone:
                unlink(p.c_str());   // left by a door that is gone
                break;
        }
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("a socket path (") + std::strerror(errno) + ")";
        return false;
    }
    // Made with 0660 from the start: never open to others, not even for a moment.
    const mode_t old_mask = umask(0117);
    // bind creates the file with 0777 less the mask 0117, that is 0660. The mask belongs to the
    // whole process and is put back at once; errno is saved before later calls can change it.
    int rc = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bind_error = errno;
    umask(old_mask);
    if (rc != 0 || listen(fd, 4) != 0) {
        const int error = rc != 0 ? bind_error : errno;
        close(fd);
        // Only a bind that succeeded made the file; otherwise the path is not this door's to
        // remove.
        if (rc == 0) unlink(p.c_str());
        why = error == EADDRINUSE ? "a socket path no running door listens on (" + p + " was taken meanwhile)"
                                  : "a socket path in a folder the door may write (" + p + ": " +
                                        std::strerror(error) + ")";
        return false;
    }
    // Remembered so that close_all can tell this socket from one made later under the same path.
    if (stat(p.c_str(), &st) == 0) {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    path = p;
    listen_fd = fd;
    add_idle_fd(listen_fd);
    hook = add_idle_hook([] { console_socket_serve(); });
    return true;
}

void ConsoleSocket::attach(int fd) {
    viewer = fd;
    // Nothing of the last viewer's frames may carry over: this terminal has shown none of them.
    builder = FrameBuilder();
    change.forget();
    pending.clear();
    last_progress_ms = monotonic_ms();
    if (relaying()) {
        pending = relay_line;   // the relay reads their keys; the screen comes when the program has ended
        return;
    }
    take_keys();
}

void ConsoleSocket::take_keys() {
    const int fd = viewer;
    keyboard::attach_source(fd, [fd] {
        // The sysop detached (or the connection failed).
        ConsoleSocket& c = console();
        // A late call for a viewer already gone must not drop the present one.
        if (c.viewer == fd) c.drop_viewer();
    });
}

void ConsoleSocket::accept_waiting() {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // A failed accept can leave the caller queued and the descriptor readable, so idle
            // waits would end at once over and over; it is taken off the list until
            // accept_again_ms.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // No descriptor for it now (EMFILE, ENFILE, ...): try again at the next check.
                remove_idle_fd(listen_fd);
                accept_again_ms = monotonic_ms() + IDLE_CHECK_MS;
            }
            return;
        }
        if (viewer >= 0) {
            // One sysop at a time; the line fits an empty socket buffer.
            ssize_t ignored = send(fd, busy_line, sizeof busy_line - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            continue;
        }
        attach(fd);
    }
}

bool ConsoleSocket::accepting() {
    // A negative value means no pause is on. When the pause is over, the descriptor goes back on
    // the idle list once.
    if (accept_again_ms < 0) return true;
    if (monotonic_ms() < accept_again_ms) return false;
    accept_again_ms = -1;
    add_idle_fd(listen_fd);
    return true;
}

void ConsoleSocket::drop_viewer() {
    if (viewer < 0) return;
    keyboard::detach_source(viewer);
    close(viewer);
    viewer = -1;
    detached_ms = monotonic_ms();
    pending.clear();
}

// Writes what the viewer takes now; never waits.
void ConsoleSocket::send_pending() {
    while (!pending.empty()) {
        ssize_t n = send(viewer, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
            last_progress_ms = monotonic_ms();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time runs from the last byte the viewer took. An empty queue restarts it below,
            // so a still screen does not make a viewer look stuck.
            if (monotonic_ms() - last_progress_ms >= stuck_viewer_ms) drop_viewer();
            return;
        }
        drop_viewer();   // gone
        return;
    }
    last_progress_ms = monotonic_ms();
}

void ConsoleSocket::serve() {
    if (listen_fd < 0) return;
    if (accepting()) accept_waiting();
    if (viewer < 0 || relaying()) return;
    send_pending();
    // Frames do not pile up here: a slow viewer misses screens in between and gets the latest.
    if (viewer < 0 || !pending.empty()) return;   // a frame still on its way: the next one waits
    ScreenView s = local_screen_view();
    // The viewer's terminal is taken to be the screen's size: it is never cut.
    builder.set_terminal_size(s.cols, s.rows);
    if (!change.take(s)) return;
    builder.frame(s, pending);
    send_pending();
}

void ConsoleSocket::bell() {
    // The bell goes behind queued output, so it cannot split an escape sequence half sent.
    if (viewer < 0 || pending.size() > bell_room) return;
    pending += '\x07';
    send_pending();
}

void ConsoleSocket::leave_screen() {
    send_pending();
    if (viewer < 0) return;
    ScreenView s = local_screen_view();
    builder.set_terminal_size(s.cols, s.rows);
    // A frame still unsent is not followed by another; the leaving text goes behind it either way.
    if (pending.empty()) builder.frame(s, pending);
    builder.leave(s, pending);
    send_pending();
}

void ConsoleSocket::stop() {
    if (listen_fd < 0) return;
    end_relay();
    leave_screen();
    close_all();
}

void ConsoleSocket::close_all() {
    // listen_fd tells whether the console is started, so a second call does nothing.
    if (listen_fd < 0) return;
    if (hook >= 0) remove_idle_hook(hook);
    hook = -1;
    if (relaying()) close(relay_master);
    relay_master = -1;
    drop_viewer();
    remove_idle_fd(listen_fd);
    close(listen_fd);
    listen_fd = -1;
    accept_again_ms = -1;
    // Removed only while it is still this door's socket.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) unlink(path.c_str());
}

bool console_socket_start(const std::string& path, std::string& why) {
    if (!console().start(path, why)) return false;
    // stop does nothing once the socket is closed, so an explicit stop before the final cleanup
    // does no harm.
    add_final_cleanup([] { console_socket_stop(); });
    return true;
}

void console_socket_stop() { console().stop(); }
void console_socket_serve() { console().serve(); }
bool console_viewer_attached() { return console().viewer >= 0; }
void console_socket_bell() { console().bell(); }
