#include "console/display_file.h"

#include <array>
#include <cstring>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "console/keys.h"
#include "machine/core/process.h"
#include "machine/dos/files.h"
#include "serial/port_ops.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"
#include "terminal/shared_text.h"

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

// read_char's long way: the byte, or -1 at the end (a read error ends the
// door).
[[gnu::noinline]] int read_slowly(TextFile& f) {
    uint8_t b = 0;
    uint16_t error = 0;
    if (read_char(f, b, error)) return b;
    io_check(error, f.name);
    return -1;
}

// The first bytes of a display file, read at once to see how its lines end.
struct FileHead {
    static constexpr std::size_t BYTES = 4096;
    std::array<uint8_t, BYTES> bytes;
    std::size_t size = 0;
    bool whole_file = false;   // the file (or its text, before a Ctrl-Z) ends within them
    // No CR among them: the lines end in LF alone, as in a file written on Linux.
    bool lf_lined() const { return std::memchr(bytes.data(), CR, size) == nullptr; }
};

[[gnu::noinline]] void read_head(TextFile& f, FileHead& head) {
    while (head.size < FileHead::BYTES) {
        uint8_t b = 0;
        if (!take_buffered_char(f, b)) {
            const int slow = read_slowly(f);
            if (slow < 0) {
                head.whole_file = true;
                return;
            }
            b = static_cast<uint8_t>(slow);
        }
        head.bytes[head.size++] = b;
    }
}

// Reads a display file with one byte of look-ahead: the head first, then the
// file's buffer, both through one range of bytes. The end of the file and a
// Ctrl-Z both end it; a read error ends the door with a run-time error.
class LookAheadReader {
public:
    LookAheadReader(TextFile& f, const FileHead& head)
        : file_(f), pos_(head.bytes.data()), end_(pos_ + head.size), ends_in_head_(head.whole_file) {}
    // The next byte without taking it; false at the end.
    bool look(uint8_t& c) {
        if (!has_next_ && !ended_) {
            // The range is a pair of values: the reader's own fields stay
            // where the compiler keeps them (in registers, across the calls
            // of the loop).
            if (pos_ < end_ && *pos_ != TEXT_END_MARK) [[likely]] {
                next_ = *pos_++;
                has_next_ = true;
            } else {
                const Refill r = refill(file_, in_head_ ? nullptr : pos_, in_head_ && ends_in_head_);
                in_head_ = false;
                pos_ = r.pos;
                end_ = r.end;
                if (r.byte >= 0) {
                    next_ = static_cast<uint8_t>(r.byte);
                    has_next_ = true;
                } else {
                    ended_ = true;
                }
            }
        }
        c = next_;
        return has_next_;
    }
    void take() { has_next_ = false; }

private:
    struct Refill {
        const uint8_t* pos;
        const uint8_t* end;
        int byte;   // -1 at the end
    };
    // The next byte the long way, and the file's buffer after it. taken_to:
    // how far the buffer was taken (nullptr: the head was).
    [[gnu::noinline]] static Refill refill(TextFile& f, const uint8_t* taken_to, bool ended) {
        if (ended) return {nullptr, nullptr, -1};
        if (taken_to) f.buf_pos = static_cast<uint16_t>(taken_to - f.buffer);
        const int b = read_slowly(f);
        return {f.buffer + f.buf_pos, f.buffer + f.buf_end, b};
    }

    TextFile& file_;
    const uint8_t* pos_;
    const uint8_t* end_;
    uint8_t next_ = 0;
    bool has_next_ = false;
    bool ended_ = false;
    bool in_head_ = true;
    bool ends_in_head_;
};

bool open_shared(TextFile& f, const PString& name) {
    const uint8_t saved_mode = file_mode;
    assign_shared_text(f, name, true, true);
    const uint16_t error = reset_with_retries(f, DISPLAY_FILE_ATTEMPTS);
    file_mode = saved_mode;   // the door's own files keep their sharing
    return error == 0;
}

// After a line: the More prompt when the screen is full. False when the
// answer was "N" (the display ends).
bool more_continues() {
    save_cursor();
    print("More [Y/n] >");
    const uint8_t answer = get_key();
    if (answer == 'N' || answer == 'n') {
        new_line();
        return false;
    }
    restore_cursor();
    return true;
}

// One byte of the file to both sides.
inline void show_byte(uint8_t c, bool through_ansi_sys) {
    if (!local_mode) send_byte(c);
    local_write_char(local_screen, c, through_ansi_sys);
}

// A line ends before a CR (and its LF), or in a file of LF-lined lines
// before an LF, whose every LF goes out as CR LF.
void show_open_file(TextFile& f, bool more_prompt) {
    FileHead head;
    read_head(f, head);
    LookAheadReader reader(f, head);
    const bool lf_lined = head.lf_lined();
    const uint8_t line_end = lf_lined ? LF : CR;
    const uint16_t prompt_after = static_cast<uint16_t>(caller.screen_length() - 1);
    uint8_t lines = 0;
    uint8_t c = 0;
    bool through_ansi_sys = local_through_ansi_sys(local_screen);   // asked again each line
    while (reader.look(c)) {
        if (carrier_check && !carrier_present(door_port)) break;
        reader.take();
        if (c == LF && lf_lined) show_byte(CR, through_ansi_sys);
        show_byte(c, through_ansi_sys);
        uint8_t next = 0;
        const bool more_bytes = reader.look(next);
        if (more_bytes && next != line_end) continue;
        if (more_bytes) {
            reader.take();
            if (!lf_lined && reader.look(next) && next == LF) reader.take();
        }
        new_line();
        through_ansi_sys = local_through_ansi_sys(local_screen);
        ++lines;
        if (lines >= prompt_after && more_prompt) {
            if (!more_continues()) {
                (void)close(f);
                discard_input();
                return;
            }
            lines = 0;
        }
    }
    (void)close(f);
}

PString cut_name(const PString& name) { return name.substr(0, dos::PATH_MAX_CHARS); }

}  // namespace

PString choose_display_file(const PString& name) {
    const PString base = cut_name(name);
    if (file_exists(base)) return base;
    if (ansi_enabled) {
        const PString ans = cut_name(base + ".ANS");
        if (file_exists(ans)) return ans;
    }
    const PString asc = cut_name(base + ".ASC");
    return file_exists(asc) ? asc : PString();
}

void show_file(const PString& name, bool more_prompt) {
    const PString chosen = choose_display_file(name);
    if (chosen.empty()) return;
    TextFile f;
    if (!open_shared(f, chosen)) return;
    show_open_file(f, more_prompt);
}
