/*
 * Checks that a single call of reset_kit_state() restores variables that belong to ten parts of
 * the program. A table gives for each part a step that moves its variables off their start values
 * and a predicate that tells whether they are back. The test moves them all, confirms the moves,
 * resets once and asks every predicate again. The variables are global, so the fixture also resets
 * before and after the test.
 */
#include "serial/kit_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "basics/time_slice.h"
#include "call/door_state.h"
#include "call/waits.h"
#include "console/status_bar.h"
#include "console/supervision.h"
#include "door/command_line.h"
#include "door/door_start.h"
#include "editor/editor_look.h"
#include "editor/editor_state.h"
#include "exec/child_env.h"
#include "exec/command_search.h"
#include "machine/core/signals.h"
#include "serial/uart_driver.h"
#include "support/machine_fixture.h"
#include "support/saved_signals.h"
#include "sysop/screen_lines.h"
#include "terminal/caller_charset.h"
#include "terminal/local_screen.h"
#include "transfer/transfer_window.h"

namespace {

class KitState : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        reset_kit_state();
    }
    // The raised signal's flag outlasts reset_kit_state(): the basics row needs that, as its
    // predicate holds after the reset without a second raise. So the flag is cleared here on its
    // own.
    void TearDown() override {
        clear_signal_flags();
        reset_kit_state();
        MachineTest::TearDown();
    }
};

// A host signal that was acted on is acted on again only after a reset.
bool host_signal_is_acted_on() { return halt_code_of([] { end_on_host_signal(); }) == CARRIER_LOST_EXIT; }

TEST_F(KitState, OneResetPutsEveryFloorsVariablesBackToTheirStartValues) {
    SavedSignals saved;
    // Without a handler in place, the SIGTERM raised by the basics row would end the test program.
    install_signal_handlers();
    struct Floor {
        const char* name;
        std::function<void()> move_away;
        std::function<bool()> at_start;
    } floors[] = {
        {"serial", [] { com34_mode = COM34_PS2; com_base_table[0] = 0x1234; },
         [] { return com34_mode == COM34_DETECT && com_base_table[0] == 0x3F8; }},
        {"basics", [] { std::raise(SIGTERM); host_signal_is_acted_on(); }, [] { return host_signal_is_acted_on(); }},
        {"call", [] { local_mode = false; inactivity_timeout = 5; },
         [] { return local_mode && inactivity_timeout == 180; }},
        {"terminal", [] { caller_charset = CallerCharset::UTF8; local_screen.ansi.state = AnsiInterpreter::AFTER_ESC; },
         [] { return caller_charset == CallerCharset::CP437 && local_screen.ansi.state == AnsiInterpreter::NORMAL; }},
        {"console", [] { bar_page = 3; inactivity_warning = 1; },
         [] { return bar_page == 0 && inactivity_warning == 120; }},
        {"transfer", [] { window_title = "DownLoading"; bar_last_sent = 9; },
         [] { return window_title.empty() && bar_last_sent == 0; }},
        {"exec", [] { comspec_path = "C:\\DOS\\COMMAND.COM"; env_table_made = true; },
         [] { return comspec_path.empty() && !env_table_made; }},
        {"sysop", [] { tall_screen = true; }, [] { return !tall_screen; }},
        {"door", [] { saved_text_attr = 0x1F; no_carrier_check_switch = true; },
         [] { return saved_text_attr == 7 && !no_carrier_check_switch; }},
        {"editor", [] { current_item = Item::SENT_BY; editor_look.no_text = "nej"; },
         [] { return current_item == Item::NAME && editor_look.no_text == "no"; }},
    };
    // Confirms that the moves took effect; a row whose move did nothing would pass the check after
    // the reset without proving anything.
    for (const Floor& f : floors) {
        f.move_away();
        EXPECT_FALSE(f.at_start()) << f.name;
    }
    // Called once, after all rows have moved, so one reset has to cover all the parts together.
    reset_kit_state();
    for (const Floor& f : floors) EXPECT_TRUE(f.at_start()) << f.name;
}

}  // namespace
