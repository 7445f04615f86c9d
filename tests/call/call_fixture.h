// A machine with the kit's state at its start values, and helpers to put
// host files into the test's drive C: folder.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "call/caller_line.h"
#include "call/door_state.h"
#include "call/records.h"
#include "machine/core/signals.h"
#include "serial/kit_state.h"
#include "support/machine_fixture.h"

class CallTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
    }
    void TearDown() override {
        reset_kit_state();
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

// A local call with an hour left, started at 10:00, on a stepped clock that
// moves 5 ms at every idle call, so waits run at once. go_remote() puts a
// caller's line under the door.
class RemoteCallTest : public CallTest {
protected:
    static constexpr int IDLE_STEP_MS = 5;

    void SetUp() override {
        CallTest::SetUp();
        clear_signal_flags();
        clock().set_idle_step_ms(IDLE_STEP_MS);
        local_mode = true;
        carrier_check = false;
        time_limit_minutes = 60;
        call_start = CallStart{10, 0, 0, 0};
        host.set_display_file_prefix("");
    }
    void TearDown() override {
        line.reset();
        clear_signal_flags();
        CallTest::TearDown();
    }

    CallerLine& go_remote() {
        line.reset();   // one line at a time: the old one restores the driver table first
        line = std::make_unique<CallerLine>();
        return *line;
    }
    const std::string& sent() const { return line->sent; }
    int64_t now_ms() { return clock().monotonic_ms(); }

    std::unique_ptr<CallerLine> line;
};
