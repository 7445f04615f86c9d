#include "editor/editor_state.h"

uint8_t current_item = 1;
uint8_t previous_item = 1;
PString digit_buffer;
bool node_status_changed = false;

void reset_editor_state() {
    current_item = 1;
    previous_item = 1;
    digit_buffer.clear();
    node_status_changed = false;
}
