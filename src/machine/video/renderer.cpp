/*
 * Draws the PC text screen as terminal escape sequences, on a terminal or into a file or pipe.
 * After start(), an idle hook calls render(), which takes a view of video memory, lets
 * FrameBuilder turn the cells that differ from its record of the terminal into bytes, and writes
 * them out. That record covers cells, colours, cursor place, shape and visibility, so it must be
 * dropped whenever something else may have drawn on the terminal. Pausing and stopping both draw
 * the last screen and leave the cursor below it before the terminal gets its own mode back.
 */
#include "machine/video/renderer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "machine/core/clock.h"
#include "machine/core/idle.h"
#include "machine/core/machine.h"
#include "machine/core/process.h"
#include "machine/keyboard/term_input.h"
#include "machine/core/cp437.h"
#include "machine/video/console_socket.h"
#include "machine/video/crt.h"
#include "machine/video/term_resize.h"
#include "machine/video/video.h"

namespace {

// PC colours have blue in bit 0 and red in bit 2, ANSI the reverse, so those two bits swap: 1
// (blue) becomes 4, 6 (brown) becomes 3.
constexpr uint8_t pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) { out += std::to_string(n); }

// Ignores the attribute, so leave() counts a row of coloured spaces as empty.
bool blank_char(uint8_t c) { return c == 0 || c == ' ' || c == 0xFF; }

}  // namespace

// Sizes below 1 become 1. A change makes the next frame clear and redraw everything and recentres
// a cut view; the result tells render() to draw even when the screen itself is the same.
bool FrameBuilder::set_terminal_size(int cols, int rows) {
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    if (cols == term_cols_ && rows == term_rows_) return false;
    valid_ = false;
    cut_.reset();
    term_cols_ = cols;
    term_rows_ = rows;
    return true;
}

// Starts from a reset so that blinking from the previous attribute does not linger. Attribute 0x1E
// gives foreground 90 + 3 and background 40 + 4, thus "0;93;44"; bit 7 adds blinking.
void FrameBuilder::append_sgr(uint8_t attr, std::string& out) {
    const uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    out += "\x1b[0;";
    append_number(out, fg < 8 ? 30 + pc_to_ansi[fg] : 90 + pc_to_ansi[fg - 8]);
    out += ';';
    append_number(out, 40 + pc_to_ansi[bg]);
    if (attr & 0x80) out += ";5";
    out += 'm';
}

// Picks a short way from the recorded cursor place to the wanted one; a recorded -1 means unknown
// and leads to the absolute form.
void FrameBuilder::move_to(int col, int row, const Screen& s, std::string& out) {
    if (cur_row_ == row && cur_col_ >= 0) {
        if (col == cur_col_) return;
        if (col > cur_col_) {
            // A short gap of cells already shown in the current colours is cheaper to print again.
            const int gap = col - cur_col_;
            // Cells may be printed again only if the row's record is valid and they all have the
            // colours now set; otherwise the gap would change on the terminal.
            bool reprint = gap <= 4;
            const uint8_t* shown = &shown_[(static_cast<std::size_t>(row) * s.cols) * 2];
            for (int c = cur_col_; reprint && c < col; ++c) reprint = row_known_[row] && shown[2 * c + 1] == sgr_;
            if (reprint) {
                for (int c = cur_col_; c < col; ++c) append_utf8(out, cp437_to_unicode(shown[2 * c]));
            } else {
                out += "\x1b[";
                if (gap > 1) append_number(out, gap);
                out += 'C';
            }
        } else if (col == 0) {
            out += '\r';
        } else {
            out += "\x1b[";
            if (cur_col_ - col > 1) append_number(out, cur_col_ - col);
            out += 'D';
        }
        cur_col_ = col;
        return;
    }
    // The known column matters here: after the last column a terminal may or may not have wrapped
    // already, so a line feed could land a row too low.
    if (cur_row_ >= 0 && cur_col_ >= 0 && row == cur_row_ + 1 && col == 0) {
        out += "\r\n";
    } else {
        out += "\x1b[";
        append_number(out, row + 1);
        if (col > 0) {
            out += ';';
            append_number(out, col + 1);
        }
        out += 'H';
    }
    cur_col_ = col;
    cur_row_ = row;
}

void FrameBuilder::frame(const Screen& screen, std::string& out) {
    const Screen& s = cut_.compose(screen, term_cols_, term_rows_);
    const std::size_t row_bytes = static_cast<std::size_t>(s.cols) * 2;
    // The record restarts with the cleared terminal. Rows are marked unknown, so cells that happen
    // to equal the zero fill are still drawn.
    if (!valid_ || shown_cols_ != s.cols || shown_rows_ != s.rows) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        shown_.assign(row_bytes * s.rows, 0);
        row_known_.assign(s.rows, false);
        shown_cols_ = s.cols;
        shown_rows_ = s.rows;
        cur_col_ = cur_row_ = 0;
        sgr_ = -1;
        valid_ = true;
    }
    const int vis_cols = std::min(s.cols, term_cols_), vis_rows = std::min(s.rows, term_rows_);
    bool hidden_for_drawing = false;
    for (int r = 0; r < vis_rows; ++r) {
        const uint8_t* cells = s.cells + r * row_bytes;
        uint8_t* shown = &shown_[r * row_bytes];
        const bool known = row_known_[r];
        if (known && std::memcmp(shown, cells, row_bytes) == 0) continue;
        for (int c = 0; c < vis_cols; ++c) {
            const uint8_t ch = cells[2 * c], attr = cells[2 * c + 1];
            if (known && shown[2 * c] == ch && shown[2 * c + 1] == attr) continue;
            // Hidden before the first changed cell, so the cursor is not seen running over the
            // screen. A state of -1 (unknown) hides it too.
            if (!hidden_for_drawing && visible_ != 0) {
                out += "\x1b[?25l";
                visible_ = 0;
            }
            hidden_for_drawing = true;
            move_to(c, r, s, out);
            if (sgr_ != attr) {
                append_sgr(attr, out);
                sgr_ = attr;
            }
            append_utf8(out, cp437_to_unicode(ch));
            shown[2 * c] = ch;
            shown[2 * c + 1] = attr;
            if (++cur_col_ >= term_cols_) cur_col_ = -1;   // at the margin: where it stands depends on the terminal
        }
        // Takes in cells beyond the visible columns as well, so the row compares equal next time.
        std::memcpy(shown, cells, row_bytes);
        row_known_[r] = true;
    }
    const bool show = !s.cursor_hidden && s.cursor_col < vis_cols && s.cursor_row < vis_rows;
    if (show) {
        move_to(s.cursor_col, s.cursor_row, s, out);
        // The terminal's cursor styles: 1 is a blinking block, 3 a blinking underline.
        const int shape = s.cursor_block ? 1 : 3;
        if (shape != shape_) {
            out += "\x1b[";
            append_number(out, shape);
            out += " q";
            shape_ = shape;
        }
        if (visible_ != 1) {
            out += "\x1b[?25h";
            visible_ = 1;
        }
    } else if (visible_ != 0) {
        out += "\x1b[?25l";
        visible_ = 0;
    }
}

void FrameBuilder::leave(const Screen& screen, std::string& out) {
    const Screen& s = cut_.compose(screen, term_cols_, term_rows_);
    int last = -1;
    for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.cols; ++c)
            if (!blank_char(s.cells[2 * (static_cast<std::size_t>(r) * s.cols + c)])) last = r;
    out += "\x1b[0m";
    const int target = last + 1;
    if (cut_.cut() && s.rows > 1) {
        // The note goes; the next line starts where it stood.
        out += "\x1b[";
        append_number(out, s.rows);
        out += "H\x1b[2K";
    } else if (target < term_rows_) {
        out += "\x1b[";
        append_number(out, target + 1);
        out += 'H';
    } else {
        out += "\x1b[";
        append_number(out, term_rows_);
        out += "H\r\n";
    }
    if (shape_ >= 0) out += "\x1b[0 q";
    out += "\x1b[?25h";
    // Others may write from here on, so nothing recorded counts any more and the next frame starts
    // with a clear.
    valid_ = false;
    sgr_ = -1;
    visible_ = shape_ = -1;
    cur_col_ = cur_row_ = -1;
}

namespace {

struct Renderer {
    explicit Renderer(Machine&) {}
    ~Renderer() { stop(); }

    bool start(const std::string& path);
    void stop();
    void render();
    // The last screen, then the terminal in its normal colours with the cursor below it.
    void leave_terminal();
    void write_out(const std::string& bytes);
    bool check_size();

    bool started = false;
    bool tty = false;
    bool paused = false;
    std::string terminal_path;
    // -1 while closed; key_fd is opened just for a terminal.
    int out_fd = -1, key_fd = -1;
    int hook = -1;
    FrameBuilder builder;
    ScreenChange change;
    int kept_top_rows = 0;
    int64_t last_size_check = 0;
    std::string buffer;
};

Renderer& renderer() { return machine_part<Renderer>(); }

}  // namespace

// The cells are not copied: the view points into video memory and shows later writes.
ScreenView local_screen_view() {
    ScreenView s{};
    s.cols = video::cols();
    s.rows = video::rows();
    s.cells = video::cell(0, 0);
    s.cursor_col = video::cursor_col();
    s.cursor_row = video::cursor_row();
    s.cursor_hidden = video::cursor_hidden() || video::cursor_start() > video::cursor_end();
    // Scan lines 0-7 as the BIOS counts them for the cursor: a cursor reaching up past the middle is a block.
    s.cursor_block = video::cursor_start() < (video::mode() == 7 ? 8 : 5);
    s.kept_top_rows = renderer().kept_top_rows;
    return s;
}

namespace {

// A short write goes on from where it stopped, and one interrupted by a signal is repeated.
void Renderer::write_out(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(out_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;   // the terminal went away: nothing more to show
        }
    }
}

// A file or pipe takes the whole screen; a terminal shows what fits.
bool Renderer::check_size() {
    int cols = video::cols(), rows = video::rows();
    if (tty) terminal_size(out_fd, cols, rows);
    return builder.set_terminal_size(cols, rows);
}

void Renderer::render() {
    if (!started || paused) return;
    const int64_t now = clock_source().monotonic_ms();
    bool resized = false;
    // A terminal is asked its size after a resize notice, after 250 ms, or when the clock has gone
    // back.
    if (!tty || take_terminal_resize() || now - last_size_check >= 250 || now < last_size_check) {
        last_size_check = now;
        resized = check_size();
    }
    FrameBuilder::Screen s = local_screen_view();
    // take() stands first so that it also runs after a resize; the other way round it would be
    // skipped.
    if (!change.take(s) && !resized) return;
    buffer.clear();
    builder.frame(s, buffer);
    write_out(buffer);
}

// An empty path means the controlling terminal and fails without one. A named path may be a file,
// which is created if needed but not truncated. When already started, the path is ignored.
bool Renderer::start(const std::string& path) {
    if (started) return true;
    const char* name = path.empty() ? "/dev/tty" : path.c_str();
    out_fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | (path.empty() ? 0 : O_CREAT), 0644);
    if (out_fd < 0) return false;
    tty = isatty(out_fd);
    if (path.empty() && !tty) {
        close(out_fd);
        out_fd = -1;
        return false;
    }
    if (tty) {
        terminal_make_raw(out_fd);
        // A descriptor of its own, so that reading keys does not block while drawing keeps
        // blocking writes. If it cannot be opened, the screen is still drawn.
        key_fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        watch_terminal_resize();
    }
    started = true;
    terminal_path = name;
    check_size();
    last_size_check = clock_source().monotonic_ms();
    hook = add_idle_hook([] { render_now(); });
    return true;
}

void Renderer::leave_terminal() {
    render();
    buffer.clear();
    builder.leave(local_screen_view(), buffer);
    write_out(buffer);
}

void Renderer::stop() {
    if (!started) return;
    // render() returns at once while paused, so this must be cleared before the last screen is
    // drawn.
    paused = false;
    leave_terminal();
    if (hook >= 0) remove_idle_hook(hook);
    hook = -1;
    if (tty) terminal_restore();
    if (key_fd >= 0) {
        // Unregistered before closing, since the number may be reused by the next open.
        remove_idle_fd(key_fd);
        close(key_fd);
    }
    close(out_fd);
    out_fd = key_fd = -1;
    started = false;
    tty = false;
}

}  // namespace

// False when drawing into a file or pipe.
bool local_terminal_attached() { return renderer().started && renderer().tty; }

namespace {

// The major and minor number of the terminal a descriptor writes to, also
// through /dev/tty (which stands for the controlling terminal); false when it
// is no terminal.
bool terminal_device(int fd, unsigned& major_number, unsigned& minor_number) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) return false;
    major_number = major(st.st_rdev);
    minor_number = minor(st.st_rdev);
    unsigned int real = 0;   // the kernel's encoding of the terminal behind it
    // Needed because /dev/tty has a device number of its own and would not match the same terminal
    // under its real name. A value of 0x8803 gives major 136, minor 3; if the call fails, the
    // numbers from fstat stand.
    if (ioctl(fd, TIOCGDEV, &real) == 0) {
        major_number = (real & 0xfff00u) >> 8;
        minor_number = (real & 0xffu) | ((real >> 12) & 0xfff00u);
    }
    return true;
}

}  // namespace

bool renderer_draws_on(int fd) {
    if (!local_terminal_attached()) return false;
    unsigned drawn_major = 0, drawn_minor = 0, major_number = 0, minor_number = 0;
    return terminal_device(renderer().out_fd, drawn_major, drawn_minor) &&
           terminal_device(fd, major_number, minor_number) && drawn_major == major_number &&
           drawn_minor == minor_number;
}

void render_now() { renderer().render(); }

void renderer_bell() {
    Renderer& r = renderer();
    // The bell moves no cursor, so it can bypass the builder without upsetting its record.
    if (r.started && r.tty) r.write_out("\x07");
    console_socket_bell();
}

bool renderer_start(const std::string& path) {
    Renderer& r = renderer();
    if (!r.start(path)) return false;
    // A cleanup left over from an earlier start does no harm, as stop() returns when nothing is
    // started.
    add_final_cleanup([] { renderer_stop(); });
    return true;
}

void renderer_stop() { renderer().stop(); }

int renderer_key_fd() { return renderer().key_fd; }

std::string renderer_terminal() { return local_terminal_attached() ? renderer().terminal_path : std::string(); }

// False when there is no terminal being drawn on or it is already paused. The flag is set last
// because leave_terminal() still has to render.
bool renderer_pause() {
    Renderer& r = renderer();
    if (!r.started || !r.tty || r.paused) return false;
    r.leave_terminal();
    terminal_put_back();
    r.paused = true;
    return true;
}

void renderer_resume() {
    Renderer& r = renderer();
    if (!r.paused) return;
    r.paused = false;
    terminal_make_raw(r.out_fd);
    // Both records go: the builder's, as the terminal may show something else now, and the last
    // screen taken, so that an unchanged screen is drawn again.
    r.builder.invalidate();
    r.change.forget();
    r.check_size();
    r.render();
}

// Reaches the cut view through local_screen_view(), which keeps these rows if at least one more
// row fits.
void renderer_keep_top_rows(int rows) { renderer().kept_top_rows = rows < 0 ? 0 : rows; }
