/*
 * Takes a path typed by the sysop on the status bar and passes the named file to the caller, as
 * text or over Zmodem. Both commands go through prompt_for_path, which borrows the bar, collects
 * keys with read_path and puts the bar back before anything else happens. An empty path or a file
 * that does not exist ends the command silently. The work itself runs inside over_the_screen, so
 * the program's screen can be drawn again afterwards.
 */
#include "sysop/file_prompts.h"

#include "basics/text_format.h"
#include "basics/time_slice.h"
#include "call/door_state.h"
#include "console/bar_pages.h"
#include "console/console_state.h"
#include "console/display_file.h"
#include "console/keys.h"
#include "console/status_bar.h"
#include "machine/core/event_log.h"
#include "machine/dos/dos.h"
#include "machine/keyboard/keyboard.h"
#include "machine/video/crt.h"
#include "serial/port.h"
#include "sysop/screen_redraw.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"
#include "transfer/send_file.h"

namespace {

constexpr uint8_t FIELD_FILL = 0xFA;
// Column 3 follows the space and the bracket that prompt_for_path draws before the field.
constexpr uint8_t FIELD_COLUMN = 3;
constexpr uint8_t FIELD_ROW = 2;
constexpr uint8_t FIRST_TAKEN = 32;
constexpr uint8_t LAST_TAKEN = 154;

constexpr const char* SEND_TITLE = "[ ^Enter path & filename of the file to send, Esc=Quit ^]";
constexpr const char* TYPE_TITLE = "[ ^Enter path + filename to display or Esc to quit^ ]";

// The local keyboard as a program reads it byte by byte: an extended key
// is a 0 and then its scan code. The call's supervision does not run here;
// only the host's hang-up and stop signals still end the door.
class RawKeys {
public:
    uint8_t next() {
        if (pending_scan_ != 0) {
            const uint8_t scan = pending_scan_;
            pending_scan_ = 0;
            return scan;
        }
        while (!keyboard::key_waiting()) give_up_time_slice();
        const uint16_t word = keyboard::read_key();
        const uint8_t character = word & 0xFF;
        // An extended key has a zero low byte: the word 4800h returns 0 now and 48h on the
        // following call.
        if (character == 0) pending_scan_ = static_cast<uint8_t>(word >> 8);
        return character;
    }

private:
    uint8_t pending_scan_ = 0;
};

void write_at(uint8_t column, uint8_t c) {
    bios_goto_xy(column, FIELD_ROW);
    crt::write_char(c);
    bios_goto_xy(static_cast<uint8_t>(column + 1), FIELD_ROW);
}

// Reads the path into the field; Esc empties it.
PString read_path() {
    PString path;
    RawKeys keys;
    bios_goto_xy(FIELD_COLUMN, FIELD_ROW);
    for (;;) {
        const uint8_t c = keys.next();
        // Worked out before the path changes: with 4 characters typed it is 7, the cell for the
        // fifth.
        const uint8_t column = static_cast<uint8_t>(FIELD_COLUMN + path.size());
        if (c == KEY_ENTER) return path;
        if (c == KEY_ESC) return PString();
        if (c >= FIRST_TAKEN && c <= LAST_TAKEN) {
            // A full field drops further characters, but Enter, Esc and Backspace still work.
            if (path.size() >= FILE_PROMPT_MAX) continue;
            path.push_back(c);
            write_at(column, c);
        } else if (c == KEY_BACKSPACE && !path.empty()) {
            path.erase(path.size() - 1, 1);
            write_at(static_cast<uint8_t>(column - 1), FIELD_FILL);
            // write_at leaves the cursor after the cell it blanked, so it steps back for the next
            // character.
            bios_goto_xy(static_cast<uint8_t>(column - 1), FIELD_ROW);
        }
    }
}

}  // namespace

PString prompt_for_path(const PString& title) {
    show_bar(" " + centre(title, 80, 0xC4), " [^" + repeat_char(FIELD_FILL, FILE_PROMPT_MAX) + "^]");
    // Saved before the text attribute and the cursor change for typing, and restored before the
    // bar's page is drawn.
    save_console_state();
    crt::text_attr = bar_attribute(bar_highlight_colour, bar_background_colour);
    const PString path = read_path();
    restore_console_state();
    show_bar_page(bar_page);
    return path;
}

void prompt_type_file() {
    const PString path = prompt_for_path(TYPE_TITLE);
    if (path.empty() || !file_exists(path)) return;
    dos::SearchRec found;
    // The size is only for the log; when the search fails it is logged as 0 and the file is still
    // shown.
    const uint32_t size = dos::find_first(path, 0, found) == dos::ERR_NONE ? found.size : 0;
    log_event("sysop: typing " + log_text(path.str()) + " (" + std::to_string(size) + " bytes) to the caller");
    over_the_screen([&path] {
        new_line();
        show_file(path, true);
    });
}

void prompt_send_file() {
    const PString path = prompt_for_path(SEND_TITLE);
    if (path.empty() || !file_exists(path)) return;
    if (!caller_on_line()) {
        log_event("sysop: Zmodem batch " + log_text(path.str()) + " not sent: no caller on the line");
        return;
    }
    log_event("sysop: sending " + log_text(path.str()) + " with Zmodem");
    // over_the_screen returns nothing, so the action hands its results out by reference; it has
    // finished by the time the last log line is written.
    bool sent = false;
    uint16_t status = 0;   // taken before the screen put back writes to the port
    over_the_screen([&path, &sent, &status] {
        // Ends with the lambda, and so before over_the_screen calls the redraw hook.
        const LogNoticeHold window_over_the_screen;   // it puts back the screen it covered
        sent = send_file(path);                       // the window shows how it went
        status = port_status;
    });
    log_event("sysop: Zmodem batch " + log_text(path.str()) +
              (sent ? " done" : " failed (status " + std::to_string(status) + ")"));
}
