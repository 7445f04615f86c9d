// The console fixture with the sysop's hotkeys installed, the board named,
// the speaker's log empty, and a caller whose turns alternate with the
// sysop's keys.
#pragma once

#include <deque>
#include <string>

#include "call/caller_line.h"
#include "console/console_fixture.h"
#include "console/keys.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "sysop/garbage.h"
#include "sysop/hotkeys.h"
#include "sysop/screen_lines.h"

// Local keys as a terminal sends them.
namespace keys {
inline const std::string F1 = "\x1bOP", F2 = "\x1bOQ", F3 = "\x1bOR", F4 = "\x1bOS", F5 = "\x1b[15~",
                         F6 = "\x1b[17~", F7 = "\x1b[18~", F8 = "\x1b[19~", F9 = "\x1b[20~", F10 = "\x1b[21~";
inline const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D", HOME = "\x1b[H",
                         END = "\x1b[F", INSERT = "\x1b[2~", DEL = "\x1b[3~", PGUP = "\x1b[5~", PGDN = "\x1b[6~";
inline const std::string SHIFT_UP = "\x1b[1;2A", SHIFT_DOWN = "\x1b[1;2B", SHIFT_RIGHT = "\x1b[1;2C",
                         SHIFT_LEFT = "\x1b[1;2D", SHIFT_HOME = "\x1b[1;2H", SHIFT_END = "\x1b[1;2F",
                         SHIFT_INSERT = "\x1b[2;2~", SHIFT_DEL = "\x1b[3;2~", SHIFT_PGUP = "\x1b[5;2~",
                         SHIFT_PGDN = "\x1b[6;2~";
inline std::string alt(char letter) { return std::string("\x1b") + letter; }
}  // namespace keys

// A caller line that plays turns: when the door looks for the caller's input
// and nothing is waiting on either side, the next turn comes: the caller's
// bytes on the line, or the sysop's keys on the local keyboard.
class ScriptedCall : public CallerLine {
public:
    struct Turn {
        bool sysop;
        std::string bytes;
        int64_t not_before_ms = 0;   // the turn waits for the clock
    };
    void caller_turn(const std::string& bytes, int64_t not_before_ms = 0) { turns.push_back({false, bytes, not_before_ms}); }
    void sysop_turn(const std::string& bytes, int64_t not_before_ms = 0) { turns.push_back({true, bytes, not_before_ms}); }

    bool input_ready(PortRecord* p) override {
        if (incoming.empty() && !turns.empty() && turns.front().not_before_ms <= monotonic_ms() &&
            !keyboard::key_waiting()) {
            const Turn t = turns.front();
            turns.pop_front();
            if (t.sysop)
                keyboard::feed_terminal_bytes(t.bytes);
            else
                type(t.bytes);
        }
        return CallerLine::input_ready(p);
    }

    std::deque<Turn> turns;
};

class SysopTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        set_garbage_random(nullptr);
        install_sysop_hotkeys();
        crt::clear_tone_log();
        host.set_board_name("Test Board");
    }
    void TearDown() override {
        set_sysop_key_hook(nullptr);
        set_garbage_random(nullptr);
        ConsoleTest::TearDown();
    }

    static void press(const std::string& bytes) { keyboard::feed_terminal_bytes(bytes); }
    ScriptedCall& go_scripted() {
        line.reset();
        auto call = std::make_unique<ScriptedCall>();
        ScriptedCall& ref = *call;
        line = std::move(call);
        return ref;
    }
    static uint8_t attr(int x, int y) { return crt::attr_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    static uint8_t cell(int x, int y) { return crt::char_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    // The speaker's tones since the test began (0 = silence).
    static std::vector<uint16_t> tones() {
        std::vector<uint16_t> out;
        for (const crt::Tone& t : crt::tone_log()) out.push_back(t.hz);
        return out;
    }
};
