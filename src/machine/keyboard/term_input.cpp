#include "machine/keyboard/term_input.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "machine/keyboard/keyboard.h"
#include "machine/core/cp437.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr std::size_t max_held = 24;   // longer sequences are dropped

// Scan codes of the printable ASCII keys on a US keyboard, 20h..7Eh.
constexpr uint8_t ascii_scan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ' '../
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                                      // 0..9
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                                        // :;<=>?@
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // A..M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // N..Z
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                                              // [\]^_`
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // a..m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // n..z
    0x1A, 0x2B, 0x1B, 0x29,                                                                          // {|}~
};

uint8_t scan_of(uint8_t c) { return c >= 0x20 && c <= 0x7E ? ascii_scan[c - 0x20] : 0; }

// Navigation keys: scan code plain, with Ctrl, with Alt.
struct NavKey {
    uint8_t plain, ctrl, alt;
};
constexpr NavKey NAV_UP{0x48, 0x8D, 0x98}, NAV_DOWN{0x50, 0x91, 0xA0}, NAV_LEFT{0x4B, 0x73, 0x9B},
    NAV_RIGHT{0x4D, 0x74, 0x9D}, NAV_HOME{0x47, 0x77, 0x97}, NAV_END{0x4F, 0x75, 0x9F}, NAV_PGUP{0x49, 0x84, 0x99},
    NAV_PGDN{0x51, 0x76, 0xA1}, NAV_INS{0x52, 0x92, 0xA2}, NAV_DEL{0x53, 0x93, 0xA3};

// xterm modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta) to shift bits.
uint8_t shift_bits(int modifier) {
    if (modifier < 2) return 0;
    int m = modifier - 1;
    uint8_t bits = 0;
    if (m & 1) bits |= keyboard::LEFT_SHIFT;
    if (m & (2 | 8)) bits |= keyboard::ALT;
    if (m & 4) bits |= keyboard::CTRL;
    return bits;
}

PcKey nav_key(const NavKey& k, uint8_t bits) {
    uint8_t scan = (bits & keyboard::ALT) ? k.alt : (bits & keyboard::CTRL) ? k.ctrl : k.plain;
    return PcKey{0, scan, bits};
}

// Function key n (1..12).
PcKey function_key(int n, uint8_t bits) {
    uint8_t scan;
    if (n <= 10) {
        uint8_t i = static_cast<uint8_t>(n - 1);
        scan = (bits & keyboard::ALT) ? 0x68 + i : (bits & keyboard::CTRL) ? 0x5E + i
                                                 : (bits & keyboard::LEFT_SHIFT) ? 0x54 + i : 0x3B + i;
    } else {
        uint8_t i = static_cast<uint8_t>(n - 11);
        scan = (bits & keyboard::ALT) ? 0x8B + i : (bits & keyboard::CTRL) ? 0x89 + i
                                                 : (bits & keyboard::LEFT_SHIFT) ? 0x87 + i : 0x85 + i;
    }
    return PcKey{0, scan, bits};
}

// The number-row key's own byte for one it gives with Shift ('*' is on the 8).
uint8_t number_row_key(uint8_t c) {
    static constexpr char shifted[] = "!@#$%^&*()_+", plain[] = "1234567890-=";
    for (std::size_t i = 0; shifted[i] != 0; ++i)
        if (c == static_cast<uint8_t>(shifted[i])) return static_cast<uint8_t>(plain[i]);
    return c;
}

// Alt with the key that sends byte c, as a PC gives it (Alt with a number-row
// key is that key's Alt code, Shift or not; Alt+Space is a space); false
// when there is none.
bool alt_key(uint8_t c, PcKey& key) {
    c = number_row_key(c);
    if (c == ' ') key = PcKey{' ', 0x39, keyboard::ALT};
    else if (c >= '1' && c <= '9') key = PcKey{0, static_cast<uint8_t>(0x78 + c - '1'), keyboard::ALT};
    else if (c == '0') key = PcKey{0, 0x81, keyboard::ALT};
    else if (c == '-') key = PcKey{0, 0x82, keyboard::ALT};
    else if (c == '=') key = PcKey{0, 0x83, keyboard::ALT};
    else if (c == 0x7F || c == 0x08) key = PcKey{0, 0x0E, keyboard::ALT};
    else if (c == '\r') key = PcKey{0, 0x1C, keyboard::ALT};
    else if (c == '\t') key = PcKey{0, 0xA5, keyboard::ALT};
    else if (scan_of(c)) key = PcKey{0, scan_of(c), keyboard::ALT};
    else return false;
    return true;
}

}  // namespace

PcKey KeyDecoder::plain_key(uint8_t c) {
    switch (c) {
        case '\r': return PcKey{13, 0x1C, 0};
        case '\n': return PcKey{10, 0x1C, 0};
        case 0x08:
        case 0x7F: return PcKey{8, 0x0E, 0};
        case '\t': return PcKey{9, 0x0F, 0};
        case ESC: return PcKey{27, 0x01, 0};
        case 0x00: return PcKey{0, 0x03, 0};
        case 0x1C: return PcKey{0x1C, 0x2B, 0};
        case 0x1D: return PcKey{0x1D, 0x1B, 0};
        case 0x1E: return PcKey{0x1E, 0x07, 0};
        case 0x1F: return PcKey{0x1F, 0x0C, 0};
        default: break;
    }
    if (c < 0x20) return PcKey{c, scan_of(static_cast<uint8_t>('a' + c - 1)), 0};
    return PcKey{c, scan_of(c), 0};
}

void KeyDecoder::feed(uint8_t b, std::vector<PcKey>& out) {
    if (held_.empty()) {
        if (b == ESC || (b >= 0xC2 && b <= 0xF4))
            held_.push_back(static_cast<char>(b));
        else
            out.push_back(plain_key(b));
        return;
    }
    const uint8_t first = static_cast<uint8_t>(held_[0]);
    if (first != ESC) {
        // UTF-8 continuation.
        if ((b & 0xC0) != 0x80) {
            flush(out);
            feed(b, out);
            return;
        }
        held_.push_back(static_cast<char>(b));
        std::size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
        if (held_.size() == need) finish_utf8(out);
        return;
    }
    if (held_.size() == 1) {
        if (b == '[' || b == 'O') {
            held_.push_back(static_cast<char>(b));
            return;
        }
        held_.clear();
        PcKey k;
        if (b == ESC) {
            // An Esc. (rxvt's Alt with an arrow, ESC ESC [ A, is not taken:
            // an Esc typed before an arrow must stay an Esc.)
            out.push_back(plain_key(ESC));
            held_.push_back(static_cast<char>(ESC));
        } else if (alt_key(b, k)) {
            out.push_back(k);
        } else {
            out.push_back(plain_key(ESC));
            feed(b, out);
        }
        return;
    }
    // Inside ESC [ or ESC O.
    if (held_.size() == 2 && held_[1] == '[' && b == '[') {   // the Linux console's ESC [ [ A..E
        held_.push_back(static_cast<char>(b));
        return;
    }
    if (b == '$' && rxvt_number()) {   // rxvt's ESC [ n $: the key with Shift
        finish_escape(b, out);
        return;
    }
    if (b >= 0x20 && b <= 0x3F && held_.size() < max_held) {
        held_.push_back(static_cast<char>(b));
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {
        finish_escape(b, out);
        return;
    }
    // A control byte or an overlong sequence: what was held is no key.
    held_.clear();
    if (b < 0x20 || b >= 0x80) feed(b, out);
}

bool KeyDecoder::rxvt_number() const {
    if (held_.size() < 3 || held_[1] != '[') return false;
    for (std::size_t i = 2; i < held_.size(); ++i)
        if (held_[i] < '0' || held_[i] > '9') return false;
    return true;
}

void KeyDecoder::finish_escape(uint8_t f, std::vector<PcKey>& out) {
    const bool ss3 = held_[1] == 'O';
    const bool linux_fkey = held_.size() >= 3 && held_[2] == '[';
    // Parameters: numbers separated by ';'.
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false;
    for (std::size_t i = linux_fkey ? 3 : 2; i < held_.size(); ++i) {
        char c = held_[i];
        if (c >= '0' && c <= '9') {
            if (count < 4 && params[count] < 1000) params[count] = params[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            ++count;
            any = true;
        }
    }
    if (any) ++count;
    held_.clear();
    if (linux_fkey) {
        if (f >= 'A' && f <= 'E') out.push_back(function_key(f - 'A' + 1, 0));
        return;
    }
    // The modifier: second parameter (ESC [ 1 ; 5 A), or the only one in ESC O 5 P.
    int modifier = count >= 2 ? params[1] : (ss3 && count == 1 ? params[0] : 0);
    uint8_t bits = shift_bits(modifier);
    // rxvt: ESC [ a..d Shift and ESC O a..d Ctrl with an arrow; ESC [ n $, ^
    // and @ the key of ESC [ n ~ with Shift, Ctrl and both.
    if (f >= 'a' && f <= 'd' && count == 0) {
        bits |= ss3 ? keyboard::CTRL : keyboard::LEFT_SHIFT;
        f = static_cast<uint8_t>("ABCD"[f - 'a']);
    } else if ((f == '$' || f == '^' || f == '@') && !ss3 && count == 1) {
        if (f != '^') bits |= keyboard::LEFT_SHIFT;
        if (f != '$') bits |= keyboard::CTRL;
        f = '~';
    }
    switch (f) {
        case 'A': out.push_back(nav_key(NAV_UP, bits)); return;
        case 'B': out.push_back(nav_key(NAV_DOWN, bits)); return;
        case 'C': out.push_back(nav_key(NAV_RIGHT, bits)); return;
        case 'D': out.push_back(nav_key(NAV_LEFT, bits)); return;
        case 'H': out.push_back(nav_key(NAV_HOME, bits)); return;
        case 'F': out.push_back(nav_key(NAV_END, bits)); return;
        case 'P': case 'Q': case 'R': case 'S':
            out.push_back(function_key(f - 'P' + 1, bits));
            return;
        case 'Z':
            if (!ss3) out.push_back(PcKey{0, 0x0F, static_cast<uint8_t>(bits | keyboard::LEFT_SHIFT)});
            return;
        case 'M':
            if (ss3) out.push_back(PcKey{13, 0x1C, bits});   // keypad Enter
            return;
        case '~':
            if (ss3) return;
            switch (params[0]) {
                case 1: case 7: out.push_back(nav_key(NAV_HOME, bits)); return;
                case 4: case 8: out.push_back(nav_key(NAV_END, bits)); return;
                case 2: out.push_back(nav_key(NAV_INS, bits)); return;
                case 3: out.push_back(nav_key(NAV_DEL, bits)); return;
                case 5: out.push_back(nav_key(NAV_PGUP, bits)); return;
                case 6: out.push_back(nav_key(NAV_PGDN, bits)); return;
                case 11: case 12: case 13: case 14: case 15:
                    out.push_back(function_key(params[0] - 10, bits));
                    return;
                case 17: case 18: case 19: case 20: case 21:
                    out.push_back(function_key(params[0] - 11, bits));
                    return;
                case 23: case 24:
                    out.push_back(function_key(params[0] - 12, bits));
                    return;
                default: return;
            }
        default:
            return;   // a report or a key this keyboard does not have
    }
}

void KeyDecoder::finish_utf8(std::vector<PcKey>& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(held_.data());
    uint32_t u;
    if (held_.size() == 2) u = ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    else if (held_.size() == 3) u = ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    else u = ((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
    held_.clear();
    // A glyph whose CP437 place is a control code's (U+266A is 0Dh) is no key:
    // typed, it would act as that control (Enter).
    uint8_t c;
    if (u >= 0x80 && unicode_to_cp437(u, c) && c >= 0x80) out.push_back(PcKey{c, 0, 0});
}

void KeyDecoder::flush(std::vector<PcKey>& out) {
    if (held_.empty()) return;
    std::string held;
    held.swap(held_);
    if (static_cast<uint8_t>(held[0]) == ESC) {
        // A lone Esc; ESC [ and ESC O alone are Alt with that key; a sequence
        // cut short is dropped.
        PcKey k;
        if (held.size() == 1)
            out.push_back(plain_key(ESC));
        else if (held.size() == 2 && alt_key(static_cast<uint8_t>(held[1]), k))
            out.push_back(k);
    } else {
        // A cut UTF-8 character: the bytes as they are.
        for (unsigned char b : held) out.push_back(PcKey{b, 0, 0});
    }
}

namespace {
bool saved_valid = false;
int saved_fd = -1;
termios saved_modes{};
}  // namespace

bool terminal_make_raw(int fd) {
    termios t{};
    if (saved_valid && saved_fd == fd) {
        t = saved_modes;   // from the modes found at the start, whatever a program left since
    } else {
        if (tcgetattr(fd, &t) != 0) return false;
        saved_modes = t;
        saved_fd = fd;
        saved_valid = true;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Output processing stays on: a line another part prints (an error on
    // stderr) still starts at the left margin.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

void terminal_put_back() {
    if (saved_valid) tcsetattr(saved_fd, TCSANOW, &saved_modes);
}

void terminal_restore() {
    if (!saved_valid) return;
    tcsetattr(saved_fd, TCSANOW, &saved_modes);
    saved_valid = false;
}

bool terminal_size(int fd, int& cols, int& rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}
