// Machine settings, read from the environment once at start. A bad value
// stops start-up with one line naming the variable and what it accepts.
#pragma once

#include <optional>
#include <string>

namespace settings {
// The raw value of a setting (nullopt when unset or empty).
std::optional<std::string> get(const char* name);
// Prints "korven: NAME=value: accepts ..." to stderr and ends the process with exit code 255.
[[noreturn]] void bad_value(const char* name, const std::string& value, const char* accepts);
bool flag(const char* name, bool default_value);   // 1/0, yes/no, on/off, true/false
}  // namespace settings
