#include "editor/settings_screen.h"

#include "basics/text_format.h"
#include "console/keys.h"
#include "editor/editor_config.h"
#include "editor/editor_look.h"
#include "editor/editor_state.h"
#include "editor/item_actions.h"
#include "editor/item_kinds.h"
#include "editor/node_status.h"
#include "editor/settings_items.h"
#include "machine/core/event_log.h"
#include "machine/core/process.h"
#include "sysop/screen_redraw.h"
#include "terminal/output.h"

namespace {

// Row 1 and row 20, after their colour codes.
constexpr const char* SETTINGS_TITLE = " Korven v1.1 for Mv/R v1.30+   Copyright (c) 2026 the Korven developers @X90";
constexpr const char* SETTINGS_HELP =
    " Use the option or \x1e\x1f to move!  Use ENTER/\x11\x10 to change settings!  ESC to Quit!! @X90";

constexpr const char* COLOUR_RESET = "@X90";
constexpr const char* COLOUR_PLAIN = "@X07";   // light grey on black, as the screen is first cleared
constexpr const char* EMPTY_FIELD = "__";
constexpr const char* FIELD_BACK = "\x08\x08";

// The label drawn highlighted, and whether the selection (labels, item-number
// field, cursor) waits to be drawn: while more keys are waiting, the moves
// they make are drawn once, after the last of them. The screen ends as it
// would have key by key: it depends only on the item and the digit pending.
Item drawn_item = Item::NAME;
bool selection_pending = false;

const PString& slot(int k) { return editor_look.slot(k); }
const PString& label(Item item) { return editor_look.item_labels[item_number(item)]; }

void plain_label(Item item) {
    goto_xy(LABEL_COLUMN, item_row(item));
    print(slot(SLOT_LABEL) + " " + label(item) + " " + COLOUR_RESET);
}

void highlighted_label(Item item) {
    goto_xy(LABEL_COLUMN, item_row(item));
    print(slot(SLOT_BRACKET) + "[" + slot(SLOT_HIGHLIGHT) + label(item) + slot(SLOT_BRACKET) + "]" + COLOUR_RESET);
}

void draw_field() {
    goto_xy(VALUE_COLUMN, FIELD_ROW);
    if (digit_buffer.empty())
        print_line(slot(SLOT_VALUE) + EMPTY_FIELD);
    else
        print(slot(SLOT_VALUE) + digit_buffer);
}

// Wipes a pending digit from the field.
void clear_field() {
    goto_xy(VALUE_COLUMN, FIELD_ROW);
    print(slot(SLOT_VALUE) + EMPTY_FIELD + FIELD_BACK);
    digit_buffer.clear();
}

// The value column as drawn: the value, or the disabled text when closed.
PString value_cell(Item item) {
    if (!item_open(item)) return slot(SLOT_DISABLED) + editor_look.disabled_text;
    return slot(SLOT_VALUE) + value_text(item);
}

void select_item(Item item) {
    previous_item = current_item;
    current_item = item;
}

// The selection drawn as it stands now.
void show_selection() { highlight(current_item, drawn_item); }

// The drawing of one key's move: now, or after the keys already waiting.
bool drawing_waits() {
    if (!key_available()) return false;
    selection_pending = true;
    return true;
}

void move(int step) {
    select_item(item_after(current_item, step));
    if (drawing_waits()) {
        digit_buffer.clear();
        return;
    }
    show_selection();
    if (!digit_buffer.empty()) clear_field();
}

void wipe_digit() {
    if (drawing_waits())
        digit_buffer.clear();
    else
        clear_field();
}

void digit(uint8_t d) {
    if (digit_buffer.empty()) {
        const std::optional<Item> item = item_numbered(d);
        if (!item) return;   // 0
        select_item(*item);
        if (d == 1) {
            digit_buffer = "1";
            if (drawing_waits()) return;
            goto_xy(VALUE_COLUMN, FIELD_ROW);
            print(slot(SLOT_VALUE) + "1");
        } else if (drawing_waits()) {
            return;
        }
        show_selection();
        return;
    }
    const std::optional<Item> item = item_numbered(10 + d);
    if (!item) return;   // 15..19: the pending "1" stays
    select_item(*item);
    wipe_digit();
    if (!selection_pending) show_selection();
}

// Draws what the keys before left waiting, once no more keys are.
void show_waiting_selection() {
    if (selection_pending && !key_available()) show_selection();
}

// One key; false for Esc. A value is drawn as it changes (only its own
// cells); an input opened in the item's row needs the screen as it stands.
bool handle_key(uint8_t key) {
    switch (key) {
        case KEY_ESC:
            if (selection_pending) show_selection();
            return false;
        case KEY_UP: move(-1); break;
        case KEY_DOWN: move(+1); break;
        case KEY_BACKSPACE:
            if (!digit_buffer.empty()) wipe_digit();
            break;
        case KEY_ENTER:
        case KEY_RIGHT:
        case KEY_LEFT:
            if (selection_pending && item_takes_input(current_item, key)) show_selection();
            act_on_item(current_item, key);
            break;
        default:
            if (key >= '0' && key <= '9') digit(static_cast<uint8_t>(key - '0'));
            break;
    }
    return true;
}

}  // namespace

void park_cursor() { goto_xy(static_cast<uint8_t>(VALUE_COLUMN + digit_buffer.size()), FIELD_ROW); }

void highlight(Item new_item, Item old_item) {
    plain_label(old_item);
    highlighted_label(new_item);
    draw_field();
    park_cursor();
    drawn_item = new_item;
    selection_pending = false;
}

namespace {

// Title, prompt, help line, and every item's number, plain label and value.
void draw_screen() {
    goto_xy(1, 1);
    print_line(slot(SLOT_TITLE) + SETTINGS_TITLE);
    goto_xy(PROMPT_COLUMN, FIELD_ROW);
    print_line(slot(SLOT_LABEL) + editor_look.prompt_text);
    goto_xy(1, HELP_ROW);
    print(slot(SLOT_HELP) + SETTINGS_HELP);
    park_cursor();
    for (const SettingsItem& s : settings_items()) {
        goto_xy(1, item_row(s.item));
        print(slot(SLOT_NUMBER) + number_text(item_number(s.item), 2) + COLOUR_RESET);
        plain_label(s.item);
    }
    for (const SettingsItem& s : settings_items()) {
        goto_xy(VALUE_COLUMN, item_row(s.item));
        print(value_cell(s.item));
    }
}

}  // namespace

void draw_settings_screen() {
    draw_screen();
    current_item = Item::NAME;
    previous_item = Item::NAME;
    digit_buffer.clear();
    highlight(Item::NAME, Item::NAME);
}

void redraw_settings_screen() {
    print(COLOUR_PLAIN);
    clear_screen();
    draw_screen();
    highlight(current_item, current_item);
    redraw_open_input();
}

bool settings_key(uint8_t key) {
    const bool more = handle_key(key);
    show_waiting_selection();
    return more;
}

void leave_settings_editor() {
    set_ending_reason("the caller left");
    if (node_status_changed) update_node_status();
    goto_xy(1, HELP_ROW);
    halt(0);
}

void run_settings_editor() {
    load_editor_config();
    reset_editor_state();
    draw_settings_screen();
    set_screen_redraw_hook(redraw_settings_screen);
    while (settings_key(get_key())) {
    }
    leave_settings_editor();
}
