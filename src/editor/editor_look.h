// The settings screen's look and words: colour codes and the fill character
// from KORVEN.INI, texts from the language file, protocol names from the
// host's PROTOCOL.CFG.
#pragma once

#include <array>
#include <cstdint>

#include "machine/core/pstring.h"

// Number of settings on the screen.
constexpr int EDITOR_ITEM_COUNT = 14;
// Number of transfer protocols named in PROTOCOL.CFG.
constexpr int EDITOR_PROTOCOL_COUNT = 10;

// Colour slots and their use on the screen.
enum : int {
    SLOT_NUMBER = 0,      // item numbers
    SLOT_LABEL = 1,       // labels and the prompt
    SLOT_VALUE = 2,       // values and the item-number field
    SLOT_BRACKET = 3,     // brackets around the highlighted label
    SLOT_HIGHLIGHT = 4,   // the highlighted label
    SLOT_TITLE = 5,       // the title line
    SLOT_HELP = 6,        // the help line
    SLOT_DISABLED = 7,    // the disabled text
    SLOT_COUNT = 8,
};

struct EditorLook {
    std::array<PString, SLOT_COUNT> colour_slots{};         // up to 4 characters each
    uint8_t fill_char = ' ';
    std::array<PString, EDITOR_ITEM_COUNT + 1> item_labels{};   // items 1..14 (entry 0 unused)
    PString disabled_text;
    PString yes_text, no_text;
    std::array<PString, 3> style_labels{};                  // 1 and 2 (entry 0 unused)
    PString prompt_text;
    std::array<PString, EDITOR_PROTOCOL_COUNT + 1> protocol_names{};  // protocols 1..10

    // The colour code of slot k.
    const PString& slot(int k) const { return colour_slots[static_cast<std::size_t>(k)]; }
};

extern EditorLook editor_look;

enum class Item : uint8_t;
// The built-in label of an item, as no language file changes it.
PString default_item_label(Item item);

// The built-in texts: labels, "Disabled", "yes"/"no", the two mail-scan
// styles and the prompt. Colour slots, fill and protocol names stay.
void set_default_texts(EditorLook& look);
// Everything back to its start value (empty slots, fill 32, default texts, no protocol names).
void reset_editor_look(EditorLook& look);
