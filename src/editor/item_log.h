// The caller's changes in the log: each item by its built-in name (whatever
// the language file calls it), with the old and the new value; a masked
// item (the password) only as "changed", never its text.
#pragma once

#include "editor/settings_items.h"
#include "machine/core/pstring.h"

// The item's value as the log compares and shows it.
PString logged_value(const SettingsItem& s);
// One line when the value differs from before (as logged_value gave it).
void log_item_change(const SettingsItem& s, const PString& before);
