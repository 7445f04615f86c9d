// A machine with the door's state at its start values, and helpers to put
// host files into the test's drive C: folder.
#pragma once

#include <cstring>
#include <string>

#include "door/command_line.h"
#include "door/door_start.h"
#include "door/door_state.h"
#include "door/records.h"
#include "support/machine_fixture.h"

// Runs statement and expects it to end the program with exit code expected.
#define EXPECT_PROGRAM_ENDS(statement, expected)                                     \
    do {                                                                             \
        bool ended_ = false;                                                         \
        int ended_code_ = -1;                                                        \
        try {                                                                        \
            statement;                                                               \
        } catch (const ProgramHalt& halt_) {                                         \
            ended_ = true;                                                           \
            ended_code_ = halt_.code;                                                \
        }                                                                            \
        EXPECT_TRUE(ended_) << "did not end the program: " #statement;               \
        if (ended_) {                                                                \
            EXPECT_EQ(ended_code_, (expected)) << "exit code of: " #statement;       \
        }                                                                            \
    } while (0)

class DoorTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_door_state();
        reset_door_start();
        set_command_line(std::vector<std::string>{});
    }
    void TearDown() override {
        reset_door_state();
        MachineTest::TearDown();
    }

    template <class R>
    static std::string image_bytes(const R& r) {
        return std::string(reinterpret_cast<const char*>(r.data()), R::size);
    }
    template <class R>
    static R image_from(const std::string& bytes) {
        R r;
        std::memcpy(r.data(), bytes.data(), std::min(bytes.size(), R::size));
        return r;
    }
    static std::string drop_name(int node = 0) { return "MVRDOOR.DA" + std::to_string(node); }
    static std::string config_name(int node = 0) { return "MORVANE.CF" + std::to_string(node); }
};
