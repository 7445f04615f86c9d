// A host program for the tests of running children. Its first argument says
// what to do:
//   report FILE   writes to FILE its open descriptors ("fds: 0 1 2"), its
//                 folder ("cwd: ..."), its standard input's terminal ("tty:
//                 NAME", "tty-device: N" its device number, "foreground: 1" when its group is the terminal's
//                 foreground, "canonical: 1" in line mode), its arguments
//                 ("arg: ...") and its environment ("env: NAME=value"), one a line
//   exit N        ends with exit status N
//   signal N      ends by signal N
//                 Its terminal also gives "session-leader: 1" when it leads its own session,
//                 "controlling: 1" when that terminal is its controlling one, and "tty-size: COLSxROWS"
//   copy          copies standard input to standard output and standard error
//   hold FILE [group|linger]
//                 ignores SIGHUP (noting each in FILE.hup), in a process group of its own with
//                 "group", writes its process id to FILE, then waits until it is killed; with
//                 "linger" it ends 100 ms after the first SIGHUP instead
//   flood N FILE  writes N bytes ("0123456789" over and over) to standard output until it
//                 takes none for half a second, then writes to FILE how many it took
// No run lasts longer than 60 seconds (a broken test does not hang on it).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    alarm(60);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "flood" && argc > 3) {
        const long long want = std::atoll(argv[2]);
        long long taken = 0;
        fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        char pattern[4096];
        for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<char>('0' + i % 10);
        while (taken < want) {
            pollfd p{1, POLLOUT, 0};
            if (poll(&p, 1, 500) <= 0) break;
            const std::size_t offset = static_cast<std::size_t>(taken % 10);
            const std::size_t size = static_cast<std::size_t>(std::min<long long>(want - taken, 4000));
            const ssize_t n = write(1, pattern + offset, size);
            if (n > 0) taken += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
        FILE* out = std::fopen(argv[3], "w");
        if (!out) return 2;
        std::fprintf(out, "%lld\n", taken);
        std::fclose(out);
        return 0;
    }
    if (what == "hold" && argc > 2) {
        static int noted = -1;
        static volatile sig_atomic_t hung_up = 0;
        noted = open((std::string(argv[2]) + ".hup").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        struct sigaction note {};
        note.sa_handler = [](int) {
            ssize_t ignored = write(noted, "hup\n", 4);
            (void)ignored;
            hung_up = 1;
        };
        sigaction(SIGHUP, &note, nullptr);
        // Held until the wait below, so that one that comes before it is not missed.
        sigset_t hup, waiting;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_BLOCK, &hup, &waiting);
        sigdelset(&waiting, SIGHUP);
        if (argc > 3 && std::string(argv[3]) == "group") setpgid(0, 0);
        const std::string written = argv[2] + std::string(".new");
        FILE* out = std::fopen(written.c_str(), "w");
        if (!out) return 2;
        std::fprintf(out, "%d\n", static_cast<int>(getpid()));
        std::fclose(out);
        std::rename(written.c_str(), argv[2]);
        const bool linger = argc > 3 && std::string(argv[3]) == "linger";
        for (;;) {
            sigsuspend(&waiting);
            if (linger && hung_up) {
                usleep(100000);
                return 0;
            }
        }
    }
    if (what == "exit" && argc > 2) return std::atoi(argv[2]);
    if (what == "signal" && argc > 2) {
        std::signal(std::atoi(argv[2]), SIG_DFL);
        raise(std::atoi(argv[2]));
        return 99;
    }
    if (what == "copy") {
        char buf[4096];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) {
            if (write(1, buf, static_cast<size_t>(n)) != n || write(2, buf, static_cast<size_t>(n)) != n) return 1;
        }
        return 0;
    }
    if (what == "report" && argc > 2) {
        std::vector<int> fds;
        DIR* d = opendir("/proc/self/fd");
        const int listing = d ? dirfd(d) : -1;
        while (dirent* e = d ? readdir(d) : nullptr) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd != listing) fds.push_back(fd);
        }
        if (d) closedir(d);
        FILE* out = std::fopen(argv[2], "w");
        if (!out) return 2;
        std::fprintf(out, "fds:");
        for (int fd : fds) std::fprintf(out, " %d", fd);
        char cwd[4096];
        std::fprintf(out, "\ncwd: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
        if (isatty(0)) {
            termios t{};
            tcgetattr(0, &t);
            struct stat st {};
            fstat(0, &st);
            const char* name = ttyname(0);
            std::fprintf(out, "tty: %s\ntty-device: %lu\nforeground: %d\ncanonical: %d\n", name ? name : "?",
                         static_cast<unsigned long>(st.st_rdev), tcgetpgrp(0) == getpgrp(), (t.c_lflag & ICANON) != 0);
            if (getsid(0) == getpid()) std::fprintf(out, "session-leader: 1\n");
            const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY);
            unsigned int device = 0;
            if (controlling >= 0 && ioctl(controlling, TIOCGDEV, &device) == 0 && device == st.st_rdev)
                std::fprintf(out, "controlling: 1\n");
            if (controlling >= 0) close(controlling);
            winsize ws{};
            if (ioctl(0, TIOCGWINSZ, &ws) == 0) std::fprintf(out, "tty-size: %dx%d\n", ws.ws_col, ws.ws_row);
        }
        for (int i = 1; i < argc; ++i) std::fprintf(out, "arg: %s\n", argv[i]);
        for (char** e = environ; *e; ++e) std::fprintf(out, "env: %s\n", *e);
        std::fclose(out);
        return 0;
    }
    return 100;
}
