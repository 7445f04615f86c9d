#include "door/program_start.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "door/command_line.h"
#include "door/door_start.h"
#include "machine/com/fossil.h"
#include "machine/core/settings.h"
#include "machine/core/signals.h"
#include "machine/video/video.h"
#include "serial/fossil_driver.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "serial/timers.h"
#include "serial/uart_driver.h"

void start_door_program(int argc, char** argv, const PString& credit_line) {
    settings::check_all();   // a bad setting ends the program before anything starts
    reset_kit_state();       // every floor's start values, the local screen interpreter's too
    install_signal_handlers();
    install_video_bios();
    install_fossil();   // a resident FOSSIL is loaded before the door starts
    timers_init();
    // Driver order: the default table, then the FOSSIL driver, then the UART
    // driver, which stays in the table until port start-up chooses.
    install_default_driver();
    install_fossil_driver();
    install_uart_driver();

    set_command_line(argc, argv);
    about_line = " " + centre(credit_line, 80, ' ');
    door_start();
    set_share_mode(true, false);
}
