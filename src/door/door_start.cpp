#include "door/door_start.h"

#include <cstdio>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "call/host_files.h"
#include "call/waits.h"
#include "door/command_line.h"
#include "door/door_port.h"
#include "door/failed_update_report.h"
#include "door/runtime_report.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "machine/core/settings.h"
#include "machine/dos/dos.h"
#include "machine/dos/env.h"
#include "machine/dos/files.h"
#include "machine/lines/line_setting.h"
#include "machine/video/crt.h"
#include "machine/video/local_console.h"
#include "machine/video/renderer.h"
#include "serial/kit_state.h"
#include "serial/modem.h"
#include "serial/port.h"
#include "serial/port_ops.h"
#include "sysop/hotkeys.h"
#include "terminal/caller_charset.h"
#include "terminal/colour_codes.h"
#include "terminal/local_screen.h"

uint8_t saved_text_attr = 7;
uint16_t saved_video_mode = crt::MODE_CO80;

namespace {

ExitProc previous_exit_proc = nullptr;
// How the program was ending when the exit sequence began.
int ending_code = 0;
uint8_t ending_error = 0;

// The call as it starts: who, with how much time, on which line.
void log_call_start() {
    if (!drop_loaded) {
        log_event("start: no caller record (the drop file was not read)");
        return;
    }
    std::string line = "start: caller \"" + log_text(caller.user_name().str()) + "\", level " +
                       std::to_string(caller.security_level()) + ", ";
    line += time_limit_on ? std::to_string(minutes_left()) + " minutes left" : std::string("no time limit");
    if (local_mode) {
        log_event(line + ", local");
        return;
    }
    const int com = caller.com_port();
    const auto setting = settings::get(com_setting_name(com).c_str());
    line += ", remote on COM" + std::to_string(com) + " (" + setting.value_or("no line") + ", " +
            (caller.serial_driver() == DOOR_FOSSIL_DRIVER ? "FOSSIL" : "UART") + "), ";
    log_event(line + (caller_charset == CallerCharset::UTF8 ? "UTF-8" : "CP437"));
}

// Everything of the exit sequence after the write-back.
void finish_exit() {
    if (runtime_error_pending) {
        report_runtime_error(runtime_error);
        runtime_error_pending = false;
        runtime_error = 0;
        exit_code = 0;
    }
    // A host file that was not written back changes the ending, so the BBS can tell.
    if (report_failed_updates(ending_code, ending_error)) exit_code = WRITE_BACK_FAILED_EXIT;
    if (!local_mode && door_port) {
        if (carrier_present(door_port) && !transmitter_empty(door_port)) drain_output(door_port, 10);
        flush_input(door_port);
        port_driver().close_port(door_port);
        carrier_check = false;
        modem_destroy(door_modem);
    }
    file_mode = dos::ACCESS_READ_WRITE | dos::SHARE_COMPAT;
    if (crt::last_mode() != saved_video_mode) crt::text_mode(saved_video_mode);
    crt::text_attr = saved_text_attr;
    restore_cursor_shape();
}

// Stands in the exit chain while the host files are written back, so that a
// run-time error there is still reported and the port still closed.
void finish_exit_after_error() {
    exit_proc = previous_exit_proc;
    finish_exit();
}

}  // namespace

void door_start() {
    previous_exit_proc = exit_proc;
    exit_proc = door_exit;
    install_sysop_hotkeys();

    saved_text_attr = crt::text_attr;
    saved_video_mode = crt::last_mode();
    if (saved_video_mode == crt::MODE_MONO) monochrome = true;

    first_command_line_pass();
    set_log_node(node_number);

    // A home whose path leaves no room for a file name within the DOS limit
    // comes through a drive of its own.
    PString home(dos::folder_for_program(dos_getenv_whole("MORVANEHOME")));
    if (!home.empty() && home.back() != '\\') home += '\\';
    home_dir = home.substr(0, dos::PATH_MAX_CHARS);

    load_caller_record();
    load_host_config();

    second_command_line_pass();

    if (monochrome) {
        bar_background_colour = 15;
        bar_text_colour = 0;
        bar_highlight_colour = 0;
    }
    if (!drop_loaded || !config_loaded) {
        local_mode = true;
        carrier_check = false;
    }
    if (local_mode)
        carrier_check = false;
    else
        open_door_port();

    if (!config_loaded) {
        write_default_theme_colours(host);
        host.set_chat_colour_sysop(ansi_foreground(14) + "m");
        host.set_chat_colour_caller(ansi_foreground(11) + "m");
    }
    log_call_start();
}

void door_exit() {
    ending_code = exit_code;
    ending_error = runtime_error_pending ? runtime_error : 0;
    // The previous handler goes back into the chain; while the host files are
    // written, a stand-in in front of it keeps the rest of this sequence.
    exit_proc = finish_exit_after_error;
    write_back_host_files();
    exit_proc = previous_exit_proc;
    finish_exit();
}

void reset_door_start() {
    saved_text_attr = 7;
    saved_video_mode = crt::MODE_CO80;
    previous_exit_proc = nullptr;
    ending_code = 0;
    ending_error = 0;
    no_carrier_check_switch = false;
}

namespace {
const KitReset door_start_reset{reset_door_start};
}  // namespace
