#include "editor/editor_look.h"

#include "editor/settings_items.h"
#include "serial/kit_state.h"

EditorLook editor_look;

namespace {

// The empty first entry lets item numbers 1 to 14 serve as indexes.
const char* const DEFAULT_LABELS[EDITOR_ITEM_COUNT + 1] = {
    "",
    "Your Name/Handle",
    "Location Or Group",
    "Phone Number",
    "Password",
    "Length Of Screen",
    "Computer Type",
    "Screen Clears",
    "ANSI Enabled",
    "Filelists In Colour",
    "Hidden User",
    "Mailscan",
    "Language",
    "TransferProtocol",
    "Sent By String",
};

}  // namespace

PString default_item_label(Item item) { return DEFAULT_LABELS[item_number(item)]; }

void set_default_texts(EditorLook& look) {
    for (int k = 0; k <= EDITOR_ITEM_COUNT; ++k) look.item_labels[static_cast<std::size_t>(k)] = DEFAULT_LABELS[k];
    look.disabled_text = "Disabled";
    look.yes_text = "yes";
    look.no_text = "no";
    // Both labels have 13 characters, so either covers the other when redrawn.
    look.style_labels = {PString(), PString("Original mv/r"), PString("/R like style")};
    look.prompt_text = "Enter an option";
}

void reset_editor_look(EditorLook& look) {
    // Comes first, as it would wipe the texts.
    look = EditorLook{};
    set_default_texts(look);
}

namespace {
const KitReset editor_look_reset{[] { reset_editor_look(editor_look); }};
}  // namespace
