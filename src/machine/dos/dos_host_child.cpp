#include "machine/dos/dos_host_child.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "machine/dos/dos.h"
#include "machine/dos/dos_child_wait.h"
#include "machine/dos/dos_exec.h"

namespace dos {

namespace {

uint16_t start_error(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR: return ERR_FILE_NOT_FOUND;
        case ENOEXEC:
        case ELIBBAD: return ERR_BAD_FORMAT;
        case E2BIG: return ERR_BAD_ENVIRONMENT;
        case ENOMEM:
        case EAGAIN: return ERR_NOT_ENOUGH_MEMORY;
        default: return ERR_ACCESS_DENIED;
    }
}

// The descriptor the child gets for the terminal behind fd: one of the
// program's own standard descriptors on that terminal when there is one
// (the terminal as its login opened it), else fd itself ("/dev/tty" names
// only whichever terminal controls its opener).
int terminal_for_child(int fd) {
    unsigned int device = 0;
    struct stat st;
    // TIOCGDEV names the real terminal even when fd was opened as "/dev/tty", where fstat would
    // give the number of that alias, so fstat is only the fallback.
    if (ioctl(fd, TIOCGDEV, &device) != 0) {
        if (fstat(fd, &st) != 0) return fd;
        device = static_cast<unsigned int>(st.st_rdev);
    }
    for (int std_fd = 0; std_fd < 3; ++std_fd) {
        const int flags = fcntl(std_fd, F_GETFL);
        // O_NONBLOCK belongs to the shared open description, so a child given such a descriptor
        // would see its reads fail with EAGAIN.
        if (flags < 0 || (flags & O_NONBLOCK) || (flags & O_ACCMODE) != O_RDWR || !isatty(std_fd)) continue;
        if (fstat(std_fd, &st) == 0 && st.st_rdev == device) return std_fd;
    }
    return fd;
}

// The line on the terminal the program gets, where its output will follow; else on standard error.
void show_notice(const std::string& notice, int tty) {
    const std::string line = tty >= 0 ? notice + "\r\n" : "korven: " + notice + "\n";
    const int fd = tty >= 0 ? tty : STDERR_FILENO;
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

// The result points into the strings of v, which must stay alive and unchanged while it is used.
// The closing null is the end mark execve needs.
std::vector<char*> pointers(const std::vector<std::string>& v) {
    std::vector<char*> p;
    for (const std::string& s : v) p.push_back(const_cast<char*>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

void close_from(unsigned first, unsigned last) {
    // An empty range is normal: with report at 3, the caller asks for 3 to 2.
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (long fd = first; fd < limit && fd <= static_cast<long>(last); ++fd) ::close(static_cast<int>(fd));
}

// After fork, with every signal blocked (mask: the program's own before
// that): only async-signal-safe calls.
[[noreturn]] void become_child(const HostChild& c, int tty, bool own_terminal, int report, char* const* argv,
                               char* const* envp, const sigset_t& mask) {
    if (tty >= 0 && own_terminal) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(tty, getpid());
    } else {
        setsid();
        if (tty >= 0) ioctl(tty, TIOCSCTTY, 0);
    }
    // Every source at 3 or above first, so that putting one at 0-2 covers none still needed.
    int source[3];
    for (int i = 0; i < 3; ++i) {
        int fd = c.standard[i] == ON_TERMINAL ? tty : c.standard[i];
        if (fd < 0) fd = ::open("/dev/null", O_RDWR);
        source[i] = fd < 0 ? -1 : fcntl(fd, F_DUPFD, 3);
    }
    for (int i = 0; i < 3; ++i)
        if (source[i] >= 0) dup2(source[i], i);
    report = fcntl(report, F_DUPFD_CLOEXEC, 3);
    close_from(3, static_cast<unsigned>(report) - 1);
    close_from(static_cast<unsigned>(report) + 1, ~0U);
    // The default actions first, then the signals unblocked: one that came
    // since the fork takes its default action, not the program's handler.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execve(c.program.c_str(), argv, envp);
    int e = errno;
    ssize_t ignored = ::write(report, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

}  // namespace

uint16_t run_host_child(const HostChild& c, uint8_t& kind, uint8_t& code, int* start_errno) {
    kind = END_NORMAL;
    code = 0;
    if (start_errno) *start_errno = 0;
    std::vector<char*> argv = pointers(c.arguments), envp = pointers(c.environment);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return ERR_TOO_MANY_OPEN;
    int tty = -1;
    bool own_terminal = false;
    pid_t foreground = -1;
    int child_tty = -1;
    if (!c.terminal.empty()) {
        tty = ::open(c.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        own_terminal = tty >= 0 && tcgetsid(tty) == getsid(0);
        if (own_terminal) foreground = tcgetpgrp(tty);
        if (tty >= 0) child_tty = terminal_for_child(tty);
    }
    if (!c.notice.empty()) show_notice(c.notice, tty);
    // Every signal blocked across the fork: until the copy has put the
    // default actions back, a signal would run the program's handlers in it.
    sigset_t all, mask;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask);
    const pid_t pid = fork();
    if (pid == 0) become_child(c, child_tty, own_terminal, report[1], argv.data(), envp.data(), mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        if (tty >= 0) ::close(tty);
        return ERR_NOT_ENOUGH_MEMORY;
    }
    if (own_terminal) {
        setpgid(pid, pid);
        give_terminal(tty, pid);
    }
    int failure = 0;
    ssize_t n;
    do n = ::read(report[0], &failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    const int status = wait_for_child(c, pid, tty, own_terminal);
    if (own_terminal && foreground > 0) give_terminal(tty, foreground);
    if (tty >= 0) ::close(tty);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        if (start_errno) *start_errno = failure;
        return start_error(failure);
    }
    if (WIFSIGNALED(status)) {
        kind = END_BREAK;
        code = static_cast<uint8_t>(WTERMSIG(status));
    } else {
        code = static_cast<uint8_t>(WEXITSTATUS(status));
    }
    return ERR_NONE;
}

}  // namespace dos
