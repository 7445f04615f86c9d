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

// Reads a display file with one byte of look-ahead. The end of the file and
// a Ctrl-Z both end it; a read error ends the door with a run-time error.
// The first HEAD_BYTES bytes are read at once, to see how the lines end.
class LookAheadReader {
public:
    static constexpr std::size_t HEAD_BYTES = 4096;

    explicit LookAheadReader(TextFile& f) : file_(f) { read_head(); }
    // No CR in the first HEAD_BYTES bytes: the file's lines end in LF
    // alone, as a file written on Linux.
    bool lf_lined() const { return lf_lined_; }
    // The next byte without taking it; false at the end.
    bool look(uint8_t& c) {
        if (!has_next_ && !ended_) {
            // Read into locals: the reader's own fields stay where the
            // compiler keeps them (in registers, across the calls of the
            // loop), and so does a byte taken from the buffer.
            uint8_t b = 0;
            if (head_pos_ < head_size_) [[unlikely]] {
                next_ = head_[head_pos_++];
                has_next_ = true;
            } else if (head_ended_) [[unlikely]] {
                ended_ = true;
            } else if (take_buffered_char(file_, b)) [[likely]] {
                next_ = b;
                has_next_ = true;
            } else if (const int slow = read_slowly(file_); slow >= 0) {
                next_ = static_cast<uint8_t>(slow);
                has_next_ = true;
            } else {
                ended_ = true;
            }
        }
        c = next_;
        return has_next_;
    }
    void take() { has_next_ = false; }

private:
    void read_head() {
        while (head_size_ < HEAD_BYTES) {
            uint8_t b = 0;
            if (!take_buffered_char(file_, b)) {
                const int slow = read_slowly(file_);
                if (slow < 0) {
                    head_ended_ = true;
                    break;
                }
                b = static_cast<uint8_t>(slow);
            }
            head_[head_size_++] = b;
        }
        lf_lined_ = std::memchr(head_.data(), CR, head_size_) == nullptr;
    }

    // read_char's long way: the byte, or -1 at the end (a read error ends
    // the door).
    [[gnu::noinline]] static int read_slowly(TextFile& f) {
        uint8_t b = 0;
        uint16_t error = 0;
        if (read_char(f, b, error)) return b;
        io_check(error, f.name);
        return -1;
    }

    TextFile& file_;
    uint8_t next_ = 0;
    bool has_next_ = false;
    bool ended_ = false;
    std::array<uint8_t, HEAD_BYTES> head_;
    std::size_t head_size_ = 0, head_pos_ = 0;
    bool head_ended_ = false;   // the file ends within the head
    bool lf_lined_ = false;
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
    LookAheadReader reader(f);
    const bool lf_lined = reader.lf_lined();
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
