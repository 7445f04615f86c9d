#include "editor/settings_items.h"

#include "call/door_state.h"
#include "call/text_format.h"
#include "editor/editor_look.h"

namespace {

// The guard of an item; false for the items everyone may change.
bool item_guard(uint8_t item, uint8_t& guard) {
    switch (item) {
        case ITEM_NAME: guard = host.min_security_name(); return true;
        case ITEM_LOCATION: guard = host.min_security_location(); return true;
        case ITEM_PHONE: guard = host.min_security_phone(); return true;
        case ITEM_PASSWORD: guard = host.min_security_password(); return true;
        case ITEM_SCREEN_LENGTH: guard = host.min_security_screen_length(); return true;
        case ITEM_COMPUTER_TYPE: guard = host.min_security_computer_type(); return true;
        case ITEM_HIDDEN: guard = host.min_security_hidden(); return true;
        case ITEM_LANGUAGE: guard = host.min_security_language(); return true;
        case ITEM_SENT_BY: guard = host.min_security_sent_by(); return true;
        default: return false;
    }
}

bool switch_value(uint8_t item) {
    switch (item) {
        case ITEM_SCREEN_CLEARS: return caller.screen_clears();
        case ITEM_ANSI: return caller.ansi();
        case ITEM_COLOUR_LISTS: return caller.file_lists_in_colour();
        default: return caller.hidden_user();
    }
}

}  // namespace

bool item_open(uint8_t item) {
    uint8_t guard = 0;
    if (!item_guard(item, guard)) return true;
    return caller.security_level() >= guard;
}

uint8_t text_width(uint8_t item) {
    switch (item) {
        case ITEM_NAME:
        case ITEM_LOCATION: return 30;
        case ITEM_PHONE:
        case ITEM_PASSWORD: return 15;
        case ITEM_SENT_BY: return 45;
        default: return 0;
    }
}

bool is_switch(uint8_t item) { return item >= ITEM_SCREEN_CLEARS && item <= ITEM_HIDDEN; }

PString switch_text(bool on) {
    const EditorLook& l = editor_look;
    return on ? upper_case(l.yes_text) + "/" + lower_case(l.no_text) : lower_case(l.yes_text) + "/" + upper_case(l.no_text);
}

PString style_text(bool first_style) { return editor_look.style_labels[first_style ? 1 : 2]; }

PString computer_type_text(uint16_t value) {
    if (value > COMPUTER_TYPE_LAST) return number_text(value);
    return host.computer_type_name(value);
}

PString language_text(uint8_t value) {
    if (value < 1 || value > CHOICE_LAST) return number_text(value);
    return host.language_name(value);
}

PString protocol_text(uint8_t value) {
    if (value < 1 || value > CHOICE_LAST) return number_text(value);
    return editor_look.protocol_names[value];
}

PString value_text(uint8_t item) {
    switch (item) {
        case ITEM_NAME: return caller.user_name();
        case ITEM_LOCATION: return caller.location();
        case ITEM_PHONE: return caller.phone_number();
        case ITEM_PASSWORD: return repeat_char('?', static_cast<uint8_t>(caller.password().size()));
        case ITEM_SCREEN_LENGTH: return number_text(caller.screen_length(), 2);
        case ITEM_COMPUTER_TYPE: return computer_type_text(caller.computer_type());
        case ITEM_MAILSCAN: return style_text(caller.mailscan_style());
        case ITEM_LANGUAGE: return language_text(caller.language());
        case ITEM_PROTOCOL: return protocol_text(caller.protocol_number());
        case ITEM_SENT_BY: return caller.sent_by();
        default: return is_switch(item) ? switch_text(switch_value(item)) : PString();
    }
}

PString value_cell(uint8_t item) {
    if (!item_open(item)) return editor_look.slot(SLOT_DISABLED) + editor_look.disabled_text;
    return editor_look.slot(SLOT_VALUE) + value_text(item);
}
