// ASCII helpers shared by the machine's services (DOS names are compared
// without regard to the case of "a" to "z" only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// "a" to "z" as "A" to "Z", every other byte as it is.
inline uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }
inline char ascii_upper(char c) { return static_cast<char>(ascii_upper(static_cast<uint8_t>(c))); }

// A separator of a DOS path: a backslash, or "/", which this machine's DOS takes as well.
inline bool is_dos_slash(uint8_t c) { return c == '\\' || c == '/'; }

inline bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}
