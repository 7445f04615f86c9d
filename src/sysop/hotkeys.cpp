/*
 * Turns a local key code into a sysop action. install_sysop_hotkeys gives handle_sysop_key to the
 * key hook; the handler picks a bar page for a function key and otherwise searches a table for the
 * first entry whose key and Shift condition fit. An action that returns has finished before the
 * handler reports true, and false leaves the key to the program.
 */
#include "sysop/hotkeys.h"

#include "call/waits.h"
#include "console/bar_pages.h"
#include "console/keys.h"
#include "exec/sysop_shell.h"
#include "sysop/call_endings.h"
#include "sysop/caller_changes.h"
#include "sysop/chat.h"
#include "sysop/file_prompts.h"
#include "sysop/garbage.h"
#include "sysop/screen_lines.h"
#include "sysop/screen_redraw.h"
#include "terminal/local_screen.h"
#include "terminal/output.h"

namespace {

constexpr int LEVEL_STEP = 5;
constexpr int TIME_SMALL_STEP = 1;
constexpr int TIME_LARGE_STEP = 5;


void ring_bell() { print("\x07"); }

struct Hotkey {
    uint8_t key;
    // When false, Shift is not looked at, so the entry acts with or without it.
    bool needs_shift;
    void (*action)();
};

// In the order they are tried; the first match acts.
const Hotkey hotkeys[] = {
    {KEY_INSERT, true, toggle_vip_user},
    {KEY_DELETE, true, toggle_kill_user},
    {KEY_HOME, true, ring_bell},
    {KEY_END, true, toggle_screen_lines},
    {KEY_PGUP, true, [] { change_security_level(LEVEL_STEP); }},
    {KEY_PGDN, true, [] { change_security_level(-LEVEL_STEP); }},
    {KEY_UP, true, [] { change_time_limit(TIME_SMALL_STEP); }},
    {KEY_DOWN, true, [] { change_time_limit(-TIME_SMALL_STEP); }},
    {KEY_RIGHT, true, [] { change_time_limit(TIME_LARGE_STEP); }},
    {KEY_LEFT, true, [] { change_time_limit(-TIME_LARGE_STEP); }},
    {KEY_ALT_C, false, [] { over_the_screen(sysop_chat); }},
    {KEY_ALT_Q, false, throw_caller_out},
    {KEY_ALT_H, false, sysop_hang_up},
    {KEY_ALT_G, false, send_garbage},
    {KEY_ALT_T, false, prompt_type_file},
    {KEY_ALT_S, false, clear_screen},
    {KEY_ALT_J, false, [] { over_the_screen(sysop_shell); }},
    {KEY_ALT_Z, false, prompt_send_file},
    {KEY_ALT_L, false, lock_caller_out},
};

}  // namespace

bool handle_sysop_key(uint8_t key) {
    if (key >= KEY_F1 && key <= KEY_F10) {
        // Pages count from 1: F1 shows page 1 and F10 page 10, which needs the ten key codes to be
        // consecutive.
        show_bar_page(static_cast<uint8_t>(key - KEY_F1 + 1));
        return true;
    }
    for (const Hotkey& h : hotkeys) {
        // Insert without Shift, for instance, matches no entry and so goes on to the program.
        if (h.key != key || (h.needs_shift && !shift_held())) continue;
        h.action();
        return true;
    }
    return false;
}

void install_sysop_hotkeys() { set_sysop_key_hook(handle_sysop_key); }
