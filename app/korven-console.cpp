// korven-console PATH: attaches this terminal to the local console of a door
// started with VEXLOR_CONSOLE=unix:PATH. The door's local screen is shown
// here, and the keys typed here are its local keys; Ctrl-] detaches (the door
// and its caller go on as before). While the door runs the sysop's shell,
// this terminal is the shell's: the door relays its pseudo-terminal here, so
// the bytes go through untouched both ways (Ctrl-C included) as they always do.
// Exit codes: 0 detached (or the door ended), 1 refused (another sysop is
// attached), 2 no console reached (or a wrong command line).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/core/standard_descriptors.h"
#include "machine/keyboard/term_input.h"

namespace {

constexpr char DETACH_KEY = 0x1D;            // Ctrl-]
constexpr std::size_t max_keys_held = 4096;  // typed ahead while the door is slow to read
// What a door says to a second sysop before it closes the connection.
constexpr char REFUSAL[] = "Another sysop is attached to this console";

enum ExitCode { DETACHED = 0, REFUSED = 1, NOT_REACHED = 2 };

volatile sig_atomic_t stop_signal = 0;
void on_stop(int) { stop_signal = 1; }

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void say(const std::string& line) {
    std::string text = "korven-console: " + line + "\r\n";
    write_all(STDERR_FILENO, text.data(), text.size());
}

int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        say("not a socket path: " + path);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int error = errno;
        if (error == ENOENT)
            say("no console at " + path + " (is the door running with VEXLOR_CONSOLE=unix:" + path + "?)");
        else if (error == ECONNREFUSED)
            say("nobody answers at " + path + " (the door that made it has ended)");
        else
            say(path + ": " + std::strerror(error));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// The door's first bytes: a refusal, or the first of its screen. Waits for
// them (a signal ends the wait: nothing then).
std::string first_bytes(int sock) {
    char buf[16384];
    for (;;) {
        if (stop_signal) return {};
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        ssize_t n = read(sock, buf, sizeof buf);
        if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) return {};
    }
}

// Relays both ways until Ctrl-], the door's end, or a signal. Returns the reason.
std::string relay(int sock) {
    std::string to_door;
    bool keys_open = true;
    char buf[16384];
    for (;;) {
        if (stop_signal) return "stopped";
        pollfd p[2] = {{sock, static_cast<short>(POLLIN | (to_door.empty() ? 0 : POLLOUT)), 0},
                       {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = keys_open && to_door.size() < max_keys_held ? 2 : 1;
        if (poll(p, count, -1) < 0) {
            if (errno == EINTR) continue;
            return std::strerror(errno);
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(sock, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return "the console closed";
            if (n > 0) write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(n));
        }
        if (count == 2 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                keys_open = false;   // no more keys: watch only
            } else if (n > 0) {
                const char* end = static_cast<const char*>(std::memchr(buf, DETACH_KEY, static_cast<std::size_t>(n)));
                to_door.append(buf, end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(n));
                if (end) {
                    // What came before Ctrl-] still goes to the door, as far as it takes it now.
                    ssize_t sent = send(sock, to_door.data(), to_door.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    (void)sent;
                    return "detached";
                }
            }
        }
        if (!to_door.empty() && (p[0].revents & POLLOUT)) {
            ssize_t n = send(sock, to_door.data(), to_door.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) to_door.erase(0, static_cast<std::size_t>(n));
            else if (n < 0 && errno != EINTR && errno != EAGAIN) return "the console closed";
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    fill_closed_standard_descriptors();   // the socket must not land on 0-2
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: korven-console PATH\n"
                     "Attaches this terminal to the local console of a door started with\n"
                     "VEXLOR_CONSOLE=unix:PATH; Ctrl-] detaches.\n");
        return NOT_REACHED;
    }
    std::string path = argv[1];
    if (path.rfind("unix:", 0) == 0) path = path.substr(5);
    const int sock = connect_to(path);
    if (sock < 0) return NOT_REACHED;

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Attached only once the door sends its screen: a door that has a sysop
    // already sends one line and closes.
    const std::string first = first_bytes(sock);
    if (first.rfind(REFUSAL, 0) == 0) {
        close(sock);
        say(first.substr(0, first.find_first_of("\r\n")));
        return REFUSED;
    }
    if (first.empty()) {
        close(sock);
        if (stop_signal) {
            say("stopped");
            return DETACHED;
        }
        say("the console closed before its screen came");
        return NOT_REACHED;
    }
    const bool tty = isatty(STDIN_FILENO);
    say("attached to " + path + "; Ctrl-] detaches");
    if (tty) terminal_make_raw(STDIN_FILENO);
    write_all(STDOUT_FILENO, first.data(), first.size());
    const std::string reason = relay(sock);
    close(sock);
    if (tty) terminal_restore();
    if (isatty(STDOUT_FILENO)) {
        // Colours, cursor and its shape back to normal; the shell goes on
        // below the door's screen, which stays as it was.
        const char reset[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[999;1H\r\n";
        write_all(STDOUT_FILENO, reset, sizeof reset - 1);
    }
    say(reason);
    return DETACHED;
}
