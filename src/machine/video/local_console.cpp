// The program's local console: the renderer on the terminal chosen by
// VEXLOR_CONSOLE, the key sources and the screen dump at exit.
#include "machine/video/local_console.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/keyboard/keyboard.h"
#include "machine/keyboard/term_input.h"
#include "machine/core/cp437.h"
#include "machine/video/console_socket.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "machine/video/screen_dump.h"
#include "machine/video/video.h"

// The caller sits on standard input and output: the controlling terminal is theirs.
bool caller_on_stdio() {
    for (int n = 1; n <= 8; ++n) {
        std::string name = "VEXLOR_COM" + std::to_string(n);
        auto v = settings::get(name.c_str());
        if (v && strcasecmp(v->c_str(), "stdio") == 0) return true;
    }
    return false;
}

void local_console_line(const std::string& text) {
    crt::write_text(text + "\r\n");
    if (local_terminal_attached()) return;
    const std::string utf8 = cp437_to_utf8(text) + "\n";
    std::FILE* out = caller_on_stdio() ? stderr : stdout;
    std::fwrite(utf8.data(), 1, utf8.size(), out);
    std::fflush(out);
}

namespace {

void start_renderer() {
    auto v = settings::get("VEXLOR_CONSOLE");
    if (!v) {
        // By default the local screen is drawn where the program's output goes, when that is a terminal.
        if (!caller_on_stdio() && isatty(STDOUT_FILENO)) renderer_start("");
        return;
    }
    if (strcasecmp(v->c_str(), "none") == 0) return;
    if (v->rfind("unix:", 0) == 0) {
        std::string why;
        if (!console_socket_start(v->substr(5), why)) settings::bad_value("VEXLOR_CONSOLE", *v, why.c_str());
        return;
    }
    const bool terminal = strcasecmp(v->c_str(), "terminal") == 0;
    if (!renderer_start(terminal ? "" : *v))
        settings::bad_value("VEXLOR_CONSOLE", *v, "none, terminal, or the path of a terminal device");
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
        if (!keyboard::attach_path(*k))
            settings::bad_value("VEXLOR_KEYBOARD", *k, "the path of a readable FIFO, pipe or file");
    }
    if (auto dump = settings::get("VEXLOR_SCREEN_DUMP")) {
        std::string path = *dump;
        add_final_cleanup([path] { write_screen_dump(path); });
    }
}
