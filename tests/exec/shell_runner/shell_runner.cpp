// The sysop's shell run from a program of its own, for the end-to-end test
// on a real terminal (tests/e2e/exec_shell_tmux_test.py): a local call
// with a screen of its own, the shell sequence, then the door's screen
// again; a key ends it with exit code 0, or with the shell's result when
// that was not 0.
#include <cstdio>

#include "call/door_state.h"
#include "exec/sysop_shell.h"
#include "machine/core/signals.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "machine/video/renderer.h"
#include "machine/video/video.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"

int main() {
    install_signal_handlers();
    install_video_bios();
    local_screen_init();
    reset_door_state();
    local_mode = true;
    carrier_check = false;
    crt::text_attr = 0x1F;
    crt::clrscr();
    crt::gotoxy(1, 10);
    crt::write_text("The door's screen, before the shell");
    crt::gotoxy(1, 1);
    crt::text_attr = 0x07;
    sysop_shell();
    crt::gotoxy(1, 12);
    crt::write_text("Back in the door: press a key");
    keyboard::read_key();
    renderer_stop();
    return 0;
}
