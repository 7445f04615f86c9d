/*
 * Translates between code page 437 bytes and Unicode code points, and writes code points as UTF-8.
 * One glyph table serves both directions: a byte indexes it directly, while the reverse map is
 * built through that same lookup on first use and afterwards only read. Printable ASCII bypasses
 * the table both ways, so its zero entries for 20h to 7Eh are never returned.
 */
#include <unordered_map>

#include "machine/core/cp437.h"

namespace {

// Screen glyphs of code page 437.
constexpr uint16_t glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h..7Eh are ASCII (filled below), 7Fh the house.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

const std::unordered_map<uint32_t, uint8_t>& reverse_map() {
    static const std::unordered_map<uint32_t, uint8_t> map = [] {
        std::unordered_map<uint32_t, uint8_t> m;
        // Counting down lets the lower byte win should two share a glyph, as the later assignment
        // overwrites. Byte 0 stays out because its glyph, U+0020, belongs to byte 20h.
        for (int c = 255; c >= 1; --c) m[cp437_to_unicode(static_cast<uint8_t>(c))] = static_cast<uint8_t>(c);
        // Look-alikes a terminal or an editor may send for the same glyphs.
        m[0x03B2] = 0xE1;   // beta for sharp s
        m[0x2126] = 0xEA;   // ohm sign for omega
        m[0x2205] = 0xED;   // empty set for phi
        m[0x220A] = 0xEE;   // small element of for epsilon
        return m;
    }();
    return map;
}

}  // namespace

uint32_t cp437_to_unicode(uint8_t c) {
    if (c >= 0x20 && c < 0x7F) return c;
    return glyphs[c];
}

// The lead byte carries the length and the top bits, each further byte six more bits. U+2592 takes
// three: 2h makes E2, 16h makes 96, 12h makes 92.
void append_utf8(std::string& out, uint32_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

std::string cp437_to_utf8(const std::string& bytes) {
    std::string out;
    // Half as much again is a first guess: accented letters take two bytes and box drawing three,
    // so the string may still grow.
    out.reserve(bytes.size() + bytes.size() / 2);
    for (unsigned char c : bytes) {
        // 7Fh is not among these: it becomes the house, U+2302.
        if (c < 0x20)
            out.push_back(static_cast<char>(c));
        else
            append_utf8(out, cp437_to_unicode(c));
    }
    return out;
}

// c is written only on success. Control characters and U+007F have no entry and give false, so a
// caller that wants them passed through must do so itself.
bool unicode_to_cp437(uint32_t u, uint8_t& c) {
    if (u >= 0x20 && u < 0x7F) {
        c = static_cast<uint8_t>(u);
        return true;
    }
    auto& m = reverse_map();
    auto it = m.find(u);
    if (it == m.end()) return false;
    c = it->second;
    return true;
}
