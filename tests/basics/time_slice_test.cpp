/*
 * Checks that giving up a time slice calls both multitasker interrupts in order and lets the
 * machine idle, seen through handlers put on the vectors and through a clock that moves only by
 * idle steps.
 */
#include "basics/time_slice.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/core/cpu.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"

namespace {

// A stepped clock that moves 5 ms at every idle call, so waits run at once.
class TimeSlice : public MachineTest {
protected:
    static constexpr int IDLE_STEP_MS = 5;

    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        clock().set_idle_step_ms(IDLE_STEP_MS);
    }
    int64_t now_ms() { return clock().monotonic_ms(); }
};

TEST_F(TimeSlice, GiveUpReleasesToBothMultitaskers) {
    std::vector<std::pair<int, uint16_t>> calls;
    const FarPtr old15 = get_vector(0x15), old2f = get_vector(0x2F);
    const FarPtr h15 = register_handler([&](Regs& r) { calls.emplace_back(0x15, r.ax); });
    const FarPtr h2f = register_handler([&](Regs& r) { calls.emplace_back(0x2F, r.ax); });
    set_vector(0x15, h15);
    set_vector(0x2F, h2f);
    give_up_time_slice();
    // The old vectors go back before the handlers are unregistered, so neither vector points at a
    // handler that is gone.
    set_vector(0x15, old15);
    set_vector(0x2F, old2f);
    unregister_handler(h15);
    unregister_handler(h2f);
    const std::vector<std::pair<int, uint16_t>> expected = {{0x15, 0x1000}, {0x2F, 0x1680}};
    EXPECT_EQ(calls, expected);
}

TEST_F(TimeSlice, GiveUpIdlesTheMachine) {
    const int64_t start = now_ms();
    give_up_time_slice();
    // One call takes two idle steps, 10 ms on the stepped clock.
    EXPECT_EQ(now_ms() - start, 2 * IDLE_STEP_MS);
}

}  // namespace
