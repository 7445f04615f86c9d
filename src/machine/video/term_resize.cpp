#include "machine/video/term_resize.h"

#include <csignal>
#include <cstring>

namespace {

volatile sig_atomic_t resized = 0;
bool watching = false;

void on_resize(int) { resized = 1; }

}  // namespace

void watch_terminal_resize() {
    if (watching) return;
    watching = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // reads and writes go on; a sleep in poll ends
    sigaction(SIGWINCH, &sa, nullptr);
}

bool take_terminal_resize() {
    if (!resized) return false;
    resized = 0;
    return true;
}
