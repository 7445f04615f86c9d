#include "editor/item_kinds.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "editor/editor_look.h"
#include "editor/item_steps.h"

namespace {

// "YES/no" or "yes/NO": the active word in capitals.
PString switch_text(bool on) {
    const EditorLook& l = editor_look;
    // Both words are converted, so the capitals used in the language file do not matter.
    return on ? upper_case(l.yes_text) + "/" + lower_case(l.no_text) : lower_case(l.yes_text) + "/" + upper_case(l.no_text);
}

// A non-zero value means style 1, zero means style 2.
PString style_text(bool first_style) { return editor_look.style_labels[first_style ? 1 : 2]; }

// The names, or the number for a value outside the table.
PString computer_type_text(int value) {
    if (value > COMPUTER_TYPE_LAST) return number_text(value);
    return host.computer_type_name(value);
}

PString language_text(int value) {
    if (value < 1 || value > CHOICE_LAST) return number_text(value);
    return host.language_name(value);
}

PString protocol_text(int value) {
    // Also keeps the index inside protocol_names; a value of 0 is shown as "0".
    if (value < 1 || value > CHOICE_LAST) return number_text(value);
    return editor_look.protocol_names[static_cast<std::size_t>(value)];
}

// Every non-zero value counts as on: 5 becomes 0, and 0 becomes 1. The key is ignored, so Left and
// Right do the same.
int flipped(int value, uint8_t) { return value ? 0 : 1; }

// Rows follow the order of ItemKind, because kind_rules uses the kind as an index. The upper
// limits are worked out at each key press, since they depend on the names loaded at run time.
constexpr KindRules KINDS[] = {
    {.kind = ItemKind::TEXT, .text = [](const SettingsItem& s) { return s.read_text(); }},
    {.kind = ItemKind::MASKED_TEXT, .text = [](const SettingsItem& s) { return masked_text(s.read_text()); }},
    {.kind = ItemKind::SCREEN_LENGTH,
     .text = [](const SettingsItem& s) { return number_text(s.read_value(), s.width); },
     .next = [](int value, uint8_t key) -> int { return next_screen_length(static_cast<uint16_t>(value), key); }},
    {.kind = ItemKind::COMPUTER_TYPE,
     .text = [](const SettingsItem& s) { return computer_type_text(s.read_value()); },
     .next = [](int value, uint8_t key) { return next_computer_type(value, key, computer_type_last()); }},
    {.kind = ItemKind::SWITCH,
     .text = [](const SettingsItem& s) { return switch_text(s.read_value() != 0); },
     .next = flipped,
     .flips = true},
    {.kind = ItemKind::STYLE,
     .text = [](const SettingsItem& s) { return style_text(s.read_value() != 0); },
     .next = flipped,
     .flips = true},
    {.kind = ItemKind::LANGUAGE,
     .text = [](const SettingsItem& s) { return language_text(s.read_value()); },
     .next = [](int value, uint8_t key) { return next_choice(value, key, language_last()); }},
    {.kind = ItemKind::PROTOCOL,
     .text = [](const SettingsItem& s) { return protocol_text(s.read_value()); },
     .next = [](int value, uint8_t key) { return next_choice(value, key, protocol_last()); }},
};

// Every kind in its place; the text kinds are edited, all others stepped.
constexpr bool kinds_complete() {
    if (std::size(KINDS) != ITEM_KIND_COUNT) return false;
    for (std::size_t k = 0; k < std::size(KINDS); ++k) {
        const KindRules& r = KINDS[k];
        if (static_cast<std::size_t>(r.kind) != k || r.text == nullptr) return false;
        // A stepped kind without next would make the editor call a null pointer, so next may be
        // absent for text kinds only.
        if (is_text_kind(r.kind) != (r.next == nullptr)) return false;
    }
    return true;
}
static_assert(kinds_complete());

}  // namespace

const KindRules& kind_rules(ItemKind kind) { return KINDS[static_cast<std::size_t>(kind)]; }

PString value_text(Item item) {
    const SettingsItem& s = settings_item(item);
    return kind_rules(s.kind).text(s);
}

PString masked_text(const PString& text) { return repeat_char('?', static_cast<uint8_t>(text.size())); }
