// A remote call for output tests: a fresh 80 x 25 local screen, ANSI on, the
// carrier checked, a CP437 caller, and a recording driver as the caller's port.
#pragma once

#include <memory>
#include <string>

#include "call/door_state.h"
#include "machine/video/crt.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"
#include "terminal/caller_charset.h"
#include "terminal/local_screen.h"
#include "terminal/recording_driver.h"

class CallerOutputTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        crt::clrscr();
        local_screen_init();
        driver = std::make_unique<RecordingDriver>();
        door_port = &driver->port;
        home_dir = "C:\\";
        ansi_enabled = true;
        local_mode = false;
        carrier_check = true;
    }
    void TearDown() override {
        driver.reset();
        reset_kit_state();
        MachineTest::TearDown();
    }
    std::unique_ptr<RecordingDriver> driver;
};
