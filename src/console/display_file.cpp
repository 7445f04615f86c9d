#include "console/display_file.h"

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
class LookAheadReader {
public:
    explicit LookAheadReader(TextFile& f) : file_(f) {}
    // The next byte without taking it; false at the end.
    bool look(uint8_t& c) {
        if (!has_next_ && !ended_) {
            // Read into locals: the reader's own fields stay where the
            // compiler keeps them (in registers, across the calls of the
            // loop), and so does a byte taken from the buffer.
            uint8_t b = 0;
            if (take_buffered_char(file_, b)) [[likely]] {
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

void show_open_file(TextFile& f, bool more_prompt) {
    LookAheadReader reader(f);
    const uint16_t prompt_after = static_cast<uint16_t>(caller.screen_length() - 1);
    uint8_t lines = 0;
    uint8_t c = 0;
    bool through_ansi_sys = local_through_ansi_sys(local_screen);   // asked again each line
    while (reader.look(c)) {
        if (carrier_check && !carrier_present(door_port)) break;
        reader.take();
        if (!local_mode) send_byte(c);
        local_write_char(local_screen, c, through_ansi_sys);
        uint8_t next = 0;
        const bool more_bytes = reader.look(next);
        if (more_bytes && next != CR) continue;
        if (more_bytes) {
            reader.take();
            if (reader.look(next) && next == LF) reader.take();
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
