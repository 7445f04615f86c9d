// The program's local console: the renderer on the terminal chosen by
// VEXLOR_CONSOLE, the key sources and the screen dump at exit.
#include "machine/video/local_console.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/keyboard/keyboard.h"
#include "machine/keyboard/term_input.h"
#include "machine/lines/line_setting.h"
#include "machine/core/cp437.h"
#include "machine/video/console_socket.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "machine/video/screen_dump.h"
#include "machine/video/video.h"

// The caller sits on standard input and output: the controlling terminal is theirs.
bool caller_on_stdio() {
    for (int n = 1; n <= 8; ++n) {
        auto v = settings::get(com_setting_name(n).c_str());
        if (v && strcasecmp(v->c_str(), "stdio") == 0) return true;
    }
    return false;
}

namespace {

// The line on the local screen byte for byte, and as host text (UTF-8) in
// the log and, when no terminal shows the screen, on standard output.
void console_line(const std::string& text, const std::string& host_text) {
    crt::write_text(text + "\r\n");
    if (!text.empty()) log_event(host_text);
    if (local_terminal_attached()) return;
    const std::string line = host_text + "\n";
    std::FILE* out = caller_on_stdio() ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace

void local_console_line(const std::string& text) { console_line(text, cp437_to_utf8(text)); }

void local_console_host_line(const std::string& text) { console_line(text, text); }

void local_console_ending(const std::string& text) {
    if (renderer_draws_on(STDERR_FILENO))
        log_event(text);
    else
        say_on_stderr(text);
}

void local_console_report(const std::string& text) {
    crt::write_text(text + "\r\n");
    local_console_ending(text);
}

namespace {

const char* const CONSOLE_ACCEPTS = "none, terminal, the path of a terminal device, or unix:PATH";
const char* const KEYBOARD_ACCEPTS = "the path of a readable FIFO, pipe or file";
const char* const DUMP_ACCEPTS = "the path of a file in an existing folder the program may write to";

bool is_none(const std::string& v) { return strcasecmp(v.c_str(), "none") == 0; }
bool is_terminal(const std::string& v) { return strcasecmp(v.c_str(), "terminal") == 0; }
// A socket a sysop attaches to: checked when it is made.
bool is_console_socket(const std::string& v) { return v.rfind("unix:", 0) == 0; }

// The program has a controlling terminal to draw on.
bool has_terminal() {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool tty = isatty(fd);
    close(fd);
    return tty;
}

// VEXLOR_CONSOLE names something the local screen can be drawn on: the
// controlling terminal, or an existing device, FIFO or file (never one made
// up by a typing error).
void check_console(const char* name) {
    auto v = settings::get(name);
    if (!v || is_none(*v) || is_console_socket(*v)) return;
    if (is_terminal(*v)) {
        if (!has_terminal())
            settings::unusable_value(name, *v, "the program has no terminal to draw the local screen on; "
                                               "use none, or the path of a terminal device");
        return;
    }
    struct stat st {};
    if (stat(v->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) settings::bad_value(name, *v, CONSOLE_ACCEPTS);
    if (access(v->c_str(), W_OK) != 0) settings::unusable_value(name, *v, "cannot be written to");
}

void check_keyboard(const char* name) {
    auto v = settings::get(name);
    if (!v) return;
    struct stat st {};
    if (stat(v->c_str(), &st) != 0 || S_ISDIR(st.st_mode) || access(v->c_str(), R_OK) != 0)
        settings::bad_value(name, *v, KEYBOARD_ACCEPTS);
}

// The final screen can be written there at exit: an existing file that may
// be written, or a new name in a folder that may be written.
void check_screen_dump(const char* name) {
    auto v = settings::get(name);
    if (!v) return;
    struct stat st {};
    if (stat(v->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || access(v->c_str(), W_OK) != 0) settings::bad_value(name, *v, DUMP_ACCEPTS);
        return;
    }
    const auto slash = v->rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : v->substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(folder.c_str(), W_OK | X_OK) != 0)
        settings::bad_value(name, *v, DUMP_ACCEPTS);
}

const settings::Check console_check{"VEXLOR_CONSOLE", check_console};
const settings::Check keyboard_check{"VEXLOR_KEYBOARD", check_keyboard};
const settings::Check screen_dump_check{"VEXLOR_SCREEN_DUMP", check_screen_dump};

void start_renderer() {
    auto v = settings::get("VEXLOR_CONSOLE");
    if (!v) {
        // By default the local screen is drawn where the program's output goes, when that is a terminal.
        if (!caller_on_stdio() && isatty(STDOUT_FILENO)) renderer_start("");
        return;
    }
    if (is_none(*v)) return;
    if (is_console_socket(*v)) {
        std::string why;
        if (!console_socket_start(v->substr(5), why)) settings::bad_value("VEXLOR_CONSOLE", *v, why.c_str());
        return;
    }
    check_console("VEXLOR_CONSOLE");
    if (!renderer_start(is_terminal(*v) ? "" : *v))
        settings::unusable_value("VEXLOR_CONSOLE", *v, "the local screen cannot be drawn there");
}

void at_exit() {
    run_final_cleanups();
    terminal_restore();
}

}  // namespace

void install_video_bios() {
    static bool done = false;
    install_video_services();
    if (done) return;
    done = true;
    std::atexit(at_exit);
    start_renderer();
    if (renderer_key_fd() >= 0) keyboard::attach_source(renderer_key_fd());
    if (auto k = settings::get("VEXLOR_KEYBOARD")) {
        check_keyboard("VEXLOR_KEYBOARD");
        if (!keyboard::attach_path(*k)) settings::bad_value("VEXLOR_KEYBOARD", *k, KEYBOARD_ACCEPTS);
    }
    if (auto dump = settings::get("VEXLOR_SCREEN_DUMP")) {
        std::string path = *dump;
        add_final_cleanup([path] { write_screen_dump(path); });
    }
}
