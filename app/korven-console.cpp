// korven-console PATH: attaches this terminal to the local console of a door
// started with VEXLOR_CONSOLE=unix:PATH. The door's local screen is shown
// here, and the keys typed here are its local keys; Ctrl-] detaches (the door
// and its caller go on as before). While the door runs the sysop's shell,
// this terminal is the shell's: the door relays its pseudo-terminal here, so
// the bytes go through untouched both ways (Ctrl-C included) as they always do.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "machine/keyboard/term_input.h"

namespace {

constexpr char DETACH_KEY = 0x1D;            // Ctrl-]
constexpr std::size_t max_keys_held = 4096;  // typed ahead while the door is slow to read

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
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr,
                     "usage: korven-console PATH\n"
                     "Attaches this terminal to the local console of a door started with\n"
                     "VEXLOR_CONSOLE=unix:PATH; Ctrl-] detaches.\n");
        return 2;
    }
    std::string path = argv[1];
    if (path.rfind("unix:", 0) == 0) path = path.substr(5);
    const int sock = connect_to(path);
    if (sock < 0) return 1;

    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const bool tty = isatty(STDIN_FILENO);
    say("attached to " + path + "; Ctrl-] detaches");
    if (tty) terminal_make_raw(STDIN_FILENO);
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
    return 0;
}
