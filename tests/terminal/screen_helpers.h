// Local screen helpers for the terminal tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "machine/core/memory.h"
#include "machine/video/crt.h"

namespace screen {

// Row y (1-based) of the local screen as CP437 bytes, trailing spaces removed.
inline std::string row(int y) {
    std::string s;
    for (int x = 0; x < crt::screen_cols(); ++x) s += static_cast<char>(crt::char_at(static_cast<uint8_t>(x), static_cast<uint8_t>(y - 1)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline uint8_t attr(int x, int y) { return crt::attr_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }
inline uint8_t ch(int x, int y) { return crt::char_at(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1)); }

inline std::pair<int, int> cursor() { return {crt::wherex(), crt::wherey()}; }

// Fills every cell of the colour text screen with c in attribute a, straight into video memory.
inline void fill(uint8_t c, uint8_t a) {
    uint8_t* v = mem_ptr(0xB800, 0);
    for (int i = 0; i < crt::screen_cols() * crt::screen_rows(); ++i) {
        v[2 * i] = c;
        v[2 * i + 1] = a;
    }
}

}  // namespace screen
