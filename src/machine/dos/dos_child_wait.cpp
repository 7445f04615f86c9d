#include "machine/dos/dos_child_wait.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/signals.h"

namespace dos {

namespace {

struct ProcessEntry {
    pid_t pid, parent, group, session;
    bool zombie;   // ended, not yet reaped
};

// Every process /proc shows: its parent, group and session.
std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> found;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        // After the command's name in parentheses (which may hold anything): state, parent, group, session.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state;
        long parent, group, session;
        if (fields >> state >> parent >> group >> session)
            found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(parent), static_cast<pid_t>(group),
                             static_cast<pid_t>(session), state == 'Z'});
    }
    closedir(d);
    return found;
}

// The child's groups (see dos_child_wait.h).
std::vector<pid_t> child_process_groups(pid_t child) {
    const std::vector<ProcessEntry> all = processes();
    const bool leads_session = getsid(child) == child;
    // The child and its descendants (those whose parent is one of them).
    std::vector<pid_t> family{child};
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessEntry& p : all)
            if (std::find(family.begin(), family.end(), p.parent) != family.end() &&
                std::find(family.begin(), family.end(), p.pid) == family.end()) {
                family.push_back(p.pid);
                grew = true;
            }
    }
    std::vector<pid_t> groups{getpgid(child) > 0 ? getpgid(child) : child};
    for (const ProcessEntry& p : all) {
        const bool ours = (leads_session && p.session == child) ||
                          std::find(family.begin(), family.end(), p.pid) != family.end();
        if (ours && std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
    }
    std::erase_if(groups, [](pid_t g) { return g <= 1 || g == getpgrp(); });
    return groups;
}

void signal_groups(const std::vector<pid_t>& groups, int sig) {
    for (pid_t g : groups) kill(-g, sig);
}

bool groups_alive(const std::vector<pid_t>& groups) {
    if (groups.empty()) return false;
    const std::vector<ProcessEntry> all = processes();
    return std::any_of(all.begin(), all.end(), [&](const ProcessEntry& p) {
        return !p.zombie && std::find(groups.begin(), groups.end(), p.group) != groups.end();
    });
}

// While the groups' processes end after the child, the wait looks again this often.
constexpr int GROUP_CHECK_MS = 100;
// After SIGKILL the wait looks this many times for them to be gone (one in
// uninterruptible sleep may take longer: the program goes on without it).
constexpr int LOOKS_AFTER_KILL = 10;
// A stepped clock moves to a deadline after this much real waiting for the processes.
constexpr int STEPPED_WAIT_MS = 500;

// A descriptor that becomes readable when the process ends (-1: the host has none).
int child_end_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void watch(int set, int fd, uint32_t events) {
    if (set < 0 || fd < 0) return;
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(set, EPOLL_CTL_ADD, fd, &e);
}

void unwatch(int set, int fd) {
    if (set >= 0 && fd >= 0) epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
}

// A hang-up seen stays seen: its descriptor no longer wakes the wait.
void drop_hung_up(int set, std::vector<int>& hang_ups) {
    std::erase_if(hang_ups, [set](int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return false;
        unwatch(set, fd);
        return true;
    });
}

// A stepped clock's moment of real time: true when something happened in
// it (the wait was woken, or the groups of the ended child are gone).
bool stepped_moment(int wake, bool ended, const std::vector<pid_t>& groups) {
    pollfd p{wake, POLLIN, 0};
    const nfds_t watched = wake >= 0 ? 1 : 0;
    if (!ended) return poll(&p, watched, STEPPED_WAIT_MS) > 0;
    // Nothing wakes the wait when they end: it looks.
    for (int waited = 0; waited < STEPPED_WAIT_MS; waited += GROUP_CHECK_MS)
        if (poll(&p, watched, GROUP_CHECK_MS) > 0 || !groups_alive(groups)) return true;
    return false;
}

// Sleeps until the wait has something to do, or at most until deadline
// (INT64_MAX: none but the one-second check). A stepped clock moves to the
// deadline after a moment of real time in which nothing happened.
void sleep_round(const HostChild& c, int wake, bool ended, const std::vector<pid_t>& groups, int64_t deadline) {
    ClockSource& clock = clock_source();
    const bool armed = deadline != INT64_MAX;
    const bool stepped = !clock.real_time() && armed;
    int timeout = IDLE_CHECK_MS;
    if (armed) timeout = static_cast<int>(std::clamp<int64_t>(deadline - clock.monotonic_ms(), 0, IDLE_CHECK_MS));
    if (ended) timeout = std::min(timeout, GROUP_CHECK_MS);
    if (c.serve) c.serve(wake);
    if (stepped) {
        clock.on_idle(deadline, stepped_moment(wake, ended, groups));
    } else if (!c.serve) {
        pollfd p{wake, POLLIN, 0};
        poll(&p, wake >= 0 ? 1 : 0, timeout);
    }
}

}  // namespace

void give_terminal(int fd, pid_t pgrp) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetpgrp(fd, pgrp);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int wait_for_child(const HostChild& c, pid_t pid, int tty, bool own_terminal) {
    const int end_fd = child_end_fd(pid);
    // One descriptor for all that wakes the wait: a relay sleeps on it too.
    const int wake = epoll_create1(EPOLL_CLOEXEC);
    watch(wake, end_fd, EPOLLIN);
    watch(wake, signal_wake_fd(), EPOLLIN);
    std::vector<int> hang_ups = c.hang_ups;
    for (int fd : hang_ups) watch(wake, fd, EPOLLRDHUP);
    std::vector<pid_t> groups;
    int64_t kill_at = -1;   // the end has begun: SIGKILL then
    bool ended = false, killed = false;
    int looks_after_kill = 0;
    int status = 0;
    for (;;) {
        if (!ended) {
            const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
            if (got == pid && WIFSTOPPED(status)) {
                // Nothing here could resume a stopped child later: it goes on at once.
                if (own_terminal) give_terminal(tty, pid);
                kill(-pid, SIGCONT);
                continue;
            }
            if (got == pid || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                if (got < 0) status = 0;
                ended = true;
                unwatch(wake, end_fd);
            }
        }
        const bool ending = kill_at >= 0;
        if (ended && (!ending || !groups_alive(groups) || (killed && ++looks_after_kill > LOOKS_AFTER_KILL))) break;
        const int64_t now = clock_source().monotonic_ms();
        if (!ending) drop_stray_wakes();
        if (!ending && (hangup_signalled() || terminate_signalled() || (c.end_at && now >= c.end_at()))) {
            groups = child_process_groups(pid);
            signal_groups(groups, SIGHUP);
            signal_groups(groups, SIGCONT);
            kill_at = now + child_end_grace_ms;
            unwatch(wake, signal_wake_fd());   // it stays readable now
            continue;
        }
        if (ending && !killed && now >= kill_at) {
            if (!ended)
                for (pid_t g : child_process_groups(pid))
                    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
            signal_groups(groups, SIGKILL);
            killed = true;
            continue;
        }
        drop_hung_up(wake, hang_ups);
        const int64_t deadline = killed ? INT64_MAX : ending ? kill_at : c.end_at ? c.end_at() : INT64_MAX;
        sleep_round(c, wake, ended, groups, deadline);
    }
    if (wake >= 0) ::close(wake);
    if (end_fd >= 0) ::close(end_fd);
    return status;
}

}  // namespace dos
