// A host program for the tests of running children. Its first argument says
// what to do:
//   report FILE   writes to FILE its open descriptors ("fds: 0 1 2"), its
//                 folder ("cwd: ..."), its standard input's terminal ("tty:
//                 NAME", "tty-device: N" its device number, "foreground: 1" when its group is the terminal's
//                 foreground, "canonical: 1" in line mode), its arguments
//                 ("arg: ...") and its environment ("env: NAME=value"), one a line
//   exit N        ends with exit status N
//   signal N      ends by signal N
//   copy          copies standard input to standard output and standard error
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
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
        }
        for (int i = 1; i < argc; ++i) std::fprintf(out, "arg: %s\n", argv[i]);
        for (char** e = environ; *e; ++e) std::fprintf(out, "env: %s\n", *e);
        std::fclose(out);
        return 0;
    }
    return 100;
}
