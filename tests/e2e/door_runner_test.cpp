// The runner itself: keys through the keyboard FIFO reach the door, the screen
// dump comes back, and a door that does not end is stopped.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/door_runner.h"

using namespace door_e2e;

namespace {

TEST(DoorRunner, KeysReachTheDoorAndTheScreenComesBack) {
    FixtureHome home;
    CallerRecord c = sample_caller();
    c.set_screen_clears(true);
    home.write_caller(c);
    home.write_host(sample_host());
    write_editor_files(home);
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.keys = "7\r\x1b";   // item 7 (screen clears), toggle, leave
    o.screen_dump = true;
    RunResult r = run_door(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(home.read_caller().screen_clears());
    EXPECT_TRUE(r.screen_contains("Screen Clears")) << r.screen_dump;
}

TEST(DoorRunner, StepByStepKeysAndTimeout) {
    FixtureHome home;
    home.write_caller(sample_caller());
    home.write_host(sample_host());
    write_editor_files(home);
    RunOptions o;
    o.env["MORVANEHOME"] = home.morvanehome();
    o.cwd = home.dir();
    o.keys = "";
    o.timeout_ms = 800;
    DoorProcess p(o);
    EXPECT_GT(p.pid(), 0);
    RunResult r = p.wait();   // no Esc: the door waits for keys until it is stopped
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
}

}  // namespace
