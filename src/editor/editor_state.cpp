#include "editor/editor_state.h"

#include "serial/kit_state.h"

Item current_item = Item::NAME;
Item previous_item = Item::NAME;
PString digit_buffer;
bool node_status_changed = false;

void reset_editor_state() {
    current_item = Item::NAME;
    previous_item = Item::NAME;
    digit_buffer.clear();
    node_status_changed = false;
}

namespace {
const KitReset editor_state_reset{reset_editor_state};
}  // namespace
