#include "editor/item_actions.h"

#include "call/door_state.h"
#include "call/text_format.h"
#include "console/keys.h"
#include "console/line_input.h"
#include "editor/editor_look.h"
#include "editor/editor_state.h"
#include "editor/settings_items.h"
#include "editor/settings_screen.h"
#include "machine/core/clock.h"
#include "terminal/output.h"

namespace {

constexpr int SCREEN_LENGTH_MAX = 50;
constexpr uint8_t COMPUTER_NAME_WIDTH = 15;
constexpr uint8_t CHOICE_NAME_WIDTH = 20;

bool forward(uint8_t key) { return key == KEY_ENTER || key == KEY_RIGHT; }

PString text_field(uint8_t item) {
    switch (item) {
        case ITEM_NAME: return caller.user_name();
        case ITEM_LOCATION: return caller.location();
        case ITEM_PHONE: return caller.phone_number();
        case ITEM_PASSWORD: return caller.password();
        default: return caller.sent_by();
    }
}

void store_text_field(uint8_t item, const PString& text) {
    switch (item) {
        case ITEM_NAME: caller.set_user_name(text); break;
        case ITEM_LOCATION: caller.set_location(text); break;
        case ITEM_PHONE: caller.set_phone_number(text); break;
        case ITEM_PASSWORD:
            caller.set_password(text);
            caller.set_password_date(today_text());
            break;
        default: caller.set_sent_by(text); break;
    }
}

void print_value(uint8_t item, const PString& text) {
    goto_xy(VALUE_COLUMN, item_row(item));
    print(editor_look.slot(SLOT_VALUE) + text);
}

// Text items and the password: an input in brackets, stored unless Esc ended it.
void edit_text(uint8_t item) {
    const uint8_t width = text_width(item);
    const bool masked = item == ITEM_PASSWORD;
    const uint8_t row = item_row(item);
    auto shown = [&](const PString& s) {
        return pad_right(masked ? repeat_char('?', static_cast<uint8_t>(s.size())) : s, width);
    };
    PString work = text_field(item);
    goto_xy(VALUE_COLUMN - 1, row);
    print(editor_look.slot(SLOT_VALUE) + "[" + shown(work) + "]");
    goto_xy(VALUE_COLUMN, row);
    input_line(work, width, false, false, editor_look.fill_char, masked);
    if (!input_escaped) store_text_field(item, work);
    goto_xy(VALUE_COLUMN - 1, row);
    print(editor_look.slot(SLOT_VALUE) + " " + shown(work) + " ");
}

void step_screen_length(uint8_t key) {
    const uint16_t old = caller.screen_length();
    const uint16_t now = next_screen_length(old, key);
    caller.set_screen_length(now);
    // A wider value read from the drop file is wiped as well.
    const PString old_text = number_text(old, 2);
    print_value(ITEM_SCREEN_LENGTH, pad_right(number_text(now, 2), static_cast<uint8_t>(old_text.size())));
}

void step_computer_type(uint8_t key) {
    const int now = next_computer_type(caller.computer_type(), key, computer_type_last());
    caller.set_computer_type(static_cast<uint16_t>(now));
    print_value(ITEM_COMPUTER_TYPE, pad_right(computer_type_text(static_cast<uint16_t>(now)), COMPUTER_NAME_WIDTH));
}

void step_language(uint8_t key) {
    const int now = next_choice(caller.language(), key, language_last());
    caller.set_language(static_cast<uint8_t>(now));
    print_value(ITEM_LANGUAGE, pad_right(language_text(static_cast<uint8_t>(now)), CHOICE_NAME_WIDTH));
}

void step_protocol(uint8_t key) {
    const int now = next_choice(caller.protocol_number(), key, protocol_last());
    caller.set_protocol_number(static_cast<uint8_t>(now));
    print_value(ITEM_PROTOCOL, pad_right(protocol_text(static_cast<uint8_t>(now)), CHOICE_NAME_WIDTH));
}

bool flip_switch(uint8_t item) {
    switch (item) {
        case ITEM_SCREEN_CLEARS: caller.set_screen_clears(!caller.screen_clears()); return caller.screen_clears();
        case ITEM_ANSI: caller.set_ansi(!caller.ansi()); return caller.ansi();
        case ITEM_COLOUR_LISTS:
            caller.set_file_lists_in_colour(!caller.file_lists_in_colour());
            return caller.file_lists_in_colour();
        default:
            caller.set_hidden_user(!caller.hidden_user());
            caller.set_hidden_copy(caller.hidden_user());
            node_status_changed = true;
            return caller.hidden_user();
    }
}

void toggle(uint8_t item) {
    goto_xy(VALUE_COLUMN, item_row(item));
    print(editor_look.slot(SLOT_VALUE));
    if (item == ITEM_MAILSCAN) {
        caller.set_mailscan_style(!caller.mailscan_style());
        print(style_text(caller.mailscan_style()));
    } else {
        print(switch_text(flip_switch(item)));
    }
}

// Names from the first, without a gap, up to last_allowed.
template <class Name>
int last_named(int first, int last_allowed, Name name) {
    int last = first;
    while (last < last_allowed && !name(last + 1).empty()) ++last;
    return last;
}

}  // namespace

uint16_t next_screen_length(uint16_t value, uint8_t key) {
    if (forward(key)) {
        if (value == SCREEN_LENGTH_MAX) return 1;
        return value < SCREEN_LENGTH_MAX ? static_cast<uint16_t>(value + 1) : value;
    }
    if (value == 1) return SCREEN_LENGTH_MAX;
    return value > 1 ? static_cast<uint16_t>(value - 1) : value;
}

int next_computer_type(int value, uint8_t key, int last) {
    if (value > COMPUTER_TYPE_LAST) return forward(key) ? 0 : last;
    const int now = forward(key) ? value + 1 : value - 1;
    if (now > last) return 0;
    if (now < 0) return last;
    return now;
}

int next_choice(int value, uint8_t key, int last) {
    if (value < 1 || value > last) return forward(key) ? 1 : last;
    const int now = forward(key) ? value + 1 : value - 1;
    if (now > last) return 1;
    if (now < 1) return last;
    return now;
}

int computer_type_last() {
    return last_named(0, COMPUTER_TYPE_LAST, [](int k) { return host.computer_type_name(k); });
}

int language_last() {
    return last_named(1, CHOICE_LAST, [](int k) { return host.language_name(k); });
}

int protocol_last() {
    return last_named(1, CHOICE_LAST, [](int k) { return editor_look.protocol_names[static_cast<std::size_t>(k)]; });
}

PString today_text() {
    const DateTime now = get_date_time();
    return two_digits(now.day) + "-" + two_digits(now.month) + "-" + two_digits(now.year % 100);
}

void act_on_item(uint8_t item, uint8_t key) {
    if (item < 1 || item > EDITOR_ITEM_COUNT || !item_open(item)) return;
    if (key != KEY_ENTER && key != KEY_RIGHT && key != KEY_LEFT) return;
    if (text_width(item) != 0) {
        if (key != KEY_ENTER) return;
        edit_text(item);
    } else if (item == ITEM_SCREEN_LENGTH) {
        step_screen_length(key);
    } else if (item == ITEM_COMPUTER_TYPE) {
        step_computer_type(key);
    } else if (item == ITEM_LANGUAGE) {
        step_language(key);
    } else if (item == ITEM_PROTOCOL) {
        step_protocol(key);
    } else {
        toggle(item);
    }
    park_cursor();
}
