#include "editor/item_log.h"

#include "editor/editor_look.h"
#include "editor/item_kinds.h"
#include "machine/core/event_log.h"

namespace {

// Without the padding of the value column.
PString trimmed(PString text) {
    while (!text.empty() && text.back() == ' ') text.erase(text.size() - 1, 1);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
    return text;
}

std::string quoted(const PString& value) { return "\"" + log_text(value.str()) + "\""; }

}  // namespace

PString logged_value(const SettingsItem& s) {
    if (is_text_kind(s.kind)) return s.read_text();
    if (s.kind == ItemKind::SWITCH) return s.read_value() != 0 ? "yes" : "no";
    return trimmed(value_text(s.item));
}

void log_item_change(const SettingsItem& s, const PString& before) {
    const PString after = logged_value(s);
    if (after == before) return;
    const std::string name = log_text(default_item_label(s.item).str());
    if (s.kind == ItemKind::MASKED_TEXT)
        log_event("caller: " + name + " changed");
    else
        log_event("caller: " + name + " " + quoted(before) + " -> " + quoted(after));
}
