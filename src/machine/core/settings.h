// Machine settings, read from the environment. A bad value stops start-up
// with one line naming the variable and what it accepts, and exit code 3.
#pragma once

#include <optional>
#include <string>

namespace settings {

// The exit code of a bad setting.
constexpr int BAD_SETTING_EXIT_CODE = 3;

// The raw value of a setting (nullopt when unset or empty).
std::optional<std::string> get(const char* name);
// Prints "korven: NAME=value: accepts ..." to stderr and ends the process.
[[noreturn]] void bad_value(const char* name, const std::string& value, const char* accepts);
// Prints "korven: NAME=value: why" to stderr and ends the process (a value of
// the right form that cannot be used here).
[[noreturn]] void unusable_value(const char* name, const std::string& value, const std::string& why);
bool flag(const char* name, bool default_value);   // 1/0, yes/no, on/off, true/false

// Start-up checks. Each setting's check stands beside the code that reads
// it, as a Check object at namespace scope; check_all() runs every one at
// start, so a bad value stops the program in every mode, also for a part
// the run never uses. A check reads its setting (or family of settings, such
// as VEXLOR_COM1..8) and ends the program through bad_value.
using CheckFn = void (*)(const char* name);
class Check {
public:
    Check(const char* name, CheckFn check);
};
// The check of a 1/0 setting.
void check_flag(const char* name);
// Runs every check, in the order of their names.
void check_all();

}  // namespace settings
