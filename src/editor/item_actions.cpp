#include "editor/item_actions.h"

#include <algorithm>

#include "basics/text_format.h"
#include "call/door_state.h"
#include "console/keys.h"
#include "console/line_input.h"
#include "editor/editor_look.h"
#include "editor/item_kinds.h"
#include "editor/item_log.h"
#include "editor/settings_screen.h"
#include "terminal/output.h"

namespace {

// The item whose text is being edited; nullptr when none.
const SettingsItem* editing = nullptr;

class Editing {
public:
    explicit Editing(const SettingsItem& s) { editing = &s; }
    ~Editing() { editing = nullptr; }
    Editing(const Editing&) = delete;
    Editing& operator=(const Editing&) = delete;
};

void draw_brackets(const SettingsItem& s, const PString& shown) {
    goto_xy(VALUE_COLUMN - 1, item_row(s.item));
    print(editor_look.slot(SLOT_VALUE) + "[" + shown + "]");
    goto_xy(VALUE_COLUMN, item_row(s.item));
}

// Text items and the password: an input in brackets, stored unless Esc ended it.
void edit_text(const SettingsItem& s) {
    const bool masked = s.kind == ItemKind::MASKED_TEXT;
    const uint8_t row = item_row(s.item);
    auto shown = [&](const PString& text) { return pad_right(masked ? masked_text(text) : text, s.width); };
    PString work = s.read_text();
    draw_brackets(s, shown(work));
    const Editing open(s);
    if (!input_line(work, s.width, false, false, editor_look.fill_char, masked)) s.store_text(work);
    goto_xy(VALUE_COLUMN - 1, row);
    print(editor_look.slot(SLOT_VALUE) + " " + shown(work) + " ");
}

// The other items: the value a key gives, redrawn over the old one.
void step(const SettingsItem& s, uint8_t key) {
    const KindRules& rules = kind_rules(s.kind);
    const PString& colour = editor_look.slot(SLOT_VALUE);
    if (rules.flips) {
        goto_xy(VALUE_COLUMN, item_row(s.item));
        print(colour);
        s.store_value(rules.next(s.read_value(), key));
        print(value_text(s.item));
        return;
    }
    // Padded to the width, and over a wider old value read from the drop file.
    const std::size_t old_size = value_text(s.item).size();
    s.store_value(rules.next(s.read_value(), key));
    const uint8_t padded = static_cast<uint8_t>(std::max<std::size_t>(s.width, old_size));
    goto_xy(VALUE_COLUMN, item_row(s.item));
    print(colour + pad_right(value_text(s.item), padded));
}

}  // namespace

void redraw_open_input() {
    if (!editing) return;
    draw_brackets(*editing, repeat_char(' ', editing->width));
    redraw_line_input();
}

bool item_takes_input(Item item, uint8_t key) {
    return key == KEY_ENTER && item_open(item) && is_text_kind(settings_item(item).kind);
}

void act_on_item(Item item, uint8_t key) {
    if (!item_open(item)) return;
    if (key != KEY_ENTER && key != KEY_RIGHT && key != KEY_LEFT) return;
    const SettingsItem& s = settings_item(item);
    const PString before = logged_value(s);
    if (is_text_kind(s.kind)) {
        if (key != KEY_ENTER) return;
        edit_text(s);
    } else {
        step(s, key);
    }
    log_item_change(s, before);
    park_cursor();
}
