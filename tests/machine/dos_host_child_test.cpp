// Starting a host child: a start that fails is reported whatever the
// program's standard descriptors were at its own start.
#include "machine/dos/dos_host_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

class HostChildTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        install_signal_handlers();
        clear_signal_flags();
    }
    void TearDown() override {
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
