// A machine with the door's state at its start values, and helpers to put
// host files into the test's drive C: folder.
#pragma once

#include <cstring>
#include <string>

#include "call/call_fixture.h"
#include "door/command_line.h"
#include "door/door_start.h"

// The call fixture, with the start-up's own state and the command line cleared.
class DoorTest : public CallTest {
protected:
    void SetUp() override {
        CallTest::SetUp();
        set_command_line(std::vector<std::string>{});
    }
};
