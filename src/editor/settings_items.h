// The fourteen settings: which field each shows, who may change it and the
// text that stands in its value column.
#pragma once

#include <cstdint>

#include "machine/core/pstring.h"

enum : uint8_t {
    ITEM_NAME = 1,
    ITEM_LOCATION = 2,
    ITEM_PHONE = 3,
    ITEM_PASSWORD = 4,
    ITEM_SCREEN_LENGTH = 5,
    ITEM_COMPUTER_TYPE = 6,
    ITEM_SCREEN_CLEARS = 7,
    ITEM_ANSI = 8,
    ITEM_COLOUR_LISTS = 9,
    ITEM_HIDDEN = 10,
    ITEM_MAILSCAN = 11,
    ITEM_LANGUAGE = 12,
    ITEM_PROTOCOL = 13,
    ITEM_SENT_BY = 14,
};

// Screen places.
constexpr uint8_t VALUE_COLUMN = 30;
constexpr uint8_t LABEL_COLUMN = 4;
constexpr uint8_t FIELD_ROW = 18;     // the item-number field, at VALUE_COLUMN
constexpr uint8_t PROMPT_COLUMN = 5;
constexpr uint8_t HELP_ROW = 20;
inline uint8_t item_row(uint8_t item) { return static_cast<uint8_t>(item + 2); }

// Table sizes of the choice items.
constexpr int COMPUTER_TYPE_LAST = 20;   // entries 0..20
constexpr int CHOICE_LAST = 10;          // languages and protocols 1..10

// The caller may change the item: no guard, or security_level >= guard.
bool item_open(uint8_t item);
// Widths of the text items (1, 2, 3, 4, 14); 0 for the others.
uint8_t text_width(uint8_t item);
// The on/off items 7-10.
bool is_switch(uint8_t item);

// What the value column shows for an open item (without colour code).
PString value_text(uint8_t item);
// The value column of an item as drawn: slot 2 + value, or slot 7 +
// disabled_text when closed.
PString value_cell(uint8_t item);

// Texts of single values.
PString switch_text(bool on);                 // "YES/no" or "yes/NO"
PString style_text(bool first_style);         // the mail-scan style label
PString computer_type_text(uint16_t value);   // the name, or the number outside 0..20
PString language_text(uint8_t value);         // the name, or the number outside 1..10
PString protocol_text(uint8_t value);
