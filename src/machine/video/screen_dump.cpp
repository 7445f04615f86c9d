/*
 * Turns the current screen into dump text and parses such text back into a ScreenDump. Writing a
 * file goes through screen_dump_text, reading one through parse_screen_dump. The text stores no
 * sizes, so the parser finds the two halves by line count alone, and both must have one line for
 * each row.
 */
#include "machine/video/screen_dump.h"

#include <fstream>
#include <sstream>

#include "machine/video/crt.h"
#include "machine/video/video.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool ScreenDump::contains(const std::string& text) const {
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

std::string screen_dump_text() {
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t rows = video::rows(), cols = video::cols();
    std::string out;
    for (uint8_t r = 0; r < rows; ++r) {
        std::string line = crt::row_text(r);
        // On a row of spaces the search gives npos, and npos + 1 wraps to 0, so the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    out += '\n';
    for (uint8_t r = 0; r < rows; ++r) {
        const uint8_t* cells = video::cell(0, r);
        for (uint8_t c = 0; c < cols; ++c) {
            out += digits[cells[2 * c + 1] >> 4];
            out += digits[cells[2 * c + 1] & 0x0F];
        }
        out += '\n';
    }
    return out;
}

bool write_screen_dump(const std::string& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << screen_dump_text();
    // Flushing here lets a late write error, such as a full disk, show in the result.
    return static_cast<bool>(f.flush());
}

// Works in a local ScreenDump, so out is untouched when the text is refused.
bool parse_screen_dump(const std::string& text, ScreenDump& out) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line end still counts, and a final line end adds no empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // n text rows, the empty line and n attribute rows always make an odd count: 25 rows give 51
    // lines, and lines[25] must be empty.
    if (lines.size() < 3 || lines.size() % 2 == 0) return false;
    const std::size_t n = lines.size() / 2;
    if (!lines[n].empty()) return false;
    ScreenDump d;
    d.rows.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t r = 0; r < n; ++r) {
        const std::string& hex = lines[n + 1 + r];
        if (hex.size() % 2) return false;
        std::vector<uint8_t> attrs;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
            if (hi < 0 || lo < 0) return false;
            attrs.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        d.attributes.push_back(std::move(attrs));
    }
    out = std::move(d);
    return true;
}

bool read_screen_dump(const std::string& path, ScreenDump& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    return parse_screen_dump(ss.str(), out);
}
