// Korven: the caller's own settings, as a door of the Mv/R BBS, on the Vexlor kit.
#include "call/door_state.h"
#include "call/host_files.h"
#include "call/text_format.h"
#include "door/command_line.h"
#include "door/door_start.h"
#include "editor/settings_screen.h"
#include "machine/com/fossil.h"
#include "machine/core/settings.h"
#include "machine/core/signals.h"
#include "machine/video/video.h"
#include "serial/fossil_driver.h"
#include "serial/port.h"
#include "serial/timers.h"
#include "serial/uart_driver.h"
#include "terminal/local_screen.h"

// The credit line of the status bar; "^" switches between its two colours.
static const char* const CREDIT_TEXT = "^Korven v1.1f^ (c) 2026 the Korven developers, on ^Vexlor 2.66^";

int main(int argc, char** argv) {
    settings::check_all();   // a bad setting ends the program before anything starts
    install_signal_handlers();
    install_video_bios();
    install_fossil();   // a resident FOSSIL is loaded before the door starts
    local_screen_init();
    timers_init();
    // Driver order: the default table, then the FOSSIL driver, then the UART
    // driver, which stays in the table until port start-up chooses.
    install_default_driver();
    install_fossil_driver();
    install_uart_driver();

    set_command_line(argc, argv);
    about_line = " " + centre(CREDIT_TEXT, 80, ' ');
    door_start();
    set_share_mode(true, false);
    run_settings_editor();
}
