#include "exec/execute.h"

#include <gtest/gtest.h>

#include "exec/results.h"
#include "exec_fixture.h"

namespace {

using RunCommandTest = ExecTest;

TEST_F(RunCommandTest, CommandLineRunsInTheHostShellWithItsOutputRedirected) {
    set_host_variable("SHELL", "/bin/sh");
    EXPECT_EQ(run_command("echo hello from the shell > OUT.TXT"), 0x0000);
    EXPECT_EQ(read_host_file("OUT.TXT"), "hello from the shell\n");
    EXPECT_EQ(run_command("exit 7 > OUT.TXT"), 0x0007);
}

}  // namespace
