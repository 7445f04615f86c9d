// A display file shown to a caller on a TCP socket, through the UART driver
// or the FOSSIL driver, as the door does it (port start-up, carrier check,
// the local screen headless), against `cat` writing the same file into the
// same kind of socket. The caller's side is `wc -c`, a separate program, so
// that only the sender is measured (also under callgrind).
//
// usage: bench_display_file [--path uart|fossil|cat] [--mb N] [--runs N]
//   without --path: every path, each run in turn, medians and the ratios
//   with --path: one run of that path, printing "bytes SECONDS"
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "call/door_state.h"
#include "console/display_file.h"
#include "door/door_port.h"
#include "machine/com/com_ports.h"
#include "machine/com/fossil.h"
#include "machine/core/machine.h"
#include "machine/dos/dos.h"
#include "machine/lines/line.h"
#include "serial/fossil_driver.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "serial/timers.h"
#include "serial/uart_driver.h"
#include "terminal/local_screen.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

// A connected TCP pair on the loopback: [0] the door's end, [1] the caller's.
void tcp_pair(int fds[2]) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("listen");
    fds[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fds[1] < 0 || connect(fds[1], reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
    fds[0] = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fds[0] < 0) fail("accept");
    close(listener);
    int one = 1;
    setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Starts a program with the given standard input and output; -1 leaves it.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (in_fd >= 0) dup2(in_fd, 0);
        if (out_fd >= 0) dup2(out_fd, 1);
        std::vector<char*> args;
        for (auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// The caller: `wc -c` on its end of the socket, its count read from a pipe.
struct CallerSink {
    explicit CallerSink(int sock) {
        if (pipe2(result, O_CLOEXEC) != 0) fail("pipe");
        pid = spawn({"wc", "-c"}, sock, result[1]);
        close(result[1]);
    }
    // Waits for the end of the stream; the bytes the caller got.
    long long bytes() {
        char buf[64] = {};
        ssize_t n = read(result[0], buf, sizeof buf - 1);
        close(result[0]);
        waitpid(pid, nullptr, 0);
        return n > 0 ? std::atoll(buf) : -1;
    }
    int result[2] = {-1, -1};
    pid_t pid = -1;
};

// Typical ANSI art: 79 columns of colour changes and text, CR LF.
void write_display_file(const std::string& path, std::size_t bytes) {
    std::string line;
    const char* pieces[] = {"\x1b[1;33m", "Welcome to the board ", "\x1b[0;36m", "\xdb\xdb\xb2\xb2\xb1\xb1\xb0\xb0 ",
                            "\x1b[35;44m", "files and messages ", "\x1b[0m"};
    for (std::size_t i = 0; line.size() < 79; ++i) line += pieces[i % 7];
    line.resize(79);
    line += "\r\n";
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (std::size_t n = 0; n < bytes; n += line.size()) f.write(line.data(), static_cast<std::streamsize>(line.size()));
}

struct Run {
    long long bytes = 0;
    double seconds = 0;
};

Run run_cat(const std::string& file) {
    int fds[2];
    tcp_pair(fds);
    CallerSink sink(fds[1]);
    close(fds[1]);
    const auto start = Clock::now();
    pid_t cat = spawn({"cat", file}, -1, fds[0]);
    close(fds[0]);
    waitpid(cat, nullptr, 0);
    Run r;
    r.bytes = sink.bytes();
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

Run run_door(const std::string& dir, bool fossil) {
    int fds[2];
    tcp_pair(fds);
    CallerSink sink(fds[1]);
    close(fds[1]);
    setenv("VEXLOR_COM1", ("fd:" + std::to_string(fds[0])).c_str(), 1);
    setenv("VEXLOR_FOSSIL", fossil ? "1" : "0", 1);
    setenv("VEXLOR_CONSOLE", "none", 1);
    setenv("VEXLOR_DRIVE_C", dir.c_str(), 1);
    // The sink answers no cursor-position question: a CP437 caller, not asked.
    setenv("VEXLOR_CALLER_CHARSET", "cp437", 1);
    Run r;
    {
        Machine m;
        dos::set_drive('C', dir);
        install_fossil();
        local_screen_init();
        timers_init();
        reset_kit_state();
        install_default_driver();
        install_fossil_driver();
        install_uart_driver();
        caller.set_com_port(1);
        caller.set_serial_driver(fossil ? DOOR_FOSSIL_DRIVER : 0);
        local_mode = false;
        ansi_enabled = true;
        const auto start = Clock::now();
        open_door_port();
        show_file("SHOW", false);
        if (!transmitter_empty(door_port)) drain_output(door_port, 1000);
        port_driver().close_port(door_port);
        flush_com_ports();   // as at the program's end
        close_com_lines();
        shutdown(fds[0], SHUT_WR);
        close(fds[0]);
        r.bytes = sink.bytes();
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    double mb = 16;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--path" && i + 1 < argc) only = argv[++i];
        else if (a == "--mb" && i + 1 < argc) mb = std::atof(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    }
    char tmpl[] = "/tmp/korven-bench-XXXXXX";
    if (!mkdtemp(tmpl)) fail("mkdtemp");
    const std::string dir = tmpl;
    const std::string file = dir + "/SHOW.ANS";
    write_display_file(file, static_cast<std::size_t>(mb * 1e6));
    const long long size = static_cast<long long>(std::filesystem::file_size(file));
    if (chdir(dir.c_str()) != 0) fail("chdir");

    auto one = [&](const std::string& path) {
        if (path == "cat") return run_cat(file);
        return run_door(dir, path == "fossil");
    };
    int status = 0;
    if (!only.empty()) {
        Run r = one(only);
        std::printf("%lld %.6f\n", r.bytes, r.seconds);
        status = r.bytes == size ? 0 : 1;
    } else {
        const char* paths[] = {"cat", "uart", "fossil"};
        std::vector<double> rate[3];
        for (int k = 0; k < runs; ++k)
            for (int p = 0; p < 3; ++p) {
                Run r = one(paths[p]);
                if (r.bytes != size) {
                    std::printf("%s: the caller got %lld of %lld bytes\n", paths[p], r.bytes, size);
                    status = 1;
                }
                rate[p].push_back(static_cast<double>(r.bytes) / 1e6 / r.seconds);
            }
        const double cat = median(rate[0]);
        std::printf("display file %.0f MB to a TCP caller, median of %d runs:\n", static_cast<double>(size) / 1e6,
                    runs);
        std::printf("  cat (floor)  %8.1f MB/s\n", cat);
        for (int p = 1; p < 3; ++p)
            std::printf("  %-6s       %8.1f MB/s  = %.3f of cat  (goal >= 20 MB/s)\n", paths[p], median(rate[p]),
                        median(rate[p]) / cat);
        std::printf("  fossil/uart  %8.2f  (goal >= 1)\n", median(rate[2]) / median(rate[1]));
    }
    std::filesystem::remove_all(dir);
    return status;
}
