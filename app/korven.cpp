// Korven: the caller's own settings, as a door of the Mv/R BBS, on the Vexlor kit.
#include "door/program_start.h"
#include "editor/settings_screen.h"

// The credit line of the status bar; "^" switches between its two colours.
static const char* const CREDIT_TEXT = "^Korven v1.1f^ (c) 2026 the Korven developers, on ^Vexlor 2.66^";

int main(int argc, char** argv) {
    start_door_program(argc, argv, CREDIT_TEXT);
    run_settings_editor();
}
