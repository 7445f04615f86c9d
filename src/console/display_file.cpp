#include "console/display_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "basics/text_format.h"
#include "basics/time_slice.h"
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

// The first bytes of a display file, read at once to see how its lines end
// (the file is then read again from its start).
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

// The bytes of a display file: the head first, then the file's buffer, each
// as a range at hand. The end of the file and a Ctrl-Z both end it; a read
// error ends the door with a run-time error.
class FileBytes {
public:
    FileBytes(TextFile& f, const FileHead& head)
        : file_(f), pos_(head.bytes.data()), end_(pos_ + head.size), ends_in_head_(head.whole_file) {}
    // The bytes at hand, at least one (the first no Ctrl-Z; a Ctrl-Z further
    // on ends them); false at the end.
    bool at_hand(const uint8_t*& pos, const uint8_t*& end) {
        if (pos_ == end_) [[unlikely]]
            refill();
        if (pos_ == end_ || *pos_ == TEXT_END_MARK) return false;
        pos = pos_;
        end = end_;
        return true;
    }
    void take(std::size_t n) { pos_ += n; }
    // The next byte without taking it; false at the end.
    bool look(uint8_t& c) {
        const uint8_t *pos, *end;
        if (!at_hand(pos, end)) return false;
        c = *pos;
        return true;
    }

private:
    // The file's buffer, after the head or once it has all been taken.
    [[gnu::noinline]] void refill() {
        if (ended_) return;
        if (in_head_) {
            in_head_ = false;
            if (ends_in_head_) {
                ended_ = true;
                return;
            }
            if (file_.buf_pos < file_.buf_end) {
                pos_ = file_.buffer + file_.buf_pos;
                end_ = file_.buffer + file_.buf_end;
                return;
            }
        }
        file_.buf_pos = file_.buf_end;
        if (read_slowly(file_) < 0) {
            ended_ = true;
            return;
        }
        // The byte read the long way stands in the buffer just before buf_pos.
        pos_ = file_.buffer + file_.buf_pos - 1;
        end_ = file_.buffer + file_.buf_end;
    }

    TextFile& file_;
    const uint8_t* pos_;
    const uint8_t* end_;
    bool in_head_ = true;
    bool ends_in_head_;
    bool ended_ = false;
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

// What a line of the file sends: its bytes, gathered to go to both sides
// at once, and the line end after them.
class LineOut {
public:
    static constexpr std::size_t PIECE = 4096;   // a longer line goes in pieces

    void push(uint8_t c) { append(&c, 1); }
    void append(const uint8_t* p, std::size_t n) {
        while (n > 0) {
            if (used_ == PIECE) send_piece();
            const std::size_t k = std::min(n, PIECE - used_);
            std::memcpy(bytes_.data() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
        }
    }
    // The line's bytes to both sides, then the line end of new_line (with
    // print's carrier check before it): one block to the caller.
    void end_line() {
        local_write_block(local_screen, bytes_.data(), used_);
        if (carrier_check && !carrier_present(door_port)) carrier_lost();
        local_write_block(local_screen, CR_LF, 2);
        std::memcpy(bytes_.data() + used_, CR_LF, 2);
        if (!local_mode) send_bytes(bytes_.data(), used_ + 2);
        used_ = 0;
    }

private:
    static constexpr uint8_t CR_LF[2] = {CR, LF};
    void send_piece() {
        local_write_block(local_screen, bytes_.data(), used_);
        if (!local_mode) send_bytes(bytes_.data(), used_);
        used_ = 0;
    }
    std::array<uint8_t, PIECE + 2> bytes_;
    std::size_t used_ = 0;
};

// The first line end or Ctrl-Z in [pos, end), or end.
const uint8_t* line_stop(const uint8_t* pos, const uint8_t* end, uint8_t line_end) {
    const std::size_t n = static_cast<std::size_t>(end - pos);
    const auto* at_end = static_cast<const uint8_t*>(std::memchr(pos, line_end, n));
    const uint8_t* stop = at_end ? at_end : end;
    const auto* mark = static_cast<const uint8_t*>(std::memchr(pos, TEXT_END_MARK, static_cast<std::size_t>(stop - pos)));
    return mark ? mark : stop;
}

// A line ends before a CR (and its LF), or in a file of LF-lined lines
// before an LF, whose every LF goes out as CR LF. The carrier is looked at
// before each line.
void show_open_file(TextFile& f, bool more_prompt) {
    FileHead head;
    read_head(f, head);
    const bool lf_lined = head.lf_lined();
    // Read again from the start, the head is not kept: what another node
    // writes meanwhile shows as the read-ahead beneath lets it (a file that
    // cannot go back is shown from the head).
    if (rewind_text(f) == 0) head = FileHead{};
    FileBytes reader(f, head);
    const uint8_t line_end = lf_lined ? LF : CR;
    const uint16_t prompt_after = static_cast<uint16_t>(caller.screen_length() - 1);
    uint8_t lines = 0;
    LineOut out;
    const uint8_t *pos, *end;
    while (reader.at_hand(pos, end)) {
        if (carrier_check && !carrier_present(door_port)) break;
        // The first byte is the line's whatever it is.
        const uint8_t first = *pos;
        reader.take(1);
        if (first == LF && lf_lined) out.push(CR);
        out.push(first);
        while (reader.at_hand(pos, end)) {
            const uint8_t* stop = line_stop(pos, end, line_end);
            out.append(pos, static_cast<std::size_t>(stop - pos));
            reader.take(static_cast<std::size_t>(stop - pos));
            if (stop < end) break;
        }
        uint8_t next = 0;
        if (reader.look(next) && next == line_end) {
            reader.take(1);
            if (!lf_lined && reader.look(next) && next == LF) reader.take(1);
        }
        out.end_line();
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
