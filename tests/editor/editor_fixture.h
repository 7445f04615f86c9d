// The settings editor on a local console: a caller with plausible values, a
// host configuration with open guards, KORVEN.INI with a distinct colour for
// every slot, PROTOCOL.CFG, and helpers to feed keys and read the screen.
#pragma once

#include <string>
#include <vector>

#include "call/host_files.h"
#include "call/node_file.h"
#include "call/protocol_file.h"
#include "console/console_fixture.h"
#include "editor/editor_config.h"
#include "editor/editor_look.h"
#include "editor/editor_state.h"
#include "editor/settings_screen.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"

// Keys in the terminal encoding.
namespace keys {
inline const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
inline const std::string ENTER = "\r", ESC = "\x1b", BACKSPACE = "\x7f";
}  // namespace keys

// Attributes the fixture's KORVEN.INI gives its slots.
enum : uint8_t {
    ATTR_NUMBER = 0x0B, ATTR_LABEL = 0x03, ATTR_VALUE = 0x1F, ATTR_BRACKET = 0x09,
    ATTR_HIGHLIGHT = 0x4E, ATTR_TITLE = 0x1E, ATTR_HELP = 0x02, ATTR_DISABLED = 0x08,
};

inline const char* const FIXTURE_INI =
    "; Korven colours\r\n"
    "NUMBERS=@X0B\r\n"
    "LABELS=@X03\r\n"
    "VALUES=@X1F\r\n"
    "BRACKETS=@X09\r\n"
    "HIGHLIGHT=@X4E\r\n"
    "TITLE=@X1E\r\n"
    "HELP=@X02\r\n"
    "DISABLED=@X08\r\n"
    "; the fill character\r\n"
    "; of input fields\r\n"
    "FILL=250\r\n";

class EditorTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        drop_loaded = true;
        config_loaded = true;
        ansi_enabled = true;
        caller.set_user_name("Night Owl");
        caller.set_location("Harbour Town");
        caller.set_phone_number("555-0142");
        caller.set_password("SECRET");
        caller.set_security_level(20);
        caller.set_screen_length(24);
        caller.set_computer_type(1);
        caller.set_screen_clears(true);
        caller.set_ansi(true);
        caller.set_file_lists_in_colour(false);
        caller.set_hidden_user(false);
        caller.set_mailscan_style(true);
        caller.set_language(1);
        caller.set_protocol_number(1);
        caller.set_sent_by("Sent from the harbour");
        host.set_computer_type_name(0, "IBM PC");
        host.set_computer_type_name(1, "Amiga");
        host.set_computer_type_name(2, "Atari ST");
        host.set_computer_type_name(3, "Commodore 64");
        host.set_language_name(1, "English");
        host.set_language_name(2, "Deutsch");
        host.set_language_name(3, "Svenska");
        write_host_file("KORVEN.INI", FIXTURE_INI);
        write_protocols({"Zmodem", "Ymodem", "Xmodem", "Kermit"});
        set_share_mode(true, false);
    }

    void write_protocols(const std::vector<std::string>& names) {
        ProtocolRecord r;
        for (std::size_t k = 0; k < names.size(); ++k) r.set_protocol_name(static_cast<int>(k + 1), names[k]);
        write_host_file("PROTOCOL.CFG", std::string(reinterpret_cast<const char*>(r.data()), ProtocolRecord::size));
    }

    // Keys for the local keyboard, one piece at a time (so an Esc at the end
    // of a piece stays a lone Esc).
    static void feed(const std::vector<std::string>& pieces) {
        for (auto& p : pieces) keyboard::feed_terminal_bytes(p);
    }

    // Loads the configuration and draws the screen, as the editor does first.
    void draw() {
        load_editor_config();
        draw_settings_screen();
    }

    // Feeds the keys, then runs the whole editor; the exit code (-1: it returned).
    int run_editor(const std::vector<std::string>& pieces) {
        feed(pieces);
        return halt_code_of([] { run_settings_editor(); });
    }

    // Keys straight to the loop after draw(): each key code through settings_key.
    static void press(std::initializer_list<uint8_t> codes) {
        for (uint8_t c : codes) settings_key(c);
    }

    // Text of row y from column x (1-based), n characters.
    static std::string at(int x, int y, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>(crt::char_at(static_cast<uint8_t>(x - 1 + i), static_cast<uint8_t>(y - 1)));
        return s;
    }
    static uint8_t attr(int x, int y) { return crt::attr_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
    static std::pair<int, int> cursor() { return {crt::wherex(), crt::wherey()}; }

    // The item whose label is highlighted ("[" at column 4), 0 when none or several.
    static int highlighted_item() {
        int found = 0;
        for (int item = 1; item <= 14; ++item) {
            if (crt::char_at(3, static_cast<uint8_t>(item + 1)) != '[') continue;
            if (found) return 0;
            found = item;
        }
        return found;
    }
    // The item-number field: two cells at column 30, row 18.
    static std::string field() { return at(30, 18, 2); }
};
