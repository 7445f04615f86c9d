// A run-time error at the end of a run: the report on the local screen, exit code 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

TEST(DoorRuntimeReport, WriteFailureAtExitIsReportedAndEndsWithFour) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FixtureHome home;
    // The drop file reads as zeros but takes no write: a full disk.
    ASSERT_EQ(symlink("/dev/full", home.path("MVRDOOR.DA0").c_str()), 0);
    home.write_host(sample_host());
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.args = {"-L"};
    o.screen_dump = true;
    RunResult r = run_door(o);
    EXPECT_EQ(r.exit_code, 4) << r.out << r.err;
    EXPECT_EQ(r.err, "korven: Could not write " + home.morvanehome(true) +
                         "MVRDOOR.DA0 (error 101: Disk write error) while ending with exit code 0; "
                         "exiting with error level 4.\n");
    ScreenDump s = r.screen();
    ASSERT_FALSE(s.rows.empty()) << "no screen dump";
    EXPECT_EQ(s.row(1), "  Vexlor has intercepted a run-time error!");
    EXPECT_EQ(s.row(5).rfind("  namely: ", 0), 0u) << s.row(5);
    EXPECT_EQ(s.row(17), "  I/O ERROR: Disk write error");
}

}  // namespace
