#include "door/program_start.h"

#include <string>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "console/status_bar.h"
#include "door/command_line.h"
#include "door/door_start.h"
#include "machine/com/fossil.h"
#include "machine/core/event_log.h"
#include "machine/core/settings.h"
#include "machine/core/signals.h"
#include "machine/core/standard_descriptors.h"
#include "machine/video/local_console.h"
#include "machine/video/video.h"
#include "serial/fossil_driver.h"
#include "serial/kit_state.h"
#include "serial/port.h"
#include "serial/timers.h"
#include "serial/uart_driver.h"

namespace {

// A log that failed while the door runs, once: on the status bar's rows, and
// on standard error when no terminal shows the local screen.
void show_log_failure(const std::string& line) {
    std::string shown = line;
    std::erase(shown, '^');   // the bar's colour switch
    const PString text(shown);
    show_bar(" The log cannot be written: the call goes on without it.", " " + text.substr(0, BAR_COLUMNS - 1));
    local_console_ending(line);
}

}  // namespace

void start_door_program(int argc, char** argv, const PString& credit_line) {
    fill_closed_standard_descriptors();   // before anything is opened
    set_command_line(argc, argv);
    // The log first: the lines of the other settings' checks reach it too.
    open_event_log();
    set_log_node(node_switch());
    settings::check_all();   // a bad setting ends the program before anything starts
    reset_kit_state();       // every floor's start values, the local screen interpreter's too
    install_signal_handlers();
    install_video_bios();
    set_log_failure_notice(show_log_failure);
    install_fossil();   // a resident FOSSIL is loaded before the door starts
    timers_init();
    // Driver order: the default table, then the FOSSIL driver, then the UART
    // driver, which stays in the table until port start-up chooses.
    install_default_driver();
    install_fossil_driver();
    install_uart_driver();

    about_line = " " + centre(credit_line, 80, ' ');
    door_start();
    set_share_mode(true, false);
}
