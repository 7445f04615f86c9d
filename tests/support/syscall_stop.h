// A race made certain: the body runs in a child process the test traces,
// and the test's own step runs while the child stands at the start of a
// given system call (another node's write between a size read and the call
// that acts on it, say). The child is let go once the step ran.
#pragma once

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

struct SyscallStopRun {
    bool stopped = false;   // the step ran, at the call
    int status = 0;         // the child's wait status
    std::string why;        // what went wrong, "" for nothing
};

namespace syscall_stop_detail {

inline int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace syscall_stop_detail

// Runs body (its result the child's exit code) in a traced child; step runs
// when the child is about to make system call number, the first time.
inline SyscallStopRun stop_at_syscall(long number, const std::function<int()>& body, const std::function<void()>& step) {
    using syscall_stop_detail::wait_child;
    SyscallStopRun run;
    const pid_t pid = fork();
    if (pid < 0) return {false, 0, "fork failed"};
    if (pid == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        raise(SIGSTOP);
        _exit(body());
    }
    int status = wait_child(pid);
    if (!WIFSTOPPED(status)) return {false, status, "the child could not be traced"};
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int pass = 0;   // a signal the child got, handed on
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) {
            run.why = "ptrace: lost the child";
            break;
        }
        status = wait_child(pid);
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            run.status = status;
            if (!run.stopped) run.why = "the child never made system call " + std::to_string(number);
            return run;
        }
        pass = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
        __ptrace_syscall_info info{};
        if (pass || ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != static_cast<__uint64_t>(number))
            continue;
        step();
        run.stopped = true;
        ptrace(PTRACE_DETACH, pid, nullptr, 0);
        break;
    }
    run.status = wait_child(pid);
    return run;
}

// Whether this test may trace a child of its own (a sandbox may forbid it).
inline bool syscall_stops_allowed(std::string& why) {
    const SyscallStopRun run = stop_at_syscall(-1, [] { return 0; }, [] {});
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return true;
    why = run.why;
    return false;
}
