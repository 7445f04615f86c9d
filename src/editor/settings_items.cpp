#include "editor/settings_items.h"

#include "basics/text_format.h"
#include "call/door_state.h"
#include "editor/editor_look.h"
#include "editor/editor_state.h"
#include "machine/core/clock.h"

namespace {

// "dd-mm-yy" of today.
PString today_text() {
    // The clock is read once, so day, month and year belong to the same moment even around
    // midnight. 7 March 2026 gives "07-03-26".
    const DateTime now = get_date_time();
    return two_digits(now.day) + "-" + two_digits(now.month) + "-" + two_digits(now.year % 100);
}

// The lambdas capture nothing, so they become plain function pointers and the table can be
// constexpr; caller is reached only when one runs. A field left out of a row keeps its default: no
// guard, width 0, or a null function.
constexpr SettingsItem ITEMS[] = {
    {.item = Item::NAME, .kind = ItemKind::TEXT, .width = 30, .guard = &HostConfig::min_security_name,
     .read_text = [] { return caller.user_name(); },
     .store_text = [](const PString& text) { caller.set_user_name(text); }},
    {.item = Item::LOCATION, .kind = ItemKind::TEXT, .width = 30, .guard = &HostConfig::min_security_location,
     .read_text = [] { return caller.location(); },
     .store_text = [](const PString& text) { caller.set_location(text); }},
    {.item = Item::PHONE, .kind = ItemKind::TEXT, .width = 15, .guard = &HostConfig::min_security_phone,
     .read_text = [] { return caller.phone_number(); },
     .store_text = [](const PString& text) { caller.set_phone_number(text); }},
    {.item = Item::PASSWORD, .kind = ItemKind::MASKED_TEXT, .width = 15, .guard = &HostConfig::min_security_password,
     .read_text = [] { return caller.password(); },
     .store_text =
         [](const PString& text) {
             // A new password also gets today's date, so the two fields stay in step.
             caller.set_password(text);
             caller.set_password_date(today_text());
         }},
    {.item = Item::SCREEN_LENGTH, .kind = ItemKind::SCREEN_LENGTH, .width = 2,
     .guard = &HostConfig::min_security_screen_length,
     .read_value = [] { return int{caller.screen_length()}; },
     .store_value = [](int value) { caller.set_screen_length(static_cast<uint16_t>(value)); }},
    {.item = Item::COMPUTER_TYPE, .kind = ItemKind::COMPUTER_TYPE, .width = 15,
     .guard = &HostConfig::min_security_computer_type,
     .read_value = [] { return int{caller.computer_type()}; },
     .store_value = [](int value) { caller.set_computer_type(static_cast<uint16_t>(value)); }},
    {.item = Item::SCREEN_CLEARS, .kind = ItemKind::SWITCH,
     .read_value = [] { return int{caller.screen_clears()}; },
     .store_value = [](int value) { caller.set_screen_clears(value != 0); }},
    {.item = Item::ANSI, .kind = ItemKind::SWITCH,
     .read_value = [] { return int{caller.ansi()}; },
     .store_value = [](int value) { caller.set_ansi(value != 0); }},
    {.item = Item::COLOUR_LISTS, .kind = ItemKind::SWITCH,
     .read_value = [] { return int{caller.file_lists_in_colour()}; },
     .store_value = [](int value) { caller.set_file_lists_in_colour(value != 0); }},
    {.item = Item::HIDDEN, .kind = ItemKind::SWITCH, .guard = &HostConfig::min_security_hidden,
     .read_value = [] { return int{caller.hidden_user()}; },
     .store_value =
         [](int value) {
             // The copy is read back from the field just set, so this order matters. The flag
             // makes leave_settings_editor update the node status on the way out.
             caller.set_hidden_user(value != 0);
             caller.set_hidden_copy(caller.hidden_user());
             node_status_changed = true;
         }},
    {.item = Item::MAILSCAN, .kind = ItemKind::STYLE,
     .read_value = [] { return int{caller.mailscan_style()}; },
     .store_value = [](int value) { caller.set_mailscan_style(value != 0); }},
    {.item = Item::LANGUAGE, .kind = ItemKind::LANGUAGE, .width = 20, .guard = &HostConfig::min_security_language,
     .read_value = [] { return int{caller.language()}; },
     .store_value = [](int value) { caller.set_language(static_cast<uint8_t>(value)); }},
    {.item = Item::PROTOCOL, .kind = ItemKind::PROTOCOL, .width = 20,
     .read_value = [] { return int{caller.protocol_number()}; },
     .store_value = [](int value) { caller.set_protocol_number(static_cast<uint8_t>(value)); }},
    {.item = Item::SENT_BY, .kind = ItemKind::TEXT, .width = 45, .guard = &HostConfig::min_security_sent_by,
     .read_text = [] { return caller.sent_by(); },
     .store_text = [](const PString& text) { caller.set_sent_by(text); }},
};

// Every item in its place, each with the read and store its kind uses.
constexpr bool table_complete() {
    if (std::size(ITEMS) != EDITOR_ITEM_COUNT) return false;
    for (std::size_t k = 0; k < std::size(ITEMS); ++k) {
        const SettingsItem& s = ITEMS[k];
        // Row k must hold item k + 1: row 0 is item 1, row 13 is item 14.
        if (item_number(s.item) != k + 1) return false;
        const bool text = s.read_text != nullptr && s.store_text != nullptr;
        const bool value = s.read_value != nullptr && s.store_value != nullptr;
        // A text kind needs both text functions and must not have a full number pair as well; the
        // other kinds need the reverse.
        if (is_text_kind(s.kind) ? !text || value : !value || text) return false;
    }
    return true;
}
static_assert(table_complete());

}  // namespace

// The range is tested before indexing, so 0, negative and too large numbers give no item.
std::optional<Item> item_numbered(int number) {
    if (number < 1 || number > EDITOR_ITEM_COUNT) return std::nullopt;
    return ITEMS[number - 1].item;
}

// There is no range check here: item must be one of the named enumerators.
const SettingsItem& settings_item(Item item) { return ITEMS[item_number(item) - 1]; }

std::span<const SettingsItem> settings_items() { return ITEMS; }

Item item_after(Item item, int step) {
    // The remainder takes the sign of the dividend, hence the correction below. Item 1 with step
    // -1 gives index -1, then 13, which is item 14; item 14 with step 1 gives 14 % 14 = 0, which
    // is item 1.
    const int index = (item_number(item) - 1 + step) % EDITOR_ITEM_COUNT;
    return ITEMS[index < 0 ? index + EDITOR_ITEM_COUNT : index].item;
}

bool item_open(Item item) {
    const SettingsItem& s = settings_item(item);
    // The null test must come first, as the guard is called through its pointer.
    return s.guard == nullptr || caller.security_level() >= (host.*s.guard)();
}
