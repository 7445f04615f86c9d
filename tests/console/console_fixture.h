// A machine with the door's state at its start values, a cleared local
// screen and a stepped clock that moves 5 ms at every idle call, so waits
// run at once. go_remote() puts a caller's line under the door.
#pragma once

#include <memory>
#include <string>

#include "console/caller_line.h"
#include "console/supervision.h"
#include "door/door_state.h"
#include "machine/crt.h"
#include "machine/keyboard.h"
#include "machine/signals.h"
#include "support/machine_fixture.h"
#include "terminal/local_screen.h"

class ConsoleTest : public MachineTest {
protected:
    static constexpr int IDLE_STEP_MS = 5;

    void SetUp() override {
        MachineTest::SetUp();
        reset_door_state();
        reset_supervision_state();
        clear_signal_flags();
        crt::text_mode(crt::MODE_CO80);
        crt::text_attr = 7;
        crt::clrscr();
        local_screen_init();
        clock().set_idle_step_ms(IDLE_STEP_MS);
        // A local call with an hour left, started now.
        local_mode = true;
        carrier_check = false;
        time_limit_minutes = 60;
        call_start = CallStart{10, 0, 0, 0};
        host.set_display_file_prefix("");
    }
    void TearDown() override {
        line.reset();
        clear_signal_flags();
        reset_supervision_state();
        reset_door_state();
        MachineTest::TearDown();
    }

    CallerLine& go_remote() {
        line.reset();   // one line at a time: the old one restores the driver table first
        line = std::make_unique<CallerLine>();
        return *line;
    }
    const std::string& sent() const { return line->sent; }
    int64_t now_ms() { return clock().monotonic_ms(); }

    // The exit code the call ended the program with, or -1 when it returned.
    template <class F>
    static int halt_code_of(F call) {
        try {
            call();
        } catch (const ProgramHalt& h) {
            return h.code;
        }
        return -1;
    }

    // Row y (1-based) of the local screen, trailing spaces removed.
    static std::string screen_row(int y) {
        std::string s;
        for (int x = 0; x < crt::screen_cols(); ++x)
            s += static_cast<char>(crt::char_at(static_cast<uint8_t>(x), static_cast<uint8_t>(y - 1)));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static bool screen_shows(const std::string& text) {
        for (int y = 1; y <= crt::screen_rows(); ++y)
            if (screen_row(y).find(text) != std::string::npos) return true;
        return false;
    }

    std::unique_ptr<CallerLine> line;
};

// Counts occurrences of needle in haystack.
inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}
