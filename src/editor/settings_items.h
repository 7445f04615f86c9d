// The fourteen settings as one table: each item's kind, width, guard and the
// caller field it reads and stores. The screen, the key actions and the
// guards all look an item up here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "call/records.h"
#include "machine/core/pstring.h"

enum class Item : uint8_t {
    NAME = 1,
    LOCATION = 2,
    PHONE = 3,
    PASSWORD = 4,
    SCREEN_LENGTH = 5,
    COMPUTER_TYPE = 6,
    SCREEN_CLEARS = 7,
    ANSI = 8,
    COLOUR_LISTS = 9,
    HIDDEN = 10,
    MAILSCAN = 11,
    LANGUAGE = 12,
    PROTOCOL = 13,
    SENT_BY = 14,
};

// How an item's value is shown and changed.
enum class ItemKind : uint8_t {
    TEXT,            // an input line opened with Enter
    MASKED_TEXT,     // the same, every character shown as "?"
    SCREEN_LENGTH,   // 1..50
    COMPUTER_TYPE,   // 0..n of the host's computer type names
    SWITCH,          // on/off
    STYLE,           // the two mail-scan styles
    LANGUAGE,        // 1..n of the host's language names
    PROTOCOL,        // 1..n of the protocol names
};
constexpr int ITEM_KIND_COUNT = 8;

// One row of the table. The text kinds read and store a text, the others a
// number (on/off as 1 and 0).
struct SettingsItem {
    Item item;                                          // its number is its label's slot in item_labels
    ItemKind kind;
    uint8_t width = 0;                                  // input width, number columns or names' width; 0 for on/off and styles
    uint8_t (HostConfig::*guard)() const = nullptr;     // the lowest security level that may change it; none: everyone
    PString (*read_text)() = nullptr;
    void (*store_text)(const PString& text) = nullptr;
    int (*read_value)() = nullptr;
    void (*store_value)(int value) = nullptr;
};

// The item numbered 1..14; none for any other number. The one way from a
// number to an item.
std::optional<Item> item_numbered(int number);
constexpr uint8_t item_number(Item item) { return static_cast<uint8_t>(item); }

// The table's row of an item.
const SettingsItem& settings_item(Item item);
// All fourteen rows, item 1 first.
std::span<const SettingsItem> settings_items();
// The item step rows below item (above it for a negative step), wrapping
// round from 14 to 1 and from 1 to 14.
Item item_after(Item item, int step);

// The caller may change the item: no guard, or security_level >= guard.
bool item_open(Item item);
// The kinds edited in an input line, which take only Enter.
constexpr bool is_text_kind(ItemKind kind) { return kind == ItemKind::TEXT || kind == ItemKind::MASKED_TEXT; }

// Screen places.
constexpr uint8_t VALUE_COLUMN = 30;
constexpr uint8_t LABEL_COLUMN = 4;
constexpr uint8_t FIELD_ROW = 18;     // the item-number field, at VALUE_COLUMN
constexpr uint8_t PROMPT_COLUMN = 5;
constexpr uint8_t HELP_ROW = 20;
constexpr uint8_t item_row(Item item) { return static_cast<uint8_t>(item_number(item) + 2); }

// Table sizes of the choice items.
constexpr int COMPUTER_TYPE_LAST = 20;   // entries 0..20
constexpr int CHOICE_LAST = 10;          // languages and protocols 1..10
