// The local terminal as a keyboard: raw mode, and the decoder that turns
// the bytes a terminal sends (xterm/VT sequences with modifiers, UTF-8) into
// PC keys (character, scan code and the shift bits held for that key).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PcKey {
    uint8_t character = 0;
    uint8_t scan = 0;
    uint8_t shift = 0;   // keyboard:: shift bits that were held (Shift, Ctrl, Alt)
    friend bool operator==(const PcKey&, const PcKey&) = default;
};

// Decodes a terminal's byte stream:
// - ESC [ or ESC O sequences: arrows, Home, End, PgUp, PgDn, Insert, Delete,
//   F1-F12 (xterm ESC O P..S and ESC [ 1 ; m P..S, vt220 and rxvt ESC [ 11~
//   ..24~, the Linux console's ESC [ [ A..E), Shift+Tab (ESC [ Z), each with
//   the xterm modifier parameter (";2" Shift, ";3" Alt, ";5" Ctrl ...) or in
//   rxvt's forms (ESC [ a..d Shift and ESC O a..d Ctrl with an arrow, ESC [ n
//   $ / ^ / @ Shift / Ctrl / both with a key of ESC [ n ~; rxvt's ESC before
//   a sequence for Alt is not taken: ESC then an arrow stays Esc and the
//   arrow); these give character 0 and the PC scan code of the key
//   (with Shift, Ctrl or Alt, the scan code of that combination) and the
//   shift bits held; unknown sequences are dropped;
// - ESC and a printable key: Alt with that key (character 0, its scan code;
//   a number-row key's Alt code with Shift or not, a space for Alt+Space);
// - 7Fh and 08h: Backspace (8, 0Eh); CR: Enter (13, 1Ch); LF: Ctrl+Enter
//   (10, 1Ch); TAB (9, 0Fh); other control characters as Ctrl with a letter;
// - printable ASCII with the scan code of its key on a US keyboard; UTF-8
//   characters as their CP437 byte (scan 0), dropped when CP437 lacks them
//   or has them in a control code's place.
// A sequence that has not ended is held; flush() gives out what is held:
// a lone ESC is the Esc key (27, scan 01h), ESC [ and ESC O alone are Alt+[
// and Alt+O, a longer sequence cut short is dropped.
class KeyDecoder {
public:
    void feed(uint8_t byte, std::vector<PcKey>& out);
    void feed(const std::string& bytes, std::vector<PcKey>& out) {
        for (unsigned char b : bytes) feed(b, out);
    }
    bool holding() const { return !held_.empty(); }
    void flush(std::vector<PcKey>& out);

    // The key a single byte stands for on its own.
    static PcKey plain_key(uint8_t byte);

private:
    void finish_escape(uint8_t final_byte, std::vector<PcKey>& out);
    void finish_utf8(std::vector<PcKey>& out);
    bool rxvt_number() const;   // ESC [ and digits only
    std::string held_;
};

// Raw mode for a terminal descriptor (no echo, no line editing, no signals,
// bytes as they come; output processing stays on). The modes found the
// first time are kept: raw mode is made from them again each time, and
// terminal_restore() puts them back (safe to call more than once).
bool terminal_make_raw(int fd);
void terminal_restore();
// The kept modes back on the terminal while another program has it; they
// stay kept, so that neither raw mode nor the end takes over what that
// program leaves on the terminal.
void terminal_put_back();
// Terminal size in columns and rows (false when fd is no terminal).
bool terminal_size(int fd, int& cols, int& rows);
