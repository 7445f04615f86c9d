// What each kind of item shows in its value column and what Enter, Right
// and Left do to its value.
#pragma once

#include <cstdint>

#include "editor/settings_items.h"
#include "machine/core/pstring.h"

struct KindRules {
    ItemKind kind;
    PString (*text)(const SettingsItem& s);          // the value text, without colour code
    int (*next)(int value, uint8_t key) = nullptr;   // a key's new value; none for the text kinds
    bool flips = false;                              // on/off and styles: the colour is drawn before the flip
};

const KindRules& kind_rules(ItemKind kind);

// What the value column shows for an open item (without colour code).
PString value_text(Item item);
// One "?" for each character of text.
PString masked_text(const PString& text);
