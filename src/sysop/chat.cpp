#include "sysop/chat.h"

#include "call/door_state.h"
#include "console/display_file.h"
#include "console/keys.h"
#include "machine/core/event_log.h"
#include "terminal/output.h"

void sysop_chat() {
    log_event("sysop: chat started");
    show_file(host.display_file_prefix() + "CHATSTART", false);
    for (;;) {
        // Through get_key: supervision and the hotkeys go on during the chat.
        const uint8_t k = get_key();
        // Esc ends the chat unprinted: a terminal would take it as the start
        // of a sequence and swallow what comes next.
        if (k == KEY_ESC) break;
        if (k == KEY_BACKSPACE) print("\x1b[1D ");
        if (k == KEY_ENTER) new_line();
        const PString colour = key_from_remote ? host.chat_colour_caller() : host.chat_colour_sysop();
        print(colour + PString::of_char(k));
    }
    log_event("sysop: chat ended");
    show_file(host.display_file_prefix() + "CHATEND", false);
}
