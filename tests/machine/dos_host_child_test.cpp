// Starting a host child: the signals the program handles never run its
// handlers in the copy that becomes the child, the child gets the program's
// signal mask, and a start that fails is reported whatever the program's
// standard descriptors were at its own start.
#include "machine/dos/dos_host_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/core/signals.h"
#include "machine/core/standard_descriptors.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_exec.h"
#include "support/machine_fixture.h"
#include "support/saved_signals.h"

namespace {

using namespace dos;

// Raised in every copy fork makes while set, before fork returns in it: a
// signal at the first moment of the child.
volatile sig_atomic_t raise_in_copy = 0;
void raise_in_new_copy() {
    if (raise_in_copy) raise(raise_in_copy);
}

class HostChildTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        static const bool registered = pthread_atfork(nullptr, nullptr, raise_in_new_copy) == 0;
        ASSERT_TRUE(registered);
        install_signal_handlers();
        clear_signal_flags();
    }
    void TearDown() override {
        raise_in_copy = 0;
        clear_signal_flags();
        saved_.reset();
        MachineTest::TearDown();
    }
    std::unique_ptr<SavedSignals> saved_ = std::make_unique<SavedSignals>();
};

// Reads a pipe to its end.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The value of a "Name:" line of /proc/PID/status text.
std::string status_field(const std::string& status, const std::string& name) {
    const std::size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 3;
    return status.substr(from, status.find('\n', from) - from);
}

// A signal that reaches the copy before it has put the default actions back
// waits until they are: it takes its default action there (SIGUSR1 ends it),
// not the program's handler, which would set the copy's flags, write the wake
// descriptor it shares with the program and let the child run.
TEST_F(HostChildTest, ASignalAtTheChildsFirstMomentTakesItsDefaultAction) {
    HostChild child;
    child.program = "/bin/sh";
    child.arguments = {"/bin/sh", "-c", "exit 7"};
    raise_in_copy = SIGUSR1;
    uint8_t kind = 0xFF, code = 0xFF;
    const uint16_t error = run_host_child(child, kind, code);
    raise_in_copy = 0;
    ASSERT_EQ(error, ERR_NONE);
    EXPECT_EQ(kind, END_BREAK);
    EXPECT_EQ(code, SIGUSR1);
    EXPECT_FALSE(terminate_signalled());
    pollfd wake{signal_wake_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 0) << "a wake byte from the copy";
}

// The C library keeps signals 32 and 33 for itself, and no program can set
// their actions: what ignores them in this test (make does, for the commands
// it runs) passes on to every program started from it.
std::string reserved_ignored() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    const std::string own = fd >= 0 ? read_all(fd) : "";
    if (fd >= 0) ::close(fd);
    const uint64_t ignored = std::stoull(status_field(own, "SigIgn"), nullptr, 16);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(ignored & 0x180000000ull));
    return text;
}

// The program the child runs has the signal mask the program had (nothing
// of the mask held across the fork), every action at its default.
TEST_F(HostChildTest, TheChildRunsWithTheProgramsSignalMask) {
    const struct {
        const char* what;
        int blocked;   // 0: none
        const char* mask;
    } cases[] = {
        {"nothing blocked", 0, "0000000000000000"},
        {"SIGUSR2 blocked", SIGUSR2, "0000000000000800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sigset_t set, before;
        sigemptyset(&set);
        if (c.blocked) sigaddset(&set, c.blocked);
        sigprocmask(SIG_BLOCK, &set, &before);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        HostChild child;
        child.program = "/bin/cat";
        child.arguments = {"cat", "/proc/self/status"};
        child.standard[1] = out[1];
        uint8_t kind = 0xFF, code = 0xFF;
        const uint16_t error = run_host_child(child, kind, code);
        ::close(out[1]);
        const std::string status = read_all(out[0]);
        ::close(out[0]);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        ASSERT_EQ(error, ERR_NONE);
        EXPECT_EQ(kind, END_NORMAL);
        EXPECT_EQ(status_field(status, "SigBlk"), c.mask) << status;
        EXPECT_EQ(status_field(status, "SigIgn"), reserved_ignored()) << status;
        EXPECT_EQ(status_field(status, "SigCgt"), "0000000000000000") << status;
    }
}

// A program started with its standard descriptors closed holds the null
// device there once its start filled them, so the pipe that reports a failed
// start lands above them and the child's own standard descriptors cannot
// take its place: the failure is seen (the caller falls back on it) and
// nothing of it reaches the child's output.
TEST_F(HostChildTest, AFailedStartIsSeenWhenTheProgramStartedWithoutStandardDescriptors) {
    int result[2], out[2];
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // Both well above 0-2, so that closing those leaves them.
    const int result_fd = fcntl(result[1], F_DUPFD_CLOEXEC, 20), out_fd = fcntl(out[1], F_DUPFD_CLOEXEC, 21);
    ::close(result[1]);
    ::close(out[1]);
    const pid_t copy = fork();
    if (copy == 0) {
        for (int fd = 0; fd < 3; ++fd) ::close(fd);
        fill_closed_standard_descriptors();
        HostChild child;
        child.program = "/no/such/program";
        child.arguments = {"program"};
        child.standard[1] = out_fd;
        uint8_t kind = 0, code = 0;
        int why = -1;
        const int error = run_host_child(child, kind, code, &why);
        char line[64];
        const int n = snprintf(line, sizeof line, "%d %d %d%d%d", error, why, standard_descriptor_was_closed(0),
                               standard_descriptor_was_closed(1), standard_descriptor_was_closed(2));
        ssize_t ignored = ::write(result_fd, line, static_cast<std::size_t>(n));
        (void)ignored;
        _exit(0);
    }
    ::close(result_fd);
    ::close(out_fd);
    ASSERT_GT(copy, 0);
    const std::string report = read_all(result[0]);
    const std::string child_output = read_all(out[0]);
    ::close(result[0]);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_EQ(report, std::to_string(ERR_FILE_NOT_FOUND) + " " + std::to_string(ENOENT) + " 111");
    EXPECT_EQ(child_output, "");
    // In this program, started with all three open, none counts as closed.
    for (int fd = 0; fd < 3; ++fd) EXPECT_FALSE(standard_descriptor_was_closed(fd)) << fd;
}

}  // namespace
