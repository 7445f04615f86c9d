/*
 * Keeps one cursor position and text attribute, so a second save before the restore overwrites the
 * first.
 */
#include "console/console_state.h"

#include "machine/video/crt.h"

SavedConsole saved_console;

void save_console_state() {
    saved_console.column = crt::wherex();
    saved_console.row = crt::wherey();
    saved_console.attr = crt::text_attr;
}

void restore_console_state() {
    crt::gotoxy(saved_console.column, saved_console.row);
    crt::text_attr = saved_console.attr;
}
