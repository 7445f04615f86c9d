/*
 * Keeps the program's parameters in one list and turns them into settings shared with the rest of
 * the door. set_command_line must fill the list before a pass runs. door_start runs the first pass
 * before it loads the host files and the second after them; both walk the whole list and act only
 * on their own letters, which switch_letter supplies. A parameter that is no switch, a -N that is
 * too long and a request for help end the program through halt.
 */
#include "door/command_line.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"

bool no_carrier_check_switch = false;

namespace {

std::vector<std::string> parameters;

// What a sysop types for the help elsewhere, taken as "-?".
constexpr const char* HELP_PARAMETER = "--help";

// The switch letter of a parameter in upper case; a parameter that is no
// switch ends the program with ERROR #1.
char switch_letter(const std::string& p) {
    // The length is tested first, so p[0] and p[1] exist in all that follows. "--help" passes
    // because it begins with "-", and it must be matched before p[1] is taken as the letter, which
    // would be "-".
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) abnormal_termination(1, p);
    if (p == HELP_PARAMETER) return '?';
    char c = p[1];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The node a -N parameter names: one digit after it, else 0.
uint8_t node_of(const std::string& p) {
    // "-N5" gives 5; "-N" and "-Nx" give 0.
    return p.size() == 3 && p[2] >= '0' && p[2] <= '9' ? static_cast<uint8_t>(p[2] - '0') : 0;
}

}  // namespace

void set_command_line(int argc, const char* const* argv) {
    parameters.clear();
    for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
}

void set_command_line(const std::vector<std::string>& p) { parameters = p; }

const std::vector<std::string>& command_line() { return parameters; }

// The last -N wins, so "-N3 -N7" gives 7. A malformed parameter is passed over here; the first
// pass is the one that reports it.
uint8_t node_switch() {
    uint8_t node = 0;
    for (const std::string& p : parameters)
        if (p.size() >= 2 && p.size() <= 3 && (p[0] == '-' || p[0] == '/') && (p[1] == 'N' || p[1] == 'n'))
            node = node_of(p);
    return node;
}

void first_command_line_pass() {
    for (const std::string& p : parameters) {
        switch (switch_letter(p)) {
            case '?':
                show_switch_help();
            // show_switch_help does not return, so "?" never runs on into the "D" case.
            case 'D':
                crt::direct_video = false;
                break;
            case 'N':
                if (p.size() > 3) abnormal_termination(2, p);
                node_number = node_of(p);
                break;
            case 'Q':
                strip_bells = true;
                crt::mute_terminal_bell(true);   // the speaker's tones stay, the terminal bell goes
                break;
            // Letters of the second pass arrive here too, so an unmatched letter cannot be treated
            // as an error in this pass.
            default:
                break;
        }
    }
}

void second_command_line_pass() {
    for (const std::string& p : parameters) {
        switch (switch_letter(p)) {
            case 'A':
                ansi_enabled = false;
                break;
            case 'C':
                carrier_check = false;
                // open_door_port sets carrier_check anew from this flag, so clearing carrier_check
                // alone would be lost in a remote call.
                no_carrier_check_switch = true;
                break;
            case 'L':
                local_mode = true;
                break;
            case 'T':
                time_limit_on = false;
                break;
            default:
                break;
        }
    }
}

void abnormal_termination(uint8_t n, const std::string& parameter) {
    PString text;
    if (n == 1) text = "Unknown or incorrect argument on command line.";
    if (n == 2) text = "Invalid or missing value in -N:x. \x22x\x22 should be 0..9";
    set_ending_reason(n == 1 ? "a bad switch on the command line" : "a bad -N switch");
    local_console_line("");
    local_console_line("Vexlor 2.66: Abnormal termination.");
    local_console_line("ERROR #" + number_text(n) + " " + text);
    local_console_line("");
    local_console_line("Use /? or -? for help with command line switches...");
    local_console_line("");
    // A BBS's log has the report only from standard error.
    local_console_ending("parameter \"" + parameter + "\": ERROR #" + std::to_string(n) + " " + text.str());
    halt(n);
}

void show_switch_help() {
    set_ending_reason("the help on the switches was asked for");
    local_console_line("");
    local_console_line(" Valid command line switches for all doors written with Vexlor Version 2.66");
    local_console_line("");
    local_console_line(" -A  Force no ANSI color switch");
    local_console_line(" -C  Force no carrier checking switch");
    local_console_line(" -D  Force no direct screen writes switch");
    local_console_line(" -L  Force local mode switch");
    local_console_line(" -N  Node number switch");
    local_console_line(" -T  Time limit override switch");
    local_console_line(" -Q  Local quiet mode switch");
    local_console_line(" -?  This help screen switch");
    local_console_line("");
    // The leading space and the 79 centred positions make a line of 80.
    local_console_line(" " + centre("[ Vexlor 2.66  Copyright (c) the Korven developers ]", 79, 0xC4));
    halt(0);
}
