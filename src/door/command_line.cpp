#include "door/command_line.h"

#include "door/door_start.h"
#include "door/door_state.h"
#include "machine/crt.h"

bool no_carrier_check_switch = false;

namespace {

std::vector<std::string> parameters;

// The switch letter of a parameter in upper case; a parameter that is no
// switch ends the program with ERROR #1.
char switch_letter(const std::string& p) {
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) abnormal_termination(1);
    char c = p[1];
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void set_command_line(int argc, const char* const* argv) {
    parameters.clear();
    for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
}

void set_command_line(const std::vector<std::string>& p) { parameters = p; }

const std::vector<std::string>& command_line() { return parameters; }

void first_command_line_pass() {
    for (const std::string& p : parameters) {
        switch (switch_letter(p)) {
            case '?':
                show_switch_help();
            case 'D':
                crt::direct_video = false;
                break;
            case 'N':
                if (p.size() > 3) abnormal_termination(2);
                node_number = p.size() == 3 && p[2] >= '0' && p[2] <= '9' ? static_cast<uint8_t>(p[2] - '0') : 0;
                break;
            case 'Q':
                strip_bells = true;
                break;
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
