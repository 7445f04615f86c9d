#include "machine/core/idle.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/cpu.h"
#include "support/machine_fixture.h"

namespace {

class IdleTest : public MachineTest {};

TEST_F(IdleTest, HooksRunFirstThenThePumps) {
    std::string log;
    int hook = add_idle_hook([&] { log += "hook "; });
    add_pump([&] { log += "pump "; });
    machine_idle();
    EXPECT_EQ(log.substr(0, 10), "hook pump ");
    remove_idle_hook(hook);
    log.clear();
    machine_idle();
    EXPECT_EQ(log.find("hook"), std::string::npos);
    EXPECT_NE(log.find("pump"), std::string::npos);
}

TEST_F(IdleTest, SteppedClockAdvancesInsteadOfSleeping) {
    clock().set_idle_step_ms(20);
    int64_t t0 = monotonic_ms();
    for (int i = 0; i < 9000; ++i) machine_idle(5);   // three simulated minutes
    EXPECT_EQ(monotonic_ms() - t0, 180000);
    EXPECT_EQ(get_date_time().minute, 3);
}

TEST_F(IdleTest, RealClockWakesWhenAWatchedDescriptorIsReadable) {
    set_clock_source(nullptr);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    add_idle_fd(p[0]);
    add_idle_fd(p[0]);   // once is enough
    ASSERT_EQ(write(p[1], "k", 1), 1);
    int64_t t0 = monotonic_ms();
    machine_idle(30000);   // would sleep half a minute without the byte
    EXPECT_LT(monotonic_ms() - t0, 10000);
    remove_idle_fd(p[0]);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(IdleTest, HookMayRemoveItself) {
    int runs = 0, id = 0;
    id = add_idle_hook([&] {
        ++runs;
        remove_idle_hook(id);
    });
    machine_idle();
    machine_idle();
    EXPECT_EQ(runs, 1);
}

}  // namespace
