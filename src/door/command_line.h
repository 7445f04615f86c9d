// The kit's command-line switches, read in two passes around the loading of
// the host files.
#pragma once

#include <string>
#include <vector>

// The program's parameters (argv[1..]); the main program sets them once.
void set_command_line(int argc, const char* const* argv);
void set_command_line(const std::vector<std::string>& parameters);
const std::vector<std::string>& command_line();

// The node number the -N switches give, read without acting on any switch
// (0 without one), for what is said before the first pass.
uint8_t node_switch();
// First pass: -? (help; the parameter --help too), -D (BIOS video output),
// -N (node number), -Q (no bells).
void first_command_line_pass();
// Second pass: -A (no ANSI), -C (no carrier check), -L (local mode), -T (no time limit).
void second_command_line_pass();

// The command-line error report on the local screen, and its ERROR line with
// the parameter on standard error (local_console_ending); ends the program
// with exit code n.
[[noreturn]] void abnormal_termination(uint8_t n, const std::string& parameter);
// The help screen; ends the program with exit code 0.
[[noreturn]] void show_switch_help();

// -C was given: carrier checking stays off for the whole run.
extern bool no_carrier_check_switch;
